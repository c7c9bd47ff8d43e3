// The look for replies inside the bytes a packet header announced: when a
// reply to a command ends a packet whose header announced too much. The
// stream parser (CDataParser) asks it; the rule below is the one that
// sendMsgSync and sendMenuCmdSync promise their callers.
//
// The rule. A scanner sends a packet without stopping in its middle, and
// answers a command after what it was sending. So:
// - A packet whose payload came whole (as long as its header says) is the
//   packet its header says, whatever text it holds: nothing inside it
//   answers any command. A reply that exactly completes a header that
//   announced too much is taken as that packet's bytes, and its command is
//   not answered.
// - A command written before a header was read is never answered from
//   within the bytes that header announced.
// - A packet still waiting for its bytes ends at a reply to a command
//   written after its header was read only when the line shows that the
//   packet is over: from that reply on come such replies and nothing else,
//   and then the line rests (a pause no scanner makes inside a packet, far
//   shorter than the quiet line: CDataProcessor::kRestMs) or a record
//   packet starts. "Such replies" name their command by its echo, answer by
//   the processor's owner rule (CDataProcessor::offerSyncReply) a command
//   written after the header, begin at their echo (or the device address
//   before it), and came after their command was written. The packet is
//   then dropped as broken at the reply, its bytes before the reply passed
//   over, and the replies reach their commands. Bytes that come on after
//   such text and are neither such a reply nor a record packet's start
//   show that the text was the packet's own: the packet is not cut there,
//   and that text stays the packet's own for good.
// - The bytes a dropped packet's header announced are held to the same
//   test: a menu response among them that holds such a reply waits, when
//   need be, for the bytes after it or a rest to tell; it ends those bytes
//   (the bytes before it passed over) only as above, and is otherwise the
//   dropped packet's own.
// Which bytes came after a write is told by order, not by clock: the
// receiver numbers each write and stamps each read with the last number
// (CDataReceiver::numberWrite); a tie counts as before the write.
//
// The cost. A pass costs nothing while no command owed a reply was written
// after the header at hand, and a waiting packet is looked at only when the
// line rests. Then the look is linear: each byte after a waiting header, or
// within a dropped packet's announced bytes, is walked a bounded number of
// times in all, however the bytes come (in one read or one reply per read,
// with or without rests, while a reply is held):
// - a run of replies walked once answers for every reply on it: a run
//   found broken at a place answers for every ending before that place,
//   whose runs meet the same end, and a run that reached the end of what
//   came goes on from there when more comes;
// - a reply held within a dropped packet's bytes keeps where it begins.
// What is remembered stays true: it is kept for one header and one state
// of the owed commands (CDataProcessor::owedVersion; a command written,
// answered, given up or forgotten meanwhile starts it afresh), and by the
// bytes' place in the stream, so that the buffer may let go of its front.
//
// Threads: everything runs on the processing thread, inside the parser's
// buffer lock, except restMatters, which any thread may ask (the processing
// thread's wait does, between passes).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

class CDataProcessor;
class CMenuEndings;

class CReplyLook {
public:
    // No reply is longer (a batch's answers, each setting's value, in
    // one): bytes that end none within it are something else, and a menu
    // response held within a dropped packet's bytes waits for no more.
    static constexpr std::size_t kLongestReply = 8192;
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    // replyInDroppedSpan: only the bytes still to come (or a rest) tell.
    static constexpr std::size_t kHoldReply = static_cast<std::size_t>(-2);
    // restMattersAfter: no rest decides what waits.
    static constexpr std::uint64_t kNoRest = UINT64_MAX;

    // `buffer` is the parser's local buffer, `endings` its menu endings;
    // both outlive the look.
    CReplyLook(const std::vector<unsigned char>& buffer, CMenuEndings& endings);

    CReplyLook(const CReplyLook&) = delete;
    CReplyLook& operator=(const CReplyLook&) = delete;

