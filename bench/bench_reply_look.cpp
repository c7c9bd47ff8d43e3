// The stream parser's look for replies after a broken header, over runs of
// 1,000, 10,000 and 100,000 replies: its cost per reply ("ns_per_reply",
// the median iteration over the replies) should stay flat as the run grows,
// the look being linear in the bytes.
//
// A packet header announces 9,000,000 bytes, far more than come, and a
// command is written once it was read (the receiver stamps every later read
// with that write's number). Then the scanner's replies to it come, then
// two bytes that are no reply, then the line rests. A run of replies that
// other bytes follow is the packet's own: nothing is cut, and the command
// stays owed its reply. Three shapes of the same run:
//  - one_read: every reply in one read; the packet waits for its bytes and
//    is looked at when the line rests;
//  - read_per_reply: one reply per read, the same look at the rest;
//  - after_dropped: a whole label inside the bytes the header announced
//    drops the packet first; the replies, one per read, lie within the
//    dropped packet's bytes, where the first is held while the line talks
//    and looked at again at every pass, and each turns out, at the rest, to
//    be the dropped packet's own (it reaches the callback).
// An iteration times the passes over the reads and the rest, with a fresh
// parser; the reads are queued, the parser made and the command written
// outside the time. The processor (on a port that never sends) is one per
// run. Every iteration checks that the outcome is the one above, and the
// benchmark fails when it is not.
#include "base/CData.h"
#include "base/CLogger.h"
#include "base/CScanningSDK.h"
#include "protocol/CDataParser.h"
#include "protocol/CDataProcessor.h"

#include "BenchSupport.h"
#include "../tests/sdk/protocol/FakePort.h"
#include "../tests/sdk/protocol/QueueReceiver.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kCommand = "\x16M\rREV_SW?!";
constexpr std::string_view kReply = "REV_SW?1.0\x06!";
// What no scanner sends after it has finished a packet: it shows the
// replies before it to be the packet's own.
constexpr std::string_view kNoReply = "ZZ";
constexpr std::uint32_t kAnnounced = 9000000;
constexpr std::size_t kMostReplies = 100000;
// The broken packet's first bytes, which came with its header.
const std::string kBrokenRecord("MSGGET0000dE0\0BROKEN", 20);

// While a packet waits for its bytes the parser keeps them all: the longest
// run must stay within what the header announced (or the packet would
// come whole) and within the buffer's guard (or the buffer would be
// flushed), with room to spare for the header, the label and the rest.
static_assert(kMostReplies * kReply.size() + 1024 < kAnnounced);
static_assert(kAnnounced < CDataParser::kSizeGuard);

enum class Shape { oneRead, readPerReply, afterDropped };

const char* nameOf(Shape shape)
{
    switch (shape) {
    case Shape::oneRead:
        return "one_read";
    case Shape::readPerReply:
        return "read_per_reply";
    case Shape::afterDropped:
        return "after_dropped";
    }
    return "";
}

struct Stream {
    std::string header;  // read before the command is written
    std::string bytes;   // read after it
    std::vector<std::pair<std::size_t, std::size_t>> chunks;  // the reads of `bytes`: start, length
};

Stream makeStream(Shape shape, std::size_t replies)
{
    Stream stream;
    stream.header = packetClaiming(kAnnounced, kBrokenRecord);
    if (shape == Shape::afterDropped)
        stream.header += synPacket(barcodePayload("LABEL1"));
    for (std::size_t i = 0; i < replies; ++i) {
        if (shape != Shape::oneRead || i == 0)
            stream.chunks.emplace_back(stream.bytes.size(), 0);
        stream.bytes += kReply;
        stream.chunks.back().second += kReply.size();
    }
    stream.chunks.emplace_back(stream.bytes.size(), kNoReply.size());
    stream.bytes += kNoReply;
    return stream;
}

// The line the parser logs when it cuts a waiting packet at a reply.
constexpr std::string_view kCutLine = "but a reply to a command written after it came";
std::atomic<std::size_t> g_cuts{0};

void countCuts(int, std::string line)
{
    if (line.find(kCutLine) != std::string::npos)
        g_cuts.fetch_add(1);
}

// The SDK's log counted, not written, for one run: the dropped packets
// would otherwise go to the log file at every iteration. Errors only, as
// the cut is logged; the trace bit would slow every pass.
class CutCounter {
public:
    CutCounter()
    {
        logger().setMask(logbit::error);
        CScanningSDK::SetLogger(&logger());
    }
    ~CutCounter() { CScanningSDK::SetLogger(nullptr); }
    CutCounter(const CutCounter&) = delete;
    CutCounter& operator=(const CutCounter&) = delete;

private:
    // Kept for the whole program: a thread that took it just before the
    // default came back may still write through it.
    static CLogger& logger()
    {
        static CLogger* const counting = new CLogger(CLogger::createCustomizeLogger(0, &countCuts));
        return *counting;
    }
};

