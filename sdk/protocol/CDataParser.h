// Turns the chunks a connection's receiver queues into records for the data
// callback. Identify mode (parseData) appends each chunk to a local buffer
// and scans it for SYN-framed packets and for menu responses; raw mode
// (parseRaw) hands each chunk on unchanged.
//
// SYN-framed packet (device to host):
//     0x16, 0xFE or 0x7E, payload length (4 bytes, little-endian), 0x0D,
//     then the payload; no trailer.
// Where a packet starts and how long it is, synpacket::packetAt decides: a
// header announcing more than the size guard is not a packet, its SYN is an
// unrecognised byte. A packet is taken whole, by its header's length alone.
// Its payload waits for its bytes while the line keeps talking. Its header
// announced the wrong length, and it is dropped, when the line falls quiet
// first (lineQuiet) or when its payload holds the start of another record
// packet, or ends with the first bytes of one that the bytes after it
// complete (synpacket::recordStartIn, looked for as the bytes arrive; a
// payload whose last bytes could begin one waits for the next bytes, or
// the quiet line, before it is delivered). The scan then goes on from the
// byte after its header, so the packets inside it and the labels and menu
// responses that came after it still arrive; but a menu response found
// within the bytes the dropped header announced is the dropped packet's own
// bytes, a label's say, and goes to the callback, never to a waiting
// sendMsgSync. Those bytes end at the announced end, or sooner where the
// line falls quiet, the buffer is flushed or the processor leaves identify
// mode, whether or not a packet waits for its bytes meanwhile: a scanner
// that pauses has finished what it was sending, and what it sends next (the
// answer to a command written in the pause) is its own. Where the line
// fell quiet is the receive thread's view, before the chunk that broke the
// quiet (CDataProcessor calls lineQuiet ahead of that chunk), not where a
// late processing thread noticed it.
//
// A reply to a command written after a header may end the bytes that
// header announced: a packet still waiting for its bytes, or the bytes of a
// dropped one. When, is one rule, which the look (CReplyLook) keeps and
// states: a packet that came whole is never cut, a waiting one only where
// from a reply on come such replies alone and then the line rests
// (lineRested) or a record packet starts, and never for a command written
// before its header was read. Looking costs a pass nothing while no command
// owed a reply was written after the header at hand, and its cost is linear
// in the bytes however they come.
//
// Every packet dropped, a header cut short by a quiet line included, is
// logged at the error bit, and so is a header that announces more than the
// size guard; a run of them of one kind is logged once, then counted
// (CLogRepeats), so that a scanner that repeats a broken header cannot
// fill the disk. A menu response is the run of bytes from the end of the
// last recognised item up to and including one of the patterns (the nine
// status/storage endings unless setPattern gave others).
//
// Threads: parseData, lineRested, lineQuiet, leaveIdentify and parseRaw
// run on the processing thread, one pass at a time, and call the data
// callback there. setCallback, setPattern, clearLocalBuf, copyUnparsed,
// isIdentifying, awaitsBytes, awaitsRest and awaitsQuietLine may be called
// from any thread: the callback pair is swapped as one (each delivery reads
// the pair that is current then, never half of a swap), the pattern list
// is replaced only when its lock is free at once, and the local buffer is
// guarded by a lock that each pass holds for its whole length.
#pragma once

#include "CDataReceiver.h"
#include "CMenuEndings.h"
#include "CReplyLook.h"
#include "SynPacketHeader.h"

#include "base/CCriticalSectionHolder.h"
#include "base/CData.h"
#include "base/CLogRepeats.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CDataProcessor;

// The data callback: (user pointer, record). The callback owns the record.
using DataCallback = void (*)(void* user, CData* record);

class CDataParser {
public:
    static constexpr std::size_t kHeaderLength = synpacket::kHeaderLength;
    static constexpr std::size_t kBufferReserve = 102400;
    static constexpr std::size_t kCompactThreshold = kBufferReserve / 2;
    static constexpr std::size_t kSizeGuard = kBufferReserve * 100;
    static_assert(kSizeGuard == synpacket::kMaxPayloadLength, "one size guard for packets and for the buffer");

    // The receiver is not owned; a null one is logged and every pass fails.
    explicit CDataParser(CReceiver* receiver);
    ~CDataParser();

    CDataParser(const CDataParser&) = delete;
    CDataParser& operator=(const CDataParser&) = delete;

    void setCallback(void* user, DataCallback callback);
    // Replaces the whole pattern list; false, changing nothing, when an
    // entry is empty or a pass is comparing patterns right now.
    bool setPattern(const std::vector<std::string>& patterns);