    // --- Where the buffer's bytes came from.
    // The bytes from `at` on were read after write number `writesBefore`
    // (CReceiver::takeQHead).
    void noteRead(std::size_t at, std::uint64_t writesBefore);
    // The last write numbered when the byte at `at` was read.
    std::uint64_t stampAt(std::size_t at) const;
    // Where the first byte read after write `number` lies; the buffer's end
    // when none has come yet.
    std::size_t firstByteAfterWrite(std::uint64_t number) const;
    // The buffer let go of its first `count` bytes (all of them, when
    // `count` reaches its end), or of its bytes from `at` on.
    void forgetFront(std::size_t count);
    void forgetFrom(std::size_t at);

    // --- A pass over the buffer.
    // A pass (or a look at a rest or a quiet line) begins: `processor` owes
    // the replies (null: nothing to look for). Nothing is held any more.
    void beginPass(CDataProcessor* processor, bool tracing);
    // Whether a command was owed a reply as the pass began.
    bool anythingOwed() const { return m_lookAfter != 0; }

    // --- A packet that waits for its bytes.
    // A packet of its own begins: none of its payload looked at yet. Once
    // per label: kept inline.
    void packetBegins()
    {
        m_lookFrom = 0;
        m_lookedPayload = 0;
    }
    // On a rested line, where in the bytes of the payload that begins at
    // `payload` (its header's last byte before it) a reply to a command
    // written after that header begins, from which on the payload holds
    // such replies alone and the line rested: its offset in the payload,
    // kNone when none. Goes on from where the last look at the same packet
    // stopped.
    std::size_t restingReplyIn(std::size_t payload);

    // --- The bytes a dropped packet's header announced.
    // The packet whose header ends just before `payload` was dropped:
    // replies within its bytes answer only commands written after it.
    void packetDropped(std::size_t payload);
    // A menu response at [start, end) within those bytes: where the reply
    // it holds begins, when it is a reply to a command written after that
    // header and the bytes after it show the packet over (`rested`: the
    // line rested after them); kHoldReply when only the bytes still to come
    // (or a rest) can tell; kNone when it is the dropped packet's own.
    std::size_t replyInDroppedSpan(std::size_t start, std::size_t end, bool rested);
    // The last replyInDroppedSpan of this pass held its response.
    bool holdingReply() const { return m_holding; }

    // --- Rests.
    // A rest matters once a command owed a reply was written after write
    // `number` (a waiting packet's header's; 0 for a held response, kNoRest
    // when no rest can decide what waits), and until a rest has been looked
    // at after the last bytes came.
    void restMattersAfter(std::uint64_t number) { m_restMattersAfter.store(number, std::memory_order_relaxed); }
    bool restMatters(std::uint64_t newestOwed) const
    {
        return !m_restLooked.load(std::memory_order_relaxed)
            && newestOwed > m_restMattersAfter.load(std::memory_order_relaxed);
    }
    void bytesCame()
    {
        if (m_restLooked.load(std::memory_order_relaxed)) {
            m_restLooked.store(false, std::memory_order_relaxed);
        }
    }
    void restLooked() { m_restLooked.store(true, std::memory_order_relaxed); }

    // For tests and diagnostics: the bytes the look has walked so far
    // (positions scanned for endings, and reply texts read for their
    // command).
    std::uint64_t walked() const { return m_walked; }

    // How the bytes from a place on read as what a scanner sends after it
    // has finished a packet: replies to commands written after the header,
    // one after another, then a record packet's start (over) or nothing
    // more yet (open; over once the line has rested). Anything else
    // (broken) shows that the text before was a packet's own.
    enum class Run { open, over, broken };

    // A test's check of the look, called with each run and each answer the
    // look gives (null: none). Process-wide; for fuzz targets and tests.
    struct Check {
        virtual void run(const CReplyLook& look, std::size_t at, std::uint64_t header, bool rested, Run run) = 0;
        virtual void answer(const CReplyLook& look, std::size_t from, std::size_t end, std::uint64_t header,
                            std::size_t begins) = 0;

