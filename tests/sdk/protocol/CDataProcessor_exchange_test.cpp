// Synchronous exchanges take turns on one processor: while one waits for
// its reply, a second command and a state switch wait for it within their
// own time-outs and write nothing; the waiting exchange keeps its reply.
#include "../SdkLogCapture.h"
#include "FakePort.h"
#include "RecordSink.h"

#include "TestSupport.h"

#include "protocol/CDataProcessor.h"

#include "platform/time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace CDataProcessor_exchange_test {
namespace {

std::string textOf(const CData* record)
{
    return record == nullptr ? std::string()
                             : std::string(reinterpret_cast<const char*>(record->getData()), record->getLength());
}

bool wrote(FakePort& port, const std::string& message)
{
    const auto writes = port.writes();
    return std::find(writes.begin(), writes.end(), message) != writes.end();
}

// A processor in identify mode on a scripted port, its records in a sink.
struct Exchanging {
    Exchanging() { EXPECT_EQ(processor.setCallback(&sink, &Sink::callback, error), 0); }
    FakePort port;
    Sink sink;
    CDataProcessor processor{&port, 1, 0, 0, 0};
    std::string error;
};

class ProcessorExchange : public ::testing::Test, protected Exchanging {};

TEST_F(ProcessorExchange, OthersWaitForTheExchangeUnderWayWithinTheirOwnTimeOuts)
{

    // The first exchange is written and waits for its reply.
    std::atomic<int> firstStatus{-1};
    std::string firstReply;
    std::thread first([&] {
        int status = -1;
        std::string text;
        std::unique_ptr<CData> reply(processor.sendMsgSync(&status, "FIRST?.", 20000, text));
        firstReply = textOf(reply.get());
        firstStatus = status;
    });
    ASSERT_TRUE(vxtest::waitUntil([&] { return wrote(port, "FIRST?."); }));

    const struct {
        const char* name;
        bool isSwitch;
        int expected;
    } waiters[] = {
        {"a second command", false, 2},
        {"a state switch", true, 4},
    };
    for (const auto& waiter : waiters) {
        SCOPED_TRACE(waiter.name);
        const DWORD start = GetTickCount();
        int result = -1;
        std::string text;
        if (waiter.isSwitch) {
            result = processor.switchProcessorState(0, true, false, text, 300);
        } else {
            std::unique_ptr<CData> reply(processor.sendMsgSync(&result, "SECOND?.", 300, text));
            EXPECT_EQ(reply, nullptr);
        }
        const DWORD took = platform::tickElapsed(start, GetTickCount());
        EXPECT_EQ(result, waiter.expected);
        EXPECT_EQ(text, "wait for another operation timeout!");
        EXPECT_GE(took, 290u);
        EXPECT_LT(took, 10000u);
    }
    // Neither wrote anything, and the state stayed.
    EXPECT_EQ(port.writes(), std::vector<std::string>{"FIRST?."});
    EXPECT_EQ(processor.getCurrentState(), 1);
    EXPECT_EQ(firstStatus.load(), -1);

    port.push("FIRST1\x06.");
    first.join();
    EXPECT_EQ(firstStatus.load(), 0);
    EXPECT_EQ(firstReply, "FIRST1\x06.");

    // The turn is free again.
    port.onWrite = [this](const std::string& bytes) {
        if (bytes == "THIRD?.")
            port.push("THIRD2\x06.");
    };
    int status = -1;
    std::unique_ptr<CData> third(processor.sendMsgSync(&status, "THIRD?.", 5000, error));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(textOf(third.get()), "THIRD2\x06.");
    EXPECT_EQ(sink.count(), 0u);
}

// A synchronous command takes its own reply and no other. Each reply holds
// its command's echo near its start, after the address of a device behind a
// hub when it names one: the owed echo nearest a reply's start names whose
// reply it is. The same command asked again asks for the same answer, and
// takes the first of their replies. Every reply the waiting command does
// not take reaches the callback once. The replies come just as the waiting
// command is written, so that the earlier ones come first.
const std::string kSynM = "\x16M\r";

// What is sent before the waiting command.
struct Earlier {
    enum How { async, gaveUp, answered } how;
    std::string message;
    std::string reply = {};  // answered: the reply that the sync takes
};

struct OwnReplyCase {
    const char* name;
    std::vector<Earlier> earlier;
    std::string command;  // the sync command that waits
    std::string replies;  // what the device sends once `command` is written
    std::string taken;    // the waiting command's reply; "" none: it times out
    std::vector<std::string> toCallback;
};

std::vector<Earlier> twentyUnanswered()
{
    std::vector<Earlier> earlier = {{Earlier::async, kSynM + "BEPLVL?!"}};
    for (int i = 0; i < 19; ++i)
        earlier.push_back({Earlier::async, kSynM + "SETT" + std::to_string(10 + i) + "?!"});
    return earlier;
}

const OwnReplyCase kOwnReplyCases[] = {
    // Each of these used to complete the waiting command with another's reply.
    {"a refused set behind a query of the same setting", {{Earlier::async, kSynM + "BEPLVL?!"}}, kSynM + "BEPLVL9!",
     "BEPLVL2\x06!BEPLVL9\x15!", "BEPLVL9\x15!", {"3:BEPLVL2\x06!"}},
    {"a batch holding the waiting command", {{Earlier::async, kSynM + "REV_SW?;BEPLVL?!"}}, kSynM + "BEPLVL?!",
     "REV_SW?1.0;BEPLVL3\x06!BEPLVL3\x06!", "BEPLVL3\x06!", {"3:REV_SW?1.0;BEPLVL3\x06!"}},
    {"a reply naming the waiting command after its own echo", {{Earlier::async, kSynM + "P_INFO?!"}},
     kSynM + "REV_SW?!", "P_INFO?REV_SW=1.0\x06!REV_SW?1.2\x06!", "REV_SW?1.2\x06!",
     {"3:P_INFO?REV_SW=1.0\x06!"}},
    {"a second copy of an answered command's reply",
     {{Earlier::answered, kSynM + "REV_SW?!", "REV_SW?1.0\x06!"}}, kSynM + "BEPLVL?!",
     "REV_SW?1.0\x06!BEPLVL2\x06!", "BEPLVL2\x06!", {"3:REV_SW?1.0\x06!"}},
    // (A set whose own reply comes behind the oldest's, which the set would
    // take were the oldest forgotten: a reply's case does not matter.)
    {"the late reply of the oldest of twenty commands", twentyUnanswered(), kSynM + "BEPLVL7!",
     "beplvl7\x06!BEPLVL7\x06!", "BEPLVL7\x06!", {"3:beplvl7\x06!"}},
    {"a reply to a command nobody sent", {}, kSynM + "REV_SW?!", "TRGMOD3\x06!REV_SW?1.0\x06!", "REV_SW?1.0\x06!",
     {"3:TRGMOD3\x06!"}},
    {"a raw switch, which has no echo, behind another reply", {}, "\x16" "1\r.", "REV_SW?1.0\x06!1\x06.", "1\x06.",
     {"3:REV_SW?1.0\x06!"}},
    {"a reply without an echo to a command that has one", {{Earlier::async, kSynM + "BEPLVL?!"}}, kSynM + "REV_SW?!",
     "BEPLVL2\x06!1.2\x06!", "", {"3:BEPLVL2\x06!", "3:1.2\x06!"}},
    // A set whose wait gave up is owed its reply, but the reply of another
    // value's set is not its own.
    {"a set after a set of the same setting that gave up", {{Earlier::gaveUp, kSynM + "DECHDR0!"}},
     kSynM + "DECHDR1!", "DECHDR1\x06!", "DECHDR1\x06!", {}},
    // An unanswered command cost another command's exchange in each of these.
    {"a raw switch behind three commands without an echo that went unanswered",
     {{Earlier::async, "\x16T\r"}, {Earlier::async, "\x16T\r"}, {Earlier::async, "\x16T\r"}}, "\x16" "1\r.",
     "1\x06.", "1\x06.", {}},
    {"the device type after a raw switch that gave up", {{Earlier::gaveUp, "\x16" "0\r."}}, "\x16n,DEVICETYPE\r",
     "APP", "APP", {}},
    {"a command whose echo begins with the echo of one that gave up", {{Earlier::gaveUp, kSynM + "REV?!"}},
     kSynM + "REV_SW?!", "REV_SW?1.0\x06!", "REV_SW?1.0\x06!", {}},
    {"a command to one device behind a hub after the same to another gave up",
     {{Earlier::gaveUp, kSynM + ":01:REV_SW?!"}}, kSynM + ":02:REV_SW?!", ":02:REV_SW?1.0\x06!",
     ":02:REV_SW?1.0\x06!", {}},
    {"another device's reply first", {}, kSynM + ":0A1B:REV_SW?!", ":0C2D:REV_SW?9.9\x06!:0A1B:REV_SW?1.0\x06!",
     ":0A1B:REV_SW?1.0\x06!", {"3::0C2D:REV_SW?9.9\x06!"}},
    {"a device answering before another that was asked first", {{Earlier::async, kSynM + ":0C2D:REV_SW?!"}},
     kSynM + ":0A1B:REV_SW?!", ":0A1B:REV_SW?1.0\x06!:0C2D:REV_SW?9.9\x06!", ":0A1B:REV_SW?1.0\x06!",
     {"3::0C2D:REV_SW?9.9\x06!"}},
    // The same command asked again: the first of their replies is the
    // waiting command's, whether the earlier ask was sent without waiting
    // or gave up.
    {"the same command twice", {{Earlier::async, kSynM + "REV_SW?!"}}, kSynM + "REV_SW?!",
     "REV_SW?1.2\x06!REV_SW?1.3\x06!", "REV_SW?1.2\x06!", {"3:REV_SW?1.3\x06!"}},
    {"the same command after it gave up", {{Earlier::gaveUp, kSynM + "REV_SW?!"}}, kSynM + "REV_SW?!",
     "REV_SW?1.2\x06!REV_SW?1.3\x06!", "REV_SW?1.2\x06!", {"3:REV_SW?1.3\x06!"}},
    // Behind a hub whose devices answer without their address, devices are
    // told apart by the order they were asked.
    {"a device behind a hub answering after another asked first", {{Earlier::async, kSynM + ":0C2D:REV_SW?!"}},
     kSynM + ":0A1B:REV_SW?!", "REV_SW?9.9\x06!REV_SW?1.0\x06!", "REV_SW?1.0\x06!", {"3:REV_SW?9.9\x06!"}},
    {"the late answer of a device behind a hub whose ask gave up", {{Earlier::gaveUp, kSynM + ":01:REV_SW?!"}},
     kSynM + ":02:REV_SW?!", "REV_SW?7.7\x06!REV_SW?1.0\x06!", "REV_SW?1.0\x06!", {"3:REV_SW?7.7\x06!"}},
    {"a device behind a hub asked again after two devices gave up",
     {{Earlier::gaveUp, kSynM + ":02:REV_SW?!"}, {Earlier::gaveUp, kSynM + ":01:REV_SW?!"}},
     kSynM + ":02:REV_SW?!", "REV_SW?7.7\x06!REV_SW?2.0\x06!", "REV_SW?2.0\x06!", {"3:REV_SW?7.7\x06!"}},
    // A set its device never answered no longer costs a query of its
    // setting whose answer reads as the set's.
    {"a query after a set of its setting that gave up", {{Earlier::gaveUp, kSynM + "BEPLVL3!"}},
     kSynM + "BEPLVL?!", "BEPLVL3\x06!", "BEPLVL3\x06!", {}},
    {"a query after a set that gave up and its answered retry",
     {{Earlier::gaveUp, kSynM + "BEPLVL3!"}, {Earlier::answered, kSynM + "BEPLVL3!", "BEPLVL3\x06!"}},
     kSynM + "BEPLVL?!", "BEPLVL3\x06!", "BEPLVL3\x06!", {}},
    {"a query after an async set its device passed over",
     {{Earlier::async, kSynM + "BEPLVL9!"}, {Earlier::answered, kSynM + "REV_SW?!", "REV_SW?1.0\x06!"}},
     kSynM + "BEPLVL?!", "BEPLVL9\x06!", "BEPLVL9\x06!", {}},
    // These held before.
    {"an async ask then a sync of the same command, answered once", {{Earlier::async, kSynM + "BEPLVL?!"}},
     kSynM + "BEPLVL?!", "BEPLVL2\x06!", "BEPLVL2\x06!", {}},
    {"an async set refused while a query of its setting waits", {{Earlier::async, kSynM + "BEPLVL9!"}},
     kSynM + "BEPLVL?!", "BEPLVL9\x15!BEPLVL2\x06!", "BEPLVL2\x06!", {"3:BEPLVL9\x15!"}},
    {"a set that gave up refused late while a query of its setting waits", {{Earlier::gaveUp, kSynM + "BEPLVL9!"}},
     kSynM + "BEPLVL?!", "BEPLVL9\x15!BEPLVL2\x06!", "BEPLVL2\x06!", {"3:BEPLVL9\x15!"}},
    {"a query after a set of the same setting", {{Earlier::async, kSynM + "BEPLVL9!"}}, kSynM + "BEPLVL?!",
     "BEPLVL9\x06!BEPLVL2\x06!", "BEPLVL2\x06!", {"3:BEPLVL9\x06!"}},
    {"an asynchronous command's reply", {{Earlier::async, kSynM + "BEPLVL?!"}}, kSynM + "REV_SW?!",
     "BEPLVL2\x06!REV_SW?1.2\x06!", "REV_SW?1.2\x06!", {"3:BEPLVL2\x06!"}},
    {"the reply of a command whose wait gave up", {{Earlier::gaveUp, kSynM + "BEPLVL?!"}}, kSynM + "REV_SW?!",
     "BEPLVL2\x06!REV_SW?1.2\x06!", "REV_SW?1.2\x06!", {"3:BEPLVL2\x06!"}},
    {"an echo in lower case, behind a hub address", {{Earlier::async, kSynM + ":01:beplvl?!"}},
     kSynM + ":01:rev_sw?!", ":01:beplvl2\x06!:01:rev_sw?1.2\x06!", ":01:rev_sw?1.2\x06!", {"3::01:beplvl2\x06!"}},
    {"commands without a frame", {{Earlier::async, "BEPLVL?!"}}, "REV_SW?!", "BEPLVL2\x06!REV_SW?1.2\x06!",
     "REV_SW?1.2\x06!", {"3:BEPLVL2\x06!"}},
    {"the device type, which has no echo", {{Earlier::async, kSynM + "BEPLVL?!"}}, "\x16n,DEVICETYPE\r",
     "BEPLVL2\x06!APP", "APP", {"3:BEPLVL2\x06!"}},
    {"a reply holding the waiting command's echo first and an owed one after",
     {{Earlier::async, kSynM + "BEPLVL?!"}}, kSynM + "REV_SW?!", "REV_SW?BEPLVL\x06!BEPLVL2\x06!",
     "REV_SW?BEPLVL\x06!", {"3:BEPLVL2\x06!"}},
};

TEST_F(ProcessorExchange, ASyncCommandTakesItsOwnReplyAndNoOther)
{
    for (const OwnReplyCase& c : kOwnReplyCases) {
        SCOPED_TRACE(c.name);
        Exchanging fresh;
        FakePort& port = fresh.port;
        Sink& sink = fresh.sink;
        CDataProcessor& processor = fresh.processor;
        std::string& error = fresh.error;
        std::vector<std::string> patterns = {"\x06.", "\x06!", "\x06@", "\x15!", "APP"};
        ASSERT_EQ(processor.setPattern(patterns, error), 0);
        int status = -1;
        for (const Earlier& earlier : c.earlier) {
            if (earlier.how == Earlier::async) {
                EXPECT_EQ(processor.sendMsgAsync(earlier.message, error), 0);
                continue;
            }
            port.onWrite = [&](const std::string& bytes) {
                if (bytes == earlier.message && earlier.how == Earlier::answered)
                    port.push(earlier.reply);
            };
            std::unique_ptr<CData> reply(
                processor.sendMsgSync(&status, earlier.message, earlier.how == Earlier::gaveUp ? 50 : 10000, error));
            EXPECT_EQ(textOf(reply.get()), earlier.reply);
        }
        port.onWrite = [&](const std::string& bytes) {
            if (bytes == c.command)
                port.push(c.replies);
        };
        const bool answered = !c.taken.empty();
        std::unique_ptr<CData> reply(processor.sendMsgSync(&status, c.command, answered ? 10000 : 500, error));
        EXPECT_EQ(status, answered ? 0 : 2) << error;
        EXPECT_EQ(textOf(reply.get()), c.taken);
        EXPECT_TRUE(vxtest::waitUntil([&] { return sink.count() >= c.toCallback.size(); }));
        EXPECT_EQ(sink.snapshot(), c.toCallback);
    }
}

// A command the device never answers costs no later exchange: every ask of
// the same command after it gets its reply, and nothing reaches the
// callback.
TEST_F(ProcessorExchange, ANeverAnsweredCommandCostsNoLaterExchange)
{
    ASSERT_EQ(processor.sendMsgAsync(kSynM + "BEPLVL?!", error), 0);
    int level = 0;
    port.onWrite = [&](const std::string& bytes) {
        if (bytes == kSynM + "BEPLVL?!")
            port.push("BEPLVL" + std::to_string(++level) + "\x06!");
    };
    for (const char* expected : {"BEPLVL1\x06!", "BEPLVL2\x06!", "BEPLVL3\x06!"}) {
        int status = -1;
        std::unique_ptr<CData> reply(processor.sendMsgSync(&status, kSynM + "BEPLVL?!", 10000, error));
        EXPECT_EQ(status, 0) << error;
        EXPECT_EQ(textOf(reply.get()), expected);
    }
    EXPECT_EQ(sink.count(), 0u);
}

// A packet header that announces far more than its packet holds keeps its
// bytes open while the line talks. A scanner sends a packet without
// stopping in its middle and answers a command after what it was sending,
// so those bytes end at a reply to a command written after the header was
// read only when the line shows the packet over: such replies alone, then a
// rest. The bytes the broken packet held before the reply are passed over.
// A packet whose bytes came as long as its header says is taken whole,
// whatever text it holds, a reply that brings its last bytes included; text
// followed by bytes that are no reply is the packet's own, and so is text
// after which the scanner pauses for less than a rest. A command written
// before the header was read is never answered from within the bytes it
// announced. Each command waits less than the quiet line, which would end
// the broken packet in any case.
std::string synPacket(std::uint32_t announced, const std::string& payload)
{
    std::string bytes = "\x16\xFE";
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<char>((announced >> (8 * i)) & 0xFF));
    return bytes + '\r' + payload;
}