    // One identify-mode pass over the next queued chunk. A menu response is
    // offered to `processor` (a waiting sendMsgSync) first, when given.
    void parseData(CDataProcessor* processor);
    // The line has been quiet for far longer than a scanner pauses inside a
    // packet: what awaited more bytes is decided with the bytes there are.
    // A packet whose payload is not complete is dropped (its header
    // announced too much) and the scan goes on from the byte after its
    // header; a SYN too close to the end for a header is an ordinary byte.
    // The bytes of a dropped packet end here: what comes next is no part of
    // it. Nothing happens unless awaitsQuietLine().
    void lineQuiet(CDataProcessor* processor);
    // The line has rested after the bytes there are (no byte for longer than
    // a scanner pauses inside a packet, CDataProcessor::kRestMs): a packet
    // that waits for its bytes, and a menu response held within a dropped
    // packet's bytes, may end at a run of replies to commands written after
    // the header (CReplyLook's rule). A rest ends nothing else. Nothing
    // happens unless awaitsRest().
    void lineRested(CDataProcessor* processor);
    // True when a rest would decide something: a packet waits for its bytes
    // and a command owed a reply was written after its header (`newestOwed`
    // is the newest such command's write number, CDataProcessor::
    // newestOwed), or a menu response within a dropped packet's bytes waits
    // for what comes after it; and no rest has been looked at since the
    // last bytes came.
    bool awaitsRest(std::uint64_t newestOwed) const
    {
        return m_awaitingBytes.load(std::memory_order_acquire) && m_look.restMatters(newestOwed);
    }
    // True when the last pass ended on a packet or a header that only more
    // bytes (or a quiet line) can finish, or on a menu response within a
    // dropped packet's bytes that only the bytes after it (or a rest) can
    // tell from that packet's own.
    bool awaitsBytes() const { return m_awaitingBytes.load(); }
    // True when a quiet line would change what the next bytes are: a packet
    // or header awaits bytes, or the bytes a dropped packet's header
    // announced have not all come (their end is still open).
    bool awaitsQuietLine() const { return m_awaitingBytes.load() || m_droppedSpanOpen.load(); }
    // One raw-mode pass: the next queued chunk goes to the callback as it is.
    void parseRaw();
    // The processor leaves identify mode: a menu response held within a
    // dropped packet's bytes is decided as at a rest; a packet or header
    // that waits for its bytes goes to the callback as they came, in one
    // raw record, and the parser no longer waits for it, so that the raw
    // chunks that follow come after it and a later switch back finds
    // nothing half received.
    void leaveIdentify(CDataProcessor* processor);

    // Drops every buffered byte and any half-received packet.
    void clearLocalBuf();
    bool isIdentifying() const { return m_identifying.load(); }
    // Appends the bytes not yet taken up by a recognised packet or response.
    void copyUnparsed(std::string& out);

