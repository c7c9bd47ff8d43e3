// A synchronous menu command through the facade reports its own reply, on
// RS-232 and over HID, whatever reply the scanner sends in its way: the
// answer to a command sent without waiting, to the header command of a mode
// switch, or to a command whose own wait gave up. That other reply reaches
// the data callback, where it would have gone had nobody waited. A command
// whose reply holds no echo (the device type) is still answered.
#include "ScannerLines.h"

#include "base/CData.h"

#include <functional>
#include <iterator>
#include <tuple>

namespace sync_reply_test {

using namespace vxtest;

namespace {

// The scanner answers a query of its beeper level this late, so that its
// answer comes while a later command waits.
constexpr auto kLate = std::chrono::milliseconds(300);

std::string menuRecord(const std::string& reply) { return std::to_string(CData::kMenuResponse) + ":" + reply; }

// What comes before the sync command, whose reply is in its way.
struct Exchange {
    const char* name;
    int mode;  // the collection's mode before the exchange
    std::function<void(CDataCollection&)> before;
    std::string command;     // the sync command
    std::string replyStart;  // how its own reply starts: the command's echo, if any
};

void sendBeeperQuery(CDataCollection& collection)
{
    EXPECT_EQ(collection.sendMenuCmdAsync(menuFrame("BEPLVL?!")), 0) << lastErrorOf(collection);
}

const Exchange kExchanges[] = {
    {"asyncThenSync", 1, sendBeeperQuery, menuFrame("REV_SW?!"), "REV_SW"},
    // The switch's header command waits too, with the owed reply in its way.
    {"asyncThenModeSwitchThenSync", 0,
     [](CDataCollection& collection) {
         sendBeeperQuery(collection);
         EXPECT_EQ(collection.switchProcessorState(1), 0) << lastErrorOf(collection);
     },
     menuFrame("REV_SW?!"), "REV_SW"},
    {"asyncThenDeviceTypeWithoutEcho", 1, sendBeeperQuery, "\x16n,DEVICETYPE\r", "APP"},
};

class SyncTest : public LineTest {
protected:
    Scanner plug(const Line& line, int mode)
    {
        return plugAndConnect(line, "sync",
                              [](vxsim::MenuModel& menu) { menu.deviceType = "APP"; }, mode);
    }
    static vxsim::DataFaults lateBeeper(std::chrono::milliseconds late)
    {
        vxsim::DataFaults faults;
        faults.lateAnswers["BEPLVL?"] = late;
        return faults;
    }
    // Sends `command` and waits for its reply: the reply's text, "" when
    // none came.
    std::string sync(const std::string& command)
    {
        int result = -1;
        std::unique_ptr<CMenuData> reply(m_collection.sendMenuCmdSync(&result, command, 10000));
        EXPECT_EQ(result, 0) << lastErrorOf(m_collection);
        return replyText(reply.get());
    }
    void expectBeeperReplyAtTheCallback()
    {
        EXPECT_TRUE(waitUntil([&] { return m_sink.has(menuRecord("BEPLVL2\x06!")); }))
            << ::testing::PrintToString(m_sink.snapshot());
    }
};

class SyncReply : public SyncTest, public ::testing::WithParamInterface<std::tuple<Line, int>> {};
class SyncAfterGivingUp : public SyncTest, public ::testing::WithParamInterface<Line> {};

TEST_P(SyncReply, ASyncCommandReportsItsOwnReply)
{
    const Exchange& exchange = kExchanges[std::get<1>(GetParam())];
    Scanner scanner = plug(std::get<0>(GetParam()), exchange.mode);
    std::vector<std::string> patterns = CDataCollection::getDefaultPattern();
    patterns.push_back("APP");
    ASSERT_EQ(m_collection.setPattern(patterns), 0) << lastErrorOf(m_collection);
    scanner.setDataFaults(lateBeeper(kLate));
    exchange.before(m_collection);
    const std::string reply = sync(exchange.command);
    EXPECT_EQ(reply.rfind(exchange.replyStart, 0), 0u) << ::testing::PrintToString(reply);
    expectBeeperReplyAtTheCallback();
}

// A command whose wait gave up is still owed its reply: when it comes while
// the next command waits, it goes to the callback, and the next command
// takes its own.
TEST_P(SyncAfterGivingUp, ALateReplyOfACommandThatGaveUpIsNotTheNextCommands)
{
    Scanner scanner = plug(GetParam(), 1);
    scanner.setDataFaults(lateBeeper(std::chrono::milliseconds(900)));
    int result = -1;
    std::unique_ptr<CMenuData> gaveUp(m_collection.sendMenuCmdSync(&result, menuFrame("BEPLVL?!"), 200));
    EXPECT_NE(result, 0);
    EXPECT_EQ(gaveUp, nullptr);
    const std::string reply = sync(menuFrame("REV_SW?!"));
    EXPECT_EQ(reply.rfind("REV_SW", 0), 0u) << ::testing::PrintToString(reply);
    expectBeeperReplyAtTheCallback();
}

INSTANTIATE_TEST_SUITE_P(Lines, SyncReply,
                         ::testing::Combine(::testing::Values(kRs232At115200, kHidPos),
                                            ::testing::Range(0, static_cast<int>(std::size(kExchanges)))),
                         [](const ::testing::TestParamInfo<std::tuple<Line, int>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_"
                                 + kExchanges[std::get<1>(info.param)].name;
                         });
INSTANTIATE_TEST_SUITE_P(Lines, SyncAfterGivingUp, ::testing::Values(kRs232At115200, kHidPos),
                         [](const ::testing::TestParamInfo<Line>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sync_reply_test