std::string wholeLabel(const std::string& label)
{
    const std::string payload = std::string("MSGGET0000eE0\0", 14) + label;
    return synPacket(static_cast<std::uint32_t>(payload.size()), payload);
}

// How long a scanner that is sending a packet may pause in it (below a
// rest).
constexpr auto kPauseInPacket = std::chrono::milliseconds(30);
constexpr DWORD kBelowTheQuietLine = 300;

TEST_F(ProcessorExchange, AReplyWithinABrokenHeadersBytesAnswersOnlyACommandWrittenAfterTheHeader)
{
    static_assert(kBelowTheQuietLine < CDataProcessor::kQuietLineMs);
    static_assert(kPauseInPacket.count() < CDataProcessor::kRestMs);
    const std::string reply = "REV_SW?1.0\x06!";
    const std::string record = std::string("MSGGET0000dE0\0", 14) + "BROKEN";
    const std::string label = synPacket(20, std::string("MSGGET0000eE0\0", 14) + "LABEL1");
    // A label printed with a reply's text, its header read before the
    // command is written; the scanner may pause anywhere in it, inside that
    // text or right after its ending.
    const std::string printed = "PRINTED REV_SW?6.6\x06! ON IT";
    const std::string printedLabel = wholeLabel(printed);
    const std::size_t insideText = printedLabel.find("6.6\x06!");
    const std::size_t afterText = printedLabel.find("\x06!") + 2;
    const std::string taken = wholeLabel(std::string(100, 'B'));
    // What a quiet line makes of a broken packet still waiting: its bytes,
    // which end in a reply's text, are its own.
    const std::string itsOwn = "3:" + record + reply;
    const struct {
        const char* name;
        std::string before;              // read before the commands are written
        std::vector<std::string> after;  // read once the sync is written, kPauseInPacket apart
        std::string async;               // written without waiting before the sync, when given
        std::string taken;               // the sync's reply; "": it times out, still owed
        std::vector<std::string> toCallback;  // in the end, the line having fallen quiet
        std::size_t cuts;                // broken packets cut at a reply
    } cases[] = {
        {"a packet still waiting for its bytes", synPacket(1000000, record), {reply}, "", reply, {}, 1},
        {"a packet whose bytes come on after the command", synPacket(1000000, record.substr(0, 8)),
         {record.substr(8) + reply}, "", reply, {}, 1},
        {"a packet dropped for the label inside it", synPacket(1000000, record) + label, {label + reply}, "", reply,
         {"LABEL1", "LABEL1"}, 0},
        {"two commands written after the header, answered back to back", synPacket(1000000, record),
         {"BEPLVL2\x06!" + reply}, kSynM + "BEPLVL?!", reply, {"3:BEPLVL2\x06!"}, 1},
        // A whole packet is the packet its header says.
        {"a packet the reply completes", synPacket(40, record), {reply + "XXXXXXXX"}, "", "",
         {"BROKEN" + reply + "XXXXXXXX"}, 0},
        {"a packet the reply exactly completes",
         synPacket(static_cast<std::uint32_t>(record.size() + reply.size()), record), {reply}, "", "",
         {"BROKEN" + reply}, 0},
        // A pause shorter than a rest is no rest, wherever it falls.
        {"a label holding a reply that pauses inside the reply's text", printedLabel.substr(0, 10),
         {printedLabel.substr(10, insideText - 10), printedLabel.substr(insideText)}, "", "", {printed}, 0},
        {"a label that pauses right after a reply's text to a command the scanner drops", printedLabel.substr(0, 10),
         {printedLabel.substr(10, afterText - 10), printedLabel.substr(afterText)}, "", "", {printed}, 0},
        {"a label that pauses right after a reply's text, then the scanner's answer", printedLabel.substr(0, 10),
         {printedLabel.substr(10, afterText - 10), printedLabel.substr(afterText) + reply}, "", reply, {printed},
         0},
        // Text followed by bytes that are no reply is the packet's own.
        {"a reply followed by bytes that are neither a reply nor a packet start", synPacket(1000000, record),
         {reply + "MORE OF THE LABEL"}, "", "", {itsOwn}, 0},
        {"a command written before the header", "", {synPacket(1000000, record) + reply}, "", "", {itsOwn}, 0},
        // The buffer lets go of the label it took before the broken header,
        // between that header and the reply: where each byte came from
        // moves with the rest.
        {"a command written before the header, the buffer compacted after it", taken.substr(0, 10),
         {taken.substr(10) + synPacket(1000000, record) + reply}, "", "", {std::string(100, 'B'), itsOwn}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 1;; ++round) {
            vxtest::SdkLogCapture log(logbit::error);
            Exchanging fresh;
            ASSERT_EQ(fresh.processor.setPattern({"\x06!"}, fresh.error), 0);
            if (!c.before.empty()) {
                fresh.port.push(c.before);
                // Read and parsed: the parser holds what it has not placed
                // yet, or the label has come.
                ASSERT_TRUE(vxtest::waitUntil([&] {
                    std::string held;
                    fresh.processor.getLocalBuff(held);
                    return fresh.processor.queuedCount() == 0 && (!held.empty() || fresh.sink.count() > 0);
                }));
            }
            if (!c.async.empty()) {
                ASSERT_EQ(fresh.processor.sendMsgAsync(c.async, fresh.error), 0);
            }
            // The pieces after the first come from a thread of their own, as
            // a scanner's would, the longest pause between two measured.
            std::thread rest;
            std::chrono::steady_clock::duration longestPause{};
            fresh.port.onWrite = [&](const std::string& bytes) {
                if (bytes != kSynM + "REV_SW?!")
                    return;
                fresh.port.push(c.after.front());
                rest = std::thread([&] {
                    auto last = std::chrono::steady_clock::now();
                    for (std::size_t piece = 1; piece < c.after.size(); ++piece) {
                        std::this_thread::sleep_for(kPauseInPacket);
                        fresh.port.push(c.after[piece]);
                        const auto now = std::chrono::steady_clock::now();
                        longestPause = std::max(longestPause, now - last);
                        last = now;
                    }
                });
            };
            int status = -1;
            std::unique_ptr<CData> got(
                fresh.processor.sendMsgSync(&status, kSynM + "REV_SW?!", kBelowTheQuietLine, fresh.error));
            if (rest.joinable())
                rest.join();
            const std::string gotText = textOf(got.get());
            const bool owed = fresh.processor.newestOwed() != 0;
            EXPECT_TRUE(vxtest::waitUntil([&] { return fresh.sink.count() >= c.toCallback.size(); }));
            const std::vector<std::string> callback = fresh.sink.snapshot();
            const std::size_t cuts = vxtest::SdkLogCapture::count("but a reply to a command written after it came");
            const bool held = status == (c.taken.empty() ? 2 : 0) && gotText == c.taken && owed == c.taken.empty()
                && callback == c.toCallback && cuts == c.cuts;
            // Only a pause of a rest or more, made by this test's own thread
            // oversleeping on a busy machine, excuses a cut label.
            const auto pauseMs = std::chrono::duration_cast<std::chrono::milliseconds>(longestPause).count();
            if (!held && pauseMs >= static_cast<long long>(CDataProcessor::kRestMs) && round < 3) {
                vxtest::noteExcused(std::string(c.name) + ": round " + std::to_string(round)
                                    + " run again: this test's thread paused " + std::to_string(pauseMs)
                                    + " ms in place of " + std::to_string(kPauseInPacket.count())
                                    + " inside the packet");
                continue;
            }
            EXPECT_EQ(status, c.taken.empty() ? 2 : 0) << fresh.error;
            EXPECT_EQ(gotText, c.taken);
            EXPECT_EQ(owed, c.taken.empty()) << "whether the command is still owed a reply";
            EXPECT_EQ(callback, c.toCallback);
            EXPECT_EQ(cuts, c.cuts) << ::testing::PrintToString(vxtest::SdkLogCapture::linesWith("packet dropped"));
            break;
        }
    }
}

}  // namespace
}  // namespace CDataProcessor_exchange_test