    // For tests and diagnostics: positions in the local buffer (-1 = none).
    int getMarkLocation();
    int getFinishLocation();
    std::size_t getBufferLength();
    // For tests and diagnostics: the bytes the look for replies has walked
    // (CReplyLook::walked).
    std::uint64_t replyLookWalked();

private:
    bool fillInLocalBuf();
    // What the line did after the bytes a scan looks at: it keeps talking
    // (a pass over a new chunk), it rested (lineRested) or it fell quiet
    // (lineQuiet). A quiet line has rested too.
    enum class Line { talking, rested, quiet };
    // The scan of a pass, from the mark location.
    void scan(CDataProcessor* processor, Line line);
    // Scans again, the line having done `line`, when the last pass ended
    // waiting for bytes.
    void decideAwaited(CDataProcessor* processor, Line line);
    // The packet whose header is at `pos` and announces `length` bytes:
    // taken when whole (pos moves past it; true). Dropped when its payload
    // holds another packet's start, or when it is not whole and the line
    // is quiet (pos moves past its header; true), or cut at a reply to a
    // command written after its header when the line has rested after such
    // replies (pos moves to that reply; true). Otherwise kept as half
    // received until more bytes come (false: the pass ends).
    bool takePacket(std::size_t& pos, std::size_t size, std::uint32_t length, Line line);
    // takePacket's less travelled roads, kept out of its way.
    [[gnu::noinline]] bool keepOrDropPacket(std::size_t& pos, std::size_t size, std::uint32_t length, Line line);
    // Keeps the packet whose header is at `pos` as half received: the next
    // pass begins with it.
    [[gnu::noinline]] void keepPending(std::size_t pos, std::uint32_t length);
    [[gnu::noinline]] void traceLength(std::size_t pos, std::size_t size, std::uint32_t length);
    // Drops the packet whose header is at `pos` when the `seen` bytes after
    // its header (its payload as far as it came, and when whole, the bytes
    // after it) hold another packet's start (see recordStartIn).
    [[gnu::always_inline]] inline bool droppedAsBroken(std::size_t& pos, std::size_t seen, std::uint32_t length);
    // droppedAsBroken's drop, for a start `inside` bytes into the payload:
    // the message it logs is made out of the way of every label.
    [[gnu::noinline, gnu::cold]] void dropBroken(std::size_t& pos, std::size_t inside, std::uint32_t length);
    // What a dropped packet or an ignored header was: the run its log line
    // belongs to.
    enum class Drop { inside, quietPayload, quietHeader, tooLong, reply };
    // Drops the packet whose header is at `pos`, logging `why`; the scan
    // goes on after its header. Menu responses that end before `spanEnd`
    // are its own bytes.
    [[gnu::noinline]] void dropPacket(std::size_t& pos, Drop kind, const std::string& why, std::size_t spanEnd);
    // The bytes of a dropped packet end at the buffer's end, `why`: nothing
    // that comes after is its own. Logged when they had not all come.
    void endDroppedSpan(const char* why);
    // Whether the bytes of a dropped packet may still be coming, as the
    // pass that ends now leaves it.
    void noteDroppedSpan();
    // On a quiet line, the SYN at `pos` that began a header whose rest never
    // came: logged and passed (true), unless its bytes could begin no
    // header (false: an ordinary byte).
    [[gnu::noinline]] bool dropCutHeader(std::size_t& pos, std::size_t size, bool partial);
    [[gnu::noinline]] void logDropped(Drop kind, const std::string& why);
    // Drops the packet whose header is at `pos` as broken at the reply
    // `cut` bytes into its payload; pos moves to the reply, and the bytes
    // before it are passed over.
    [[gnu::noinline]] void cutAtReply(std::size_t& pos, std::size_t cut, std::uint32_t length);
    // A menu response at [start, end) within a dropped packet's announced
    // bytes: CReplyLook::replyInDroppedSpan, and where a reply ends those
    // bytes, they end there.
    [[gnu::noinline]] std::size_t replyInDroppedSpan(std::size_t start, std::size_t end, Line line);
    // The buffer lets go of its first `count` bytes (or of all, when
    // `count` reaches its end): the positions kept in it follow (the
    // look's, the dropped packet's end; the mark and finish locations are
    // the caller's).
    void forgetFront(std::size_t count);
    // The menu response whose ending is at `pos`, if one ends there: taken
    // (pos moves past it; true), or, within a dropped packet's bytes, held
    // until the bytes after it tell whose it is (the look holds it; the
    // mark stays at pos; false).
    bool identifyMenuResponse(std::size_t& pos, std::size_t size, CDataProcessor* processor, bool& partial, Line line);
    bool checkPatternMatch(std::size_t pos, std::size_t size, std::size_t& matchLength, bool& partial);
    void cleanUpLocalBuf(std::size_t size);
    // A pass that ends waiting for a packet's bytes lets go of the bytes
    // before the finish location when they are at least as many as those
    // kept: back-to-back images never let a pass end without a packet
    // waiting, and the buffer would keep every image's bytes.
    void dropTakenBytes(std::size_t size);
    void deliver(CData* record);
    void setIdentifying(bool identifying);
    void setAwaitingBytes(bool awaiting);

    std::atomic<bool> m_identifying{false};
    bool m_tracing = false;  // the trace bit, as the current pass began
    std::atomic<bool> m_awaitingBytes{false};
    std::uint32_t m_pendingLength = 0;
    // Of the pending packet's payload, where the look for another packet's
    // start goes on (synpacket::recordStartIn).
    std::size_t m_checkedPayload = 0;
    std::vector<unsigned char> m_buffer;
    // Where, in the buffer, the bytes announced by the last packet dropped
    // for a broken length end (or where the line fell quiet after it): the
    // menu responses found before it are that packet's own bytes. 0: none.
    std::size_t m_droppedSpanEnd = 0;
    // m_droppedSpanEnd lies past the buffer's end: bytes still to come may
    // be the dropped packet's. Read by the processing thread's wait.
    std::atomic<bool> m_droppedSpanOpen{false};
    // The menu endings, and the look for replies inside the bytes a header
    // announced (it reads the buffer and the endings: declared after them).
    CMenuEndings m_endings;
    CReplyLook m_look{m_buffer, m_endings};
    // Runs of dropped packets and ignored headers, each kind logged once.
    CLogRepeats m_drops;
    int m_markLocation = -1;
    int m_finishLocation = -1;
    CReceiver* m_receiver;
    // The callback pair under a sequence count: setCallback makes it odd,
    // stores the pair and makes it even again; a delivery reads the pair
    // between two equal even readings, so it takes no lock per record.
    std::atomic<unsigned> m_callbackSequence{0};
    std::atomic<void*> m_user{nullptr};
    std::atomic<DataCallback> m_callback{nullptr};
    CCriticalSectionHolder m_callbackLock;  // one swap at a time
    CCriticalSectionHolder m_bufferLock;
};
