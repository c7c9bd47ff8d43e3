// Synchronous exchanges take turns on one processor: while one waits for
// its reply, a second command and a state switch wait for it within their
// own time-outs and write nothing; the waiting exchange keeps its reply.
#include "FakePort.h"
#include "RecordSink.h"

#include "TestSupport.h"

#include "protocol/CDataProcessor.h"

#include "platform/time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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

TEST(ProcessorExchange, OthersWaitForTheExchangeUnderWayWithinTheirOwnTimeOuts)
{
    FakePort port;
    Sink sink;
    CDataProcessor processor(&port, 1, 0, 0, 0);
    std::string error;
    ASSERT_EQ(processor.setCallback(&sink, &Sink::callback, error), 0);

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
    port.onWrite = [&port](const std::string& bytes) {
        if (bytes == "THIRD?.")
            port.push("THIRD2\x06.");
    };
    int status = -1;
    std::unique_ptr<CData> third(processor.sendMsgSync(&status, "THIRD?.", 5000, error));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(textOf(third.get()), "THIRD2\x06.");
    EXPECT_EQ(sink.count(), 0u);
}

// A synchronous command takes its own reply. The device answers an earlier
// command late, just as the waiting one is written, so that the earlier
// reply comes first: when it echoes a command still owed a reply (sent
// without waiting, or one whose own wait gave up) and not the waiting one,
// it goes to the callback, and the waiting command goes on waiting for its
// own. A reply that holds no echo at all is the waiting command's, as is
// one that holds the waiting command's echo, whatever else it holds.
TEST(ProcessorExchange, ASyncCommandTakesItsOwnReplyNotAnEarlierCommands)
{
    const std::string synM = "\x16M\r";
    const struct {
        const char* name;
        std::string earlier;     // sent first: by sendMsgAsync, or a sync that gives up
        bool earlierGivesUp;     // the earlier command was a sync whose wait ran out
        std::string command;     // the sync command that waits
        std::string replies;     // what the device sends once `command` is written
        std::string taken;       // the waiting command's reply
        std::vector<std::string> toCallback;
    } cases[] = {
        {"an asynchronous command's reply", synM + "BEPLVL?!", false, synM + "REV_SW?!",
         "BEPLVL2\x06!REV_SW?1.2\x06!", "REV_SW?1.2\x06!", {"3:BEPLVL2\x06!"}},
        {"the reply of a command whose wait gave up", synM + "BEPLVL?!", true, synM + "REV_SW?!",
         "BEPLVL2\x06!REV_SW?1.2\x06!", "REV_SW?1.2\x06!", {"3:BEPLVL2\x06!"}},
        {"an echo in lower case, behind a hub address", synM + ":01:beplvl?!", false, synM + ":01:rev_sw?!",
         "beplvl2\x06!rev_sw?1.2\x06!", "rev_sw?1.2\x06!", {"3:beplvl2\x06!"}},
        {"a command without a frame", "BEPLVL?!", false, "REV_SW?!", "BEPLVL2\x06!REV_SW?1.2\x06!",
         "REV_SW?1.2\x06!", {"3:BEPLVL2\x06!"}},
        {"a reply without an echo to a command that has one", synM + "BEPLVL?!", false, synM + "REV_SW?!",
         "BEPLVL2\x06!1.2\x06!", "1.2\x06!", {"3:BEPLVL2\x06!"}},
        {"the device type, which has no echo", synM + "BEPLVL?!", false, "\x16n,DEVICETYPE\r", "BEPLVL2\x06!APP",
         "APP", {"3:BEPLVL2\x06!"}},
        {"a reply holding the waiting command's echo and an owed one", synM + "BEPLVL?!", false, synM + "REV_SW?!",
         "REV_SW?BEPLVL\x06!BEPLVL2\x06!", "REV_SW?BEPLVL\x06!", {"3:BEPLVL2\x06!"}},
        {"the same command twice", synM + "REV_SW?!", false, synM + "REV_SW?!", "REV_SW?1.2\x06!REV_SW?1.3\x06!",
         "REV_SW?1.2\x06!", {"3:REV_SW?1.3\x06!"}},
        // Nobody owes it: another program's command, say. It is taken, as
        // ever.
        {"a reply that echoes no owed command", "", false, synM + "REV_SW?!", "P_INFO\x06!REV_SW?1.2\x06!",
         "P_INFO\x06!", {"3:REV_SW?1.2\x06!"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePort port;
        Sink sink;
        CDataProcessor processor(&port, 1, 0, 0, 0);
        std::string error;
        ASSERT_EQ(processor.setCallback(&sink, &Sink::callback, error), 0);
        std::vector<std::string> patterns = {"\x06.", "\x06!", "\x06@", "APP"};
        ASSERT_EQ(processor.setPattern(patterns, error), 0);
        int status = -1;
        if (c.earlierGivesUp) {
            EXPECT_EQ(processor.sendMsgSync(&status, c.earlier, 50, error), nullptr);
            EXPECT_EQ(status, 2);
        } else if (!c.earlier.empty()) {
            EXPECT_EQ(processor.sendMsgAsync(c.earlier, error), 0);
        }
        port.onWrite = [&](const std::string& bytes) {
            if (bytes == c.command)
                port.push(c.replies);
        };
        std::unique_ptr<CData> reply(processor.sendMsgSync(&status, c.command, 10000, error));
        EXPECT_EQ(status, 0) << error;
        EXPECT_EQ(textOf(reply.get()), c.taken);
        EXPECT_TRUE(vxtest::waitUntil([&] { return sink.count() >= c.toCallback.size(); }));
        EXPECT_EQ(sink.snapshot(), c.toCallback);
    }
}

}  // namespace
}  // namespace CDataProcessor_exchange_test
