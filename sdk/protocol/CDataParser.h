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
// A scanner sends a packet without stopping in its middle, and answers a
// command after what it was sending. So a packet whose payload came whole
// (as long as its header says) is taken whole, whatever text it holds, and
// nothing inside it answers any command; a reply that exactly completes a
// header that announced too much is taken as that packet's bytes. A
// packet that waits for its bytes ends at a reply to a command written
// after its header was read (one that names its command by its echo and
// came after that command was written) only when the line shows that the
// packet is over: from that reply on come such replies and nothing else,
// and then the line rests (lineRested: a pause no scanner makes inside a
// packet, far shorter than the quiet line) or a record packet starts
// (which drops the packet as above). The packet is then dropped as broken
// at the reply, its bytes before it passed over (logged, as every dropped
// packet's are), and the replies reach their commands. Bytes that come on
// after such text and are neither such a reply nor a record packet's start
// show that the text was the packet's own: the packet is not cut there.
// The bytes a dropped packet's header announced are held to the same
// test: a menu response among them that holds such a reply waits, when
// need be, for the bytes after it or a rest to tell; it ends those bytes
// (the bytes before it passed over) only as above, and is otherwise the
// dropped packet's own. A command written before the header was read is
// never answered from within the bytes it announced. Looking costs a pass
// nothing while no command owed a reply was written after the header at
// hand: a waiting packet is looked at only when the line rests. Which
// bytes came after a write is told by order: the receiver numbers each
// write and stamps each read with the last number
// (CDataReceiver::numberWrite).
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
#include "SynPacketHeader.h"

#include "base/CCriticalSectionHolder.h"
#include "base/CData.h"
#include "base/CLogRepeats.h"