    protected:
        ~Check() = default;
    };
    static void setCheckForTesting(Check* check);
    const std::vector<unsigned char>& buffer() const { return m_buffer; }
    CDataProcessor* processor() const { return m_processor; }

private:
    // Where the reply at [from, end) begins (its echo, or the address
    // before it) when it answers, by the processor's rule, a command
    // written after write number `header` and came after that command was
    // written; kNone otherwise.
    std::size_t answerIn(std::size_t from, std::size_t end, std::uint64_t header);
    // How the bytes from `at` read (Run), for replies to commands written
    // after write number `header`: from the remembered walk where it holds,
    // walking on from where it stopped, or afresh from `at` into it.
    Run run(std::size_t at, std::uint64_t header, bool rested);
    // What answerIn and run find; they show it to the test's check.
    std::size_t readAnswer(std::size_t from, std::size_t end, std::uint64_t header);
    Run readRun(std::size_t at, std::uint64_t header, bool rested);

    // A place in the stream: the buffer's index plus what it let go of.
    std::uint64_t place(std::size_t at) const { return m_front + at; }
    std::size_t index(std::uint64_t place) const { return static_cast<std::size_t>(place - m_front); }

    const std::vector<unsigned char>& m_buffer;
    CMenuEndings& m_endings;
    // The bytes the buffer let go of so far.
    std::uint64_t m_front = 0;
    // (place, the last write numbered when the bytes from there were read),
    // an entry where that number changes; the first one holds the buffer's
    // first byte.
    std::deque<std::pair<std::uint64_t, std::uint64_t>> m_stamps;

    // The pass's processor, and the newest command it owed a reply as the
    // pass began (0: none, and nothing to look for).
    CDataProcessor* m_processor = nullptr;
    std::uint64_t m_lookAfter = 0;
    bool m_tracing = false;

    // The look at the waiting packet's payload: where the next reply it may
    // hold begins, and how far endings were looked for (offsets in the
    // payload).
    std::size_t m_lookFrom = 0;
    std::size_t m_lookedPayload = 0;

    // The last write numbered when the header of the dropped packet whose
    // bytes may hold replies was read (the latest such header's).
    std::uint64_t m_spanHeader = 0;

    // The walk along a run of replies, kept between looks: the places where
    // its replies begin (`steps`, rising; a run is asked for only at or
    // after the place last asked for), up to the last, where it stopped at
    // `stop`.
    enum class Stop {
        unwalked,     // not looked at yet
        bytesEnd,     // at the end of the bytes there were: more may come
        untold,       // a record start or a reply not yet whole: more may come
        recordStart,  // a record packet starts: over
        broken,       // no reply answering a command written after the header
    };
    static constexpr std::uint64_t kNoPlace = UINT64_MAX;
    struct Walk {
        std::uint64_t header = 0;
        std::uint64_t owedVersion = 0;
        std::deque<std::uint64_t> steps;
        Stop stop = Stop::unwalked;
        // untold: where the look for the last reply's ending goes on (the
        // places before it begin no ending, whatever comes after).
        std::uint64_t resume = 0;
        // The buffer's end when it stopped.
        std::uint64_t walkedTo = 0;
        // The first step whose reply's ending was found so near the end of
        // the bytes there were that a longer ending may yet be there once
        // more come (an ending list of mixed lengths); kNoPlace when none.
        std::uint64_t fragile = kNoPlace;
    };
    // What a look at the reply that begins at a step found.
    struct Step {
        Stop stop;                 // unwalked: a reply, and the next begins at `next`
        std::uint64_t next = 0;
        std::uint64_t resume = 0;  // untold: where its ending is looked for next
        bool fragile = false;
    };
    Step stepAt(std::uint64_t at, std::uint64_t from, std::uint64_t header);
    Walk m_walk;
    // The response the last pass held within a dropped packet's bytes:
    // its bytes, and where the reply it holds begins, for one header and
    // one state of the owed commands.
    struct Held {
        bool valid = false;
        std::uint64_t from = 0;
        std::uint64_t end = 0;
        std::uint64_t header = 0;
        std::uint64_t owedVersion = 0;
        std::uint64_t begins = 0;
    };
    Held m_held;
    bool m_holding = false;

    std::atomic<std::uint64_t> m_restMattersAfter{kNoRest};
    std::atomic<bool> m_restLooked{false};
    std::uint64_t m_walked = 0;
};