struct Delivered {
    std::size_t replies = 0;
    std::size_t others = 0;
};

void take(void* user, CData* record)
{
    auto* delivered = static_cast<Delivered*>(user);
    ++(record->getType() == CData::kMenuResponse ? delivered->replies : delivered->others);
    delete record;
}

// What the rule says of the iteration: null when it held, otherwise what
// went wrong.
const char* wrongOutcome(Shape shape, std::size_t replies, const Stream& stream, CDataParser& parser,
                         const Delivered& delivered, std::size_t cuts, bool stillOwed, bool allRead)
{
    if (!allRead)
        return "a read was left unparsed";
    if (cuts != 0)
        return "the parser cut the packet at a reply, though bytes that are no reply followed the run";
    if (!stillOwed)
        return "a reply from within the announced bytes reached the command";
    if (shape == Shape::afterDropped) {
        if (delivered.others != 1 || delivered.replies != replies)
            return "the label and every reply, the dropped packet's own, should reach the callback";
        return nullptr;
    }
    if (delivered.others != 0 || delivered.replies != 0)
        return "a record came out of the packet that waits for its bytes";
    if (!parser.awaitsBytes() || parser.getBufferLength() != stream.header.size() + stream.bytes.size())
        return "the packet no longer waits for its bytes with all of them kept";
    return nullptr;
}

void measureReplyLook(benchmark::State& state, Shape shape, std::size_t replies)
{
    const Stream stream = makeStream(shape, replies);
    const CutCounter counter;
    FakePort port;  // sends nothing
    CDataProcessor processor(&port, 1, 0, 0, 0);
    std::uint64_t writes = 0;  // the processor numbers its writes 1, 2, ...
    StampingReceiver receiver;
    std::vector<double> seconds;
    for (auto _ : state) {
        // The reads as the receiver queues them, stamped: the header's before
        // the command, the others after it (not timed: the receiver's cost).
        const auto queue = [&receiver](const std::string& bytes, std::size_t start, std::size_t length,
                                       std::uint64_t writesBefore) {
            receiver.push(new CData(reinterpret_cast<const unsigned char*>(bytes.data()) + start,
                                    static_cast<DWORD>(length)),
                          writesBefore);
        };
        queue(stream.header, 0, stream.header.size(), writes);
        for (const auto& [start, length] : stream.chunks)
            queue(stream.bytes, start, length, writes + 1);
        Delivered delivered;
        auto parser = std::make_unique<CDataParser>(&receiver);
        parser->setCallback(&delivered, &take);
        const std::size_t cutsBefore = g_cuts.load();

        auto start = Clock::now();
        parser->parseData(&processor);
        double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

        // Written once the header was read (not timed: the caller's cost).
        std::string error;
        if (processor.sendMsgAsync(std::string(kCommand), error) != 0 || processor.newestOwed() != ++writes) {
            state.SkipWithError("the command was not written and owed its reply as the stamps say");
            break;
        }

        start = Clock::now();
        for (std::size_t i = 0; i < stream.chunks.size(); ++i)
            parser->parseData(&processor);
        parser->lineRested(&processor);
        elapsed += std::chrono::duration<double>(Clock::now() - start).count();

        const char* wrong = wrongOutcome(shape, replies, stream, *parser, delivered, g_cuts.load() - cutsBefore,
                                         processor.newestOwed() == writes, receiver.queue.empty());
        if (wrong != nullptr) {
            state.SkipWithError(wrong);
            break;
        }
        seconds.push_back(elapsed);
        state.SetIterationTime(elapsed);
    }
    if (seconds.empty())
        return;
    state.SetItemsProcessed(static_cast<std::int64_t>(replies) * state.iterations());
    state.counters["ns_per_reply"] = vxbench::percentile(seconds, 0.5) * 1e9 / static_cast<double>(replies);
}

// BM_ReplyLook/<replies>/<shape>, each shape over the three runs in turn.
[[maybe_unused]] const bool g_registered = [] {
    for (const Shape shape : {Shape::oneRead, Shape::readPerReply, Shape::afterDropped}) {
        for (const std::size_t replies : {std::size_t{1000}, std::size_t{10000}, kMostReplies}) {
            const std::string name = "BM_ReplyLook/" + std::to_string(replies) + "/" + nameOf(shape);
            benchmark::RegisterBenchmark(name.c_str(),
                                         [shape, replies](benchmark::State& state) {
                                             measureReplyLook(state, shape, replies);
                                         })
                ->Unit(benchmark::kMicrosecond)
                ->UseManualTime();
        }
    }
    return true;
}();

}  // namespace