#include <atomic>
#include <bitset>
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
    // that waits for its bytes ends at a reply to a command written after
    // its header when from that reply on its bytes are such replies alone,
    // and a menu response held within a dropped packet's bytes is decided
    // the same way. A rest ends nothing else. Nothing happens unless
    // awaitsRest().
    void lineRested(CDataProcessor* processor);
    // True when a rest would decide something: a packet waits for its bytes
    // and a command owed a reply was written after its header (`newestOwed`
    // is the newest such command's write number, CDataProcessor::
    // newestOwed), or a menu response within a dropped packet's bytes waits
    // for what comes after it; and no rest has been looked at since the
    // last bytes came.
    bool awaitsRest(std::uint64_t newestOwed) const
    {
        return m_awaitingBytes.load(std::memory_order_acquire) && !m_restLooked.load(std::memory_order_relaxed)
            && newestOwed > m_restStamp.load(std::memory_order_relaxed);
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
    // On a rested line, where in the `seen` bytes of the payload of the
    // packet whose header is at `pos` a reply to a command written after
    // that header begins, from which on the payload holds such replies
    // alone (replyRun is over): npos when none. Goes on from where the
    // last look at the same packet stopped: text that bytes other than such
    // replies followed is the packet's own for good.
    [[gnu::noinline]] std::size_t restingReplyIn(std::size_t pos, std::size_t seen);
    // Drops the packet whose header is at `pos` as broken at the reply
    // `cut` bytes into its payload; pos moves to the reply, and the bytes
    // before it are passed over.
    [[gnu::noinline]] void cutAtReply(std::size_t& pos, std::size_t cut, std::uint32_t length);
    // How the bytes from `at` to `size` read as what a scanner sends after
    // it has finished a packet: replies to commands written after write
    // number `header`, each whole, beginning at its echo (or the address
    // before it) and read after its command was written, one after
    // another, and then a record packet's start (over) or nothing more yet
    // (open; over once the line has `rested`). Anything else (broken)
    // shows that the text before was a packet's own.
    enum class Run { open, over, broken };
    // No reply is longer (a batch's answers, each setting's value, in
    // one): bytes that end none within it are something else, and a menu
    // response held within a dropped packet's bytes waits for no more.
    static constexpr std::size_t kLongestReply = 8192;
    Run replyRun(std::size_t at, std::size_t size, std::uint64_t header, bool rested);
    // Where the reply at [from, end) begins (its echo, or the address
    // before it) when it answers, by the processor's rule, a command
    // written after write number `header` and came after that command was
    // written; npos otherwise.
    std::size_t answerIn(std::size_t from, std::size_t end, std::uint64_t header);
    // A menu response at [start, end) within a dropped packet's announced
    // bytes, the buffer holding `size`: where the reply it holds begins,
    // when it is a reply to a command written after that packet's header
    // was read and the bytes after it show the packet over (replyRun);
    // kHoldReply when only the bytes still to come (or a rest) can tell;
    // npos when it is the dropped packet's own.
    static constexpr std::size_t kHoldReply = static_cast<std::size_t>(-2);
    [[gnu::noinline]] std::size_t replyInDroppedSpan(std::size_t start, std::size_t end, std::size_t size, Line line);
    // The last write numbered when the byte at `at` was read; and where the
    // first byte read after write `number` was numbered lies (the buffer's
    // end when none has come yet).
    std::uint64_t stampAt(std::size_t at) const;
    std::size_t firstByteAfterWrite(std::uint64_t number) const;
    // The buffer lets go of its first `count` bytes (or of all, when
    // `count` reaches its end): the positions kept in it follow (the
    // stamps, the dropped packet's end; the mark and finish locations are
    // the caller's).
    void forgetFront(std::size_t count);
    // The menu response whose ending is at `pos`, if one ends there: taken
    // (pos moves past it; true), or, within a dropped packet's bytes, held
    // until the bytes after it tell whose it is (m_holdingReply; the mark
    // stays at pos; false).
    bool identifyMenuResponse(std::size_t& pos, std::size_t size, CDataProcessor* processor, bool& partial, Line line);
    bool checkPatternMatch(std::size_t pos, std::size_t size, std::size_t& matchLength, bool& partial);
    void takePatternSummary();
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
    // The last write numbered when the header of the packet whose bytes the
    // span above holds was read (the latest such header's).
    std::uint64_t m_spanStamp = 0;
    // Where the buffer's bytes came from: (position, the last write
    // numbered when they were read), an entry where that number changes.
    std::vector<std::pair<std::size_t, std::uint64_t>> m_stamps;
    // The pass's processor, and the newest command it owes a reply as the
    // pass began (0: none, and nothing to look for).
    CDataProcessor* m_processor = nullptr;
    std::uint64_t m_lookAfter = 0;
    // The look at the current packet's payload at a rest: where the next
    // reply it may hold begins, and how far pattern endings were looked
    // for.
    std::size_t m_lookFrom = 0;
    std::size_t m_lookedPayload = 0;
    // The pass ended on a menu response within a dropped packet's bytes
    // that the bytes after it will tell (its ending is at the mark).
    bool m_holdingReply = false;
    // What a rest needs to matter: a command owed a reply written after
    // this write number (the waiting packet's header's; 0 for a held menu
    // response); and whether a rest has been looked at since the last
    // bytes came.
    std::atomic<std::uint64_t> m_restStamp{0};
    std::atomic<bool> m_restLooked{false};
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
    std::vector<std::string> m_patterns;
    // The pattern list in brief: the bytes a pattern starts with and the
    // longest pattern's length. A position that starts no pattern and lies
    // far enough from the end can neither match nor be partial, so the pass
    // goes on without the lock. Taken under the pattern lock when a pass
    // begins after setPattern replaced the list (m_patternsVersion counts
    // the replacements; m_summaryVersion is the one the summary was taken
    // from), not on every pass.
    std::bitset<256> m_patternStarts;
    std::size_t m_longestPattern = 0;
    std::atomic<unsigned> m_patternsVersion{1};
    unsigned m_summaryVersion = 0;
    CCriticalSectionHolder m_patternLock;
    CCriticalSectionHolder m_callbackLock;  // one swap at a time
    CCriticalSectionHolder m_bufferLock;
};
