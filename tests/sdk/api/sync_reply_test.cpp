// A synchronous menu command through the facade reports its own reply, and
// no other, on RS-232 and over HID, whatever the scanner sends in its way:
// the answer to a command sent without waiting (a query of the same
// setting, a batch holding the same command, a reply that names the
// waiting command after its own echo), to the header command of a mode
// switch, to a command whose own wait gave up, a second copy of an earlier
// answer, the late answer of the oldest of many commands, an answer to a
// command nobody sent, another device's answer behind a hub (with its
// address, or without it from a device asked first), or a label whose
// bytes read like an answer. Every reply the command does not take reaches
// the data callback, where it would have gone had nobody waited. A command
// whose reply holds no echo (the device type, a raw switch) is still
// answered, and a command the scanner dropped, or a set it never answered,
// costs no later exchange; a device behind a hub that never answers costs
// the next device's ask of the same command, and no later one. A label or
// an image on its way when the command is written arrives whole, whatever
// text it holds and wherever it pauses for less than a rest of the line:
// the scanner answers after it.
#include "ScannerLines.h"

#include "base/CData.h"

#include "platform/debug.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace sync_reply_test {

using namespace vxtest;

namespace {

// The scanner answers some commands this late, so that their answers come
// while a later command waits.
constexpr auto kLate = std::chrono::milliseconds(300);

// The scanner sends `bytes` in place of its answer to the next `command`
// (nothing: it drops the command).
vxsim::DataFaults insteadOfNext(const std::string& command, const std::string& bytes = "")
{
    vxsim::DataFaults faults;
    faults.answersInstead[command] = {bytes, 1};
    return faults;
}

std::string menuRecord(const std::string& reply) { return std::to_string(CData::kMenuResponse) + ":" + reply; }

// The scanner answers `command` with its echo, `value` and `status`.
void answerWith(vxsim::MenuModel& menu, const std::string& command, const std::string& value,
                unsigned char status = vxsim::kMenuAck)
{
    menu.rules.erase(std::remove_if(menu.rules.begin(), menu.rules.end(),
                                    [&](const vxsim::MenuRule& rule) { return rule.command == command; }),
                     menu.rules.end());
    vxsim::MenuRule rule;
    rule.command = command;
    rule.value = value;
    rule.status = status;
    menu.rules.push_back(rule);
}

class SyncTest : public LineTest {
protected:
    Scanner plug(const Line& line, int mode, const std::function<void(vxsim::MenuModel&)>& rules = {})
    {
        return plugAndConnect(
            line, "sync",
            [&rules](vxsim::MenuModel& menu) {
                menu.deviceType = "APP";
                answerWith(menu, "REV_SW?", "1.0");
                if (rules)
                    rules(menu);
            },
            mode);
    }
    // Sends `command` and waits for its reply: the reply's text, "" when
    // none came.
    std::string sync(const std::string& command, DWORD timeout = 10000, int expected = 0)
    {
        int result = -1;
        std::unique_ptr<CMenuData> reply(m_collection.sendMenuCmdSync(&result, command, timeout));
        EXPECT_EQ(result, expected) << lastErrorOf(m_collection);
        return replyText(reply.get());
    }
    void async(const std::string& command)
    {
        EXPECT_EQ(m_collection.sendMenuCmdAsync(command), 0) << lastErrorOf(m_collection);
    }
    void addPatterns(const std::vector<std::string>& more)
    {
        std::vector<std::string> patterns = CDataCollection::getDefaultPattern();
        patterns.insert(patterns.end(), more.begin(), more.end());
        ASSERT_EQ(m_collection.setPattern(patterns), 0) << lastErrorOf(m_collection);
    }
    // The menu records that reached the callback, in order.
    std::vector<std::string> menuRecords()
    {
        std::vector<std::string> menus;
        for (const std::string& record : m_sink.snapshot())
            if (record.rfind(menuRecord(""), 0) == 0)
                menus.push_back(record);
        return menus;
    }
    // Waits until the callback has had these menu records, and no others.
    void expectAtTheCallback(const std::vector<std::string>& replies)
    {
        std::vector<std::string> expected;
        for (const std::string& reply : replies)
            expected.push_back(menuRecord(reply));
        EXPECT_TRUE(waitUntil([&] { return menuRecords().size() >= expected.size(); }))
            << ::testing::PrintToString(menuRecords());
        EXPECT_EQ(menuRecords(), expected);
    }
};

// The table's functions call on the test.
class TableTest : public SyncTest {
public:
    using SyncTest::async;
    using SyncTest::m_collection;
    using SyncTest::sync;
    ~TableTest() override { finishSending(); }
    // From now on the scanner sends `bytes` in place of its answer to the
    // next `command`.
    void insteadOfNextAsk(const std::string& command, const std::string& bytes)
    {
        m_scanner->setDataFaults(insteadOfNext(command, bytes));
    }
    // Has the scanner send a packet (`send`, from a thread of its own) and
    // returns once the host has read its header, so that the command
    // written next is written while the packet is on its way (or, should a
    // busy machine keep this thread away until then, once it has come).
    void sendWhileAsking(const std::function<void(Scanner&)>& send)
    {
        m_sentWhileAsking = true;
        // The scanner's own objects live as long as the fixture.
        m_sending = std::thread([scanner = *m_scanner, send]() mutable { send(scanner); });
        EXPECT_TRUE(waitUntil([this] {
            std::string held;
            m_collection.getLocalBuff(held);
            return (held.size() >= 7 && held[0] == '\x16') || !m_sink.snapshot().empty();
        })) << "the packet never came";
    }
    void finishSending()
    {
        if (m_sending.joinable())
            m_sending.join();
    }

protected:
    // Once the scanner has sent everything and the line has been quiet for
    // longer than the host waits for a packet's bytes, drops whatever the
    // host holds and what reached the callback.
    void startAfresh()
    {
        finishSending();
        EXPECT_TRUE(waitUntil([this] {
            return std::chrono::steady_clock::now() - m_scanner->deliveredAt()
                > 2 * std::chrono::milliseconds(CDataProcessor::kQuietLineMs);
        }));
        EXPECT_EQ(m_collection.flush(), 0) << lastErrorOf(m_collection);
        m_sink.clear();
        m_sentWhileAsking = false;
    }

    Scanner* m_scanner = nullptr;
    std::thread m_sending;
    bool m_sentWhileAsking = false;
};

// What comes before the sync command, whose reply is in its way.
struct Exchange {
    const char* name;
    int mode;  // the collection's mode before the exchange
    std::function<void(vxsim::MenuModel&)> rules;
    std::function<void(vxsim::DataFaults&)> faults;
    std::vector<std::string> patterns;  // beside the default ones
    std::function<void(TableTest&)> before;
    std::string command;                  // the sync command
    std::string ownReply;                 // the reply it must report; "": none, it times out
    std::vector<std::string> toCallback;  // the menu replies that reach the callback
    std::vector<std::string> records = {};  // the labels and images that reach it
    DWORD timeout = 10000;                  // the sync command's
};

void lateBeeper(vxsim::DataFaults& faults) { faults.lateAnswers["BEPLVL?"] = kLate; }
void asyncBeeper(TableTest& test) { test.async(menuFrame("BEPLVL?!")); }

// A scanner that sends its packets in pieces of 40 bytes, 30 ms apart (a
// pause it may make, shorter than the rest that ends a broken packet).
constexpr std::size_t kPiece = 40;
void pausedPackets(vxsim::DataFaults& faults)
{
    faults.splitEvery = kPiece;
    faults.pauseInside = std::chrono::milliseconds(30);
}

// A label printed with an answer's text on it, as a 2D code may be. Its
// packet holds the text 85 bytes in (the header, the record's 14 bytes,
// 64 of the label), inside a piece of pausedPackets, not at a piece's end.
const std::string kPrintedAnswer = std::string(64, 'p') + "REV_SW?6.6\x06!" + std::string(100, 'q');

void sendPrintedAnswer(TableTest& test)
{
    test.sendWhileAsking([](Scanner& scanner) { scanner.scan(kPrintedAnswer); });
}

// A label printed with an answer's text that ends a piece of pausedPackets
// (its "\x06!" the last byte before a pause). The text is all in the fourth
// piece, three pauses after the header: the command, written once the host
// has read the header, is written before it comes. On RS-232 the host sees
// the pause as a quiet line of about 30 ms, which a rest too short would
// take for the end of the label; over HID a read waits for the next report
// longer than the pause, so there the pause never shows as quiet at all,
// and the row shows the label whole.
std::string answerBeforeAPause()
{
    const std::string answer = "REV_SW?6.6\x06!";
    const std::size_t headerAndRecord = vxsim::MenuEngine().barcode("").size();
    return std::string(4 * kPiece - headerAndRecord - answer.size(), 'p') + answer + std::string(100, 'q');
}

void sendAnswerBeforeAPause(TableTest& test)
{
    test.sendWhileAsking([](Scanner& scanner) { scanner.scan(answerBeforeAPause()); });
}

// 40 KB of an image that holds an answer's text every thousand bytes.
std::string imageHoldingAnswers()
{
    std::string image;
    while (image.size() < 40000)
        image += std::string(988, 'i') + "REV_SW?6.6\x06!";
    return image;
}

// 32 KB of random bytes (the same every run) that hold a three-letter echo
// every 512 bytes; the answer endings in them come by chance.
std::string randomImageHoldingAnEcho()
{
    std::mt19937 random(20261213);
    std::string image(32768, '\0');
    for (char& byte : image)
        byte = static_cast<char>(random() & 0xFF);
    for (std::size_t at = 100; at + 3 <= image.size(); at += 512)
        image.replace(at, 3, "TRM");
    return image;
}

std::string imageRecord(const std::string& bytes) { return std::to_string(CData::kImage) + ":" + bytes; }

const Exchange kExchanges[] = {
    // Each of these was answered with another command's reply.
    {"aRefusedSetBehindAQueryOfTheSameSetting", 1,
     [](vxsim::MenuModel& menu) { answerWith(menu, "BEPLVL9", "", vxsim::kMenuNak); }, lateBeeper, {}, asyncBeeper,
     menuFrame("BEPLVL9!"), "BEPLVL9\x15!", {"BEPLVL2\x06!"}},
    {"aBatchHoldingTheCommand", 1, {},
     [](vxsim::DataFaults& faults) { faults.lateAnswers["REV_SW?;BEPLVL?"] = kLate; }, {},
     [](TableTest& test) { test.async(menuFrame("REV_SW?;BEPLVL?!")); },
     menuFrame("BEPLVL?!"), "BEPLVL2\x06!", {"REV_SW?1.0\x06;BEPLVL2\x06!"}},
    {"aReplyNamingTheCommandAfterItsOwnEcho", 1,
     [](vxsim::MenuModel& menu) {
         answerWith(menu, "P_INFO?", "REV_SW=1.0");
         answerWith(menu, "REV_SW?", "1.2");
     },
     [](vxsim::DataFaults& faults) { faults.lateAnswers["P_INFO?"] = kLate; }, {},
     [](TableTest& test) { test.async(menuFrame("P_INFO?!")); }, menuFrame("REV_SW?!"),
     "REV_SW?1.2\x06!", {"P_INFO?REV_SW=1.0\x06!"}},
    {"aSecondCopyOfAnAnsweredCommandsReply", 1, {},
     [](vxsim::DataFaults& faults) { faults.sentBefore["BEPLVL?"] = "REV_SW?1.0\x06!"; }, {},
     [](TableTest& test) { EXPECT_EQ(test.sync(menuFrame("REV_SW?!")), "REV_SW?1.0\x06!"); },
     menuFrame("BEPLVL?!"), "BEPLVL2\x06!", {"REV_SW?1.0\x06!"}},
    {"theLateReplyOfTheOldestOfTwentyCommands", 1, {},
     [](vxsim::DataFaults& faults) {
         faults.lateAnswers["BEPLVL?"] = kLate;
         faults.answersInstead["BEPLVL?"] = {"beplvl7\x06!", 1};
         for (int i = 10; i < 29; ++i)
             faults.answersInstead["SETT" + std::to_string(i) + "?"] = {};
     },
     {},
     [](TableTest& test) {
         asyncBeeper(test);
         for (int i = 10; i < 29; ++i)
             test.async(menuFrame("SETT" + std::to_string(i) + "?!"));
     },
     // A set whose own reply comes behind the oldest's, which the set would
     // take were the oldest forgotten (a reply's case does not matter).
     menuFrame("BEPLVL7!"), "BEPLVL7\x06!", {"beplvl7\x06!"}},
    {"aReplyToACommandNobodySent", 1, {},
     [](vxsim::DataFaults& faults) { faults.sentBefore["REV_SW?"] = "TRGMOD3\x06!"; }, {}, {}, menuFrame("REV_SW?!"),
     "REV_SW?1.0\x06!", {"TRGMOD3\x06!"}},
    {"aRawEnableBehindAnotherReply", 1, {},
     [](vxsim::DataFaults& faults) { faults.sentBefore["1"] = "REV_SW?1.0\x06!"; }, {"1\x06"}, {},
     "\x16" "1\r.", "1\x06", {"REV_SW?1.0\x06!"}},
    // In each of these an unanswered command cost another command's
    // exchange.
    {"aRawEnableBehindThreeUnansweredCommandsWithoutAnEcho", 1, {}, {}, {"1\x06"},
     [](TableTest& test) {
         for (int i = 0; i < 3; ++i)
             test.async("\x16T\r");
     },
     "\x16" "1\r.", "1\x06", {}},
    {"theDeviceTypeAfterARawDisableThatGaveUp", 1, {},
     [](vxsim::DataFaults& faults) { faults.answersInstead["0"] = {"", 1}; }, {"0\x06", "APP"},
     [](TableTest& test) { EXPECT_EQ(test.sync("\x16" "0\r.", 200, 2), ""); }, "\x16n,DEVICETYPE\r", "APP", {}},
    {"aCommandWhoseEchoBeginsWithTheEchoOfOneThatGaveUp", 1, {},
     [](vxsim::DataFaults& faults) { faults.answersInstead["REV?"] = {"", 1}; }, {},
     [](TableTest& test) {
         EXPECT_EQ(test.sync(menuFrame("REV?!"), 200, 2), "");
         EXPECT_EQ(test.sync(menuFrame("REV_SW?!")), "REV_SW?1.0\x06!");
     },
     menuFrame("REV_SW?!"), "REV_SW?1.0\x06!", {}},
    {"aCommandToOneDeviceBehindAHubAfterTheSameToAnotherGaveUp", 1, {},
     [](vxsim::DataFaults& faults) {
         faults.answersInstead[":01:REV_SW?"] = {"", 1};
         faults.answersInstead[":02:REV_SW?"] = {":02:REV_SW?1.0\x06!", 1};
     },
     {}, [](TableTest& test) { EXPECT_EQ(test.sync(menuFrame(":01:REV_SW?!"), 200, 2), ""); },
     menuFrame(":02:REV_SW?!"), ":02:REV_SW?1.0\x06!", {}},
    {"anotherDevicesReplyFirst", 1, {},
     [](vxsim::DataFaults& faults) {
         faults.answersInstead[":0A1B:REV_SW?"] = {":0C2D:REV_SW?9.9\x06!:0A1B:REV_SW?1.0\x06!", 1};
     },
     {}, {}, menuFrame(":0A1B:REV_SW?!"), ":0A1B:REV_SW?1.0\x06!", {":0C2D:REV_SW?9.9\x06!"}},
    {"aDeviceAnsweringBeforeAnotherThatWasAskedFirst", 1, {},
     [](vxsim::DataFaults& faults) {
         faults.answersInstead[":0C2D:REV_SW?"] = {"", 1};
         faults.answersInstead[":0A1B:REV_SW?"] = {":0A1B:REV_SW?1.0\x06!:0C2D:REV_SW?9.9\x06!", 1};
     },
     {}, [](TableTest& test) { test.async(menuFrame(":0C2D:REV_SW?!")); }, menuFrame(":0A1B:REV_SW?!"),
     ":0A1B:REV_SW?1.0\x06!", {":0C2D:REV_SW?9.9\x06!"}},
    // Behind a hub whose devices answer without their address, each took
    // another device's answer: devices are told apart by the order asked.
    {"aDeviceBehindAHubAnsweringAfterAnotherAskedFirst", 1, {},
     [](vxsim::DataFaults& faults) {
         faults.answersInstead[":0C2D:REV_SW?"] = {"", 1};
         faults.answersInstead[":0A1B:REV_SW?"] = {"REV_SW?9.9\x06!REV_SW?1.0\x06!", 1};
     },
     {}, [](TableTest& test) { test.async(menuFrame(":0C2D:REV_SW?!")); }, menuFrame(":0A1B:REV_SW?!"),
     "REV_SW?1.0\x06!", {"REV_SW?9.9\x06!"}},
    {"theLateAnswerOfADeviceBehindAHubWhoseAskGaveUp", 1, {},
     [](vxsim::DataFaults& faults) {
         faults.answersInstead[":01:REV_SW?"] = {"", 1};
         faults.answersInstead[":02:REV_SW?"] = {"REV_SW?7.7\x06!REV_SW?1.0\x06!", 1};
     },
     {}, [](TableTest& test) { EXPECT_EQ(test.sync(menuFrame(":01:REV_SW?!"), 200, 2), ""); },
     menuFrame(":02:REV_SW?!"), "REV_SW?1.0\x06!", {"REV_SW?7.7\x06!"}},
    {"aDeviceBehindAHubAskedAgainAfterTwoDevicesGaveUp", 1, {},
     [](vxsim::DataFaults& faults) {
         faults.answersInstead[":02:REV_SW?"] = {"", 1};
         faults.answersInstead[":01:REV_SW?"] = {"", 1};
     },
     {},
     [](TableTest& test) {
         EXPECT_EQ(test.sync(menuFrame(":02:REV_SW?!"), 200, 2), "");
         EXPECT_EQ(test.sync(menuFrame(":01:REV_SW?!"), 200, 2), "");
         test.insteadOfNextAsk(":02:REV_SW?", "REV_SW?7.7\x06!REV_SW?2.0\x06!");
     },
     menuFrame(":02:REV_SW?!"), "REV_SW?2.0\x06!", {"REV_SW?7.7\x06!"}},
    // A set its device never answered cost a later query of its setting,
    // whose answer reads as the set's.
    {"aQueryAfterASetOfItsSettingThatGaveUp", 1, {},
     [](vxsim::DataFaults& faults) {
         faults.answersInstead["BEPLVL3"] = {"", 1};
         faults.answersInstead["BEPLVL?"] = {"BEPLVL3\x06!", 1};
     },
     {}, [](TableTest& test) { EXPECT_EQ(test.sync(menuFrame("BEPLVL3!"), 200, 2), ""); }, menuFrame("BEPLVL?!"),
     "BEPLVL3\x06!", {}},
    {"aQueryAfterASetThatGaveUpAndItsAnsweredRetry", 1, {},
     [](vxsim::DataFaults& faults) {
         faults.answersInstead["BEPLVL3"] = {"", 1};
         faults.answersInstead["BEPLVL?"] = {"BEPLVL3\x06!", 1};
     },
     {},
     [](TableTest& test) {
         EXPECT_EQ(test.sync(menuFrame("BEPLVL3!"), 200, 2), "");
         EXPECT_EQ(test.sync(menuFrame("BEPLVL3!")), "BEPLVL3\x06!");
     },
     menuFrame("BEPLVL?!"), "BEPLVL3\x06!", {}},
    {"aQueryAfterAnAsyncSetItsDevicePassedOver", 1, {},
     [](vxsim::DataFaults& faults) {
         faults.answersInstead["BEPLVL9"] = {"", 1};
         faults.answersInstead["BEPLVL?"] = {"BEPLVL9\x06!", 1};
     },
     {},
     [](TableTest& test) {
         test.async(menuFrame("BEPLVL9!"));
         EXPECT_EQ(test.sync(menuFrame("REV_SW?!")), "REV_SW?1.0\x06!");
     },
     menuFrame("BEPLVL?!"), "BEPLVL9\x06!", {}},
    // These were answered right before.
    {"anAsyncAskThenASyncOfTheSameCommandAnsweredOnce", 1, {},
     [](vxsim::DataFaults& faults) { faults.answersInstead["BEPLVL?"] = {"", 1}; }, {}, asyncBeeper,
     menuFrame("BEPLVL?!"), "BEPLVL2\x06!", {}},
    {"anAsyncSetRefusedWhileAQueryOfItsSettingWaits", 1,
     [](vxsim::MenuModel& menu) { answerWith(menu, "BEPLVL9", "", vxsim::kMenuNak); },
     [](vxsim::DataFaults& faults) { faults.lateAnswers["BEPLVL9"] = kLate; }, {},
     [](TableTest& test) { test.async(menuFrame("BEPLVL9!")); }, menuFrame("BEPLVL?!"), "BEPLVL2\x06!",
     {"BEPLVL9\x15!"}},
    {"aSetThatGaveUpRefusedLateWhileAQueryOfItsSettingWaits", 1, {},
     [](vxsim::DataFaults& faults) { faults.answersInstead["BEPLVL9"] = {"", 1}; }, {},
     [](TableTest& test) {
         EXPECT_EQ(test.sync(menuFrame("BEPLVL9!"), 200, 2), "");
         test.insteadOfNextAsk("BEPLVL?", "BEPLVL9\x15!BEPLVL2\x06!");
     },
     menuFrame("BEPLVL?!"), "BEPLVL2\x06!", {"BEPLVL9\x15!"}},
    {"asyncThenSync", 1, {}, lateBeeper, {}, asyncBeeper, menuFrame("REV_SW?!"), "REV_SW?1.0\x06!",
     {"BEPLVL2\x06!"}},
    // The switch's header command waits too, with the owed reply in its way.
    {"asyncThenModeSwitchThenSync", 0, {}, lateBeeper, {},
     [](TableTest& test) {
         asyncBeeper(test);
         EXPECT_EQ(test.m_collection.switchProcessorState(1), 0);
     },
     menuFrame("REV_SW?!"), "REV_SW?1.0\x06!", {"BEPLVL2\x06!"}},
    {"asyncThenDeviceTypeWithoutEcho", 1, {}, lateBeeper, {"APP"}, asyncBeeper, "\x16n,DEVICETYPE\r", "APP",
     {"BEPLVL2\x06!"}},
    {"aRawEnable", 1, {}, {}, {"1\x06"}, {}, "\x16" "1\r.", "1\x06", {}},
    // A device behind a hub that never answers costs the next device's ask
    // of the same command, whose answer its stale ask takes, and no later
    // device's.
    {"aDeadDeviceBehindAHubCostsOneExchange", 1, {},
     [](vxsim::DataFaults& faults) {
         faults.answersInstead[":01:REV_SW?"] = {"", 1};
         for (const char* device : {"02", "03", "04", "05"})
             faults.answersInstead[std::string(":") + device + ":REV_SW?"]
                 = {"REV_SW?" + std::string(device) + ".0\x06!", 1};
     },
     {},
     [](TableTest& test) {
         EXPECT_EQ(test.sync(menuFrame(":01:REV_SW?!"), 200, 2), "");
         EXPECT_EQ(test.sync(menuFrame(":02:REV_SW?!"), 1000, 2), "");
         EXPECT_EQ(test.sync(menuFrame(":03:REV_SW?!")), "REV_SW?03.0\x06!");
         EXPECT_EQ(test.sync(menuFrame(":04:REV_SW?!")), "REV_SW?04.0\x06!");
     },
     menuFrame(":05:REV_SW?!"), "REV_SW?05.0\x06!", {"REV_SW?02.0\x06!"}},
    // A label or image still arriving when the command is written: its
    // text is its own, and the scanner answers after it.
    {"aLabelHoldingAnAnswerToACommandTheScannerDrops", 1, {},
     [](vxsim::DataFaults& faults) {
         pausedPackets(faults);
         faults.answersInstead["REV_SW?"] = {"", 1};
     },
     {}, sendPrintedAnswer, menuFrame("REV_SW?!"), "", {}, {kPrintedAnswer}, 1000},
    {"aLabelHoldingAnAnswerBeforeTheScannersAnswer", 1, {}, pausedPackets, {}, sendPrintedAnswer,
     menuFrame("REV_SW?!"), "REV_SW?1.0\x06!", {}, {kPrintedAnswer}},
    {"aLabelHoldingAnAnswerBeforeAHubDevicesAnswer", 1, {},
     [](vxsim::DataFaults& faults) {
         pausedPackets(faults);
         faults.answersInstead[":01:REV_SW?"] = {"REV_SW?1.0\x06!", 1};
     },
     {}, sendPrintedAnswer, menuFrame(":01:REV_SW?!"), "REV_SW?1.0\x06!", {}, {kPrintedAnswer}},
    // A pause right after an answer's text, shorter than a rest, does not
    // end the label there.
    {"aLabelPausingRightAfterAnAnswerToACommandTheScannerDrops", 1, {},
     [](vxsim::DataFaults& faults) {
         pausedPackets(faults);
         faults.answersInstead["REV_SW?"] = {"", 1};
     },
     {}, sendAnswerBeforeAPause, menuFrame("REV_SW?!"), "", {}, {answerBeforeAPause()}, 1000},
    {"aLabelPausingRightAfterAnAnswerBeforeTheScannersAnswer", 1, {}, pausedPackets, {}, sendAnswerBeforeAPause,
     menuFrame("REV_SW?!"), "REV_SW?1.0\x06!", {}, {answerBeforeAPause()}},
    {"anImageHoldingAnswersBeforeTheScannersAnswer", 1, {}, {}, {},
     [](TableTest& test) {
         test.sendWhileAsking([](Scanner& scanner) { scanner.sendImage(imageHoldingAnswers()); });
     },
     menuFrame("REV_SW?!"), "REV_SW?1.0\x06!", {}, {imageRecord(imageHoldingAnswers())}},
    {"aRandomImageBeforeTheAnswerToAThreeLetterCommand", 1, {},
     [](vxsim::DataFaults& faults) { faults.answersInstead["TRM?"] = {"TRM1\x06!", 1}; }, {},
     [](TableTest& test) {
         test.sendWhileAsking([](Scanner& scanner) { scanner.sendImage(randomImageHoldingAnEcho()); });
     },
     menuFrame("TRM?!"), "TRM1\x06!", {}, {imageRecord(randomImageHoldingAnEcho())}},
};

class SyncReply : public TableTest, public ::testing::WithParamInterface<std::tuple<Line, int>> {};
class SyncOnEveryLine : public SyncTest, public ::testing::WithParamInterface<Line> {};

// Input reports the HID layer's buffer dropped, full because the host's
// receive thread was kept from reading for 512 reports (the layer says so on
// the debugger output).
std::atomic<int> g_droppedReports{0};

// A packet on its way when the command is written may be ended by a rest
// of the line at the wrong place, or lose bytes, only when the machine kept
// the simulated scanner from sending for that long (it measures it), or
// kept the host from reading until the HID buffer overflowed; a case that
// meets either is run again, and says so.
TEST_P(SyncReply, ASyncCommandReportsItsOwnReplyAndNoOther)
{
    struct DroppedReports {
        DroppedReports()
            : previous(platform::setDebugOutputSink([](const std::string& text) {
                  if (text.find("the oldest report was dropped") != std::string::npos)
                      ++g_droppedReports;
              }))
        {
        }
        ~DroppedReports() { platform::setDebugOutputSink(previous); }
        platform::DebugOutputSink previous;
    } droppedReports;
    const Exchange& exchange = kExchanges[std::get<1>(GetParam())];
    Scanner scanner = plug(std::get<0>(GetParam()), exchange.mode, exchange.rules);
    m_scanner = &scanner;
    addPatterns(exchange.patterns);
    // The labels and images that reached the callback (a long one told by
    // its length and a hash of its bytes).
    const auto others = [this] {
        std::vector<std::string> records;
        for (const std::string& record : m_sink.snapshot())
            if (record.rfind(menuRecord(""), 0) != 0)
                records.push_back(record);
        return records;
    };
    const auto brief = [](std::vector<std::string> records) {
        for (std::string& record : records)
            if (record.size() > 200)
                record = record.substr(0, 20) + "... (" + std::to_string(record.size()) + " bytes, hash "
                    + std::to_string(std::hash<std::string>{}(record)) + ")";
        return records;
    };
    std::vector<std::string> menus;
    for (const std::string& reply : exchange.toCallback)
        menus.push_back(menuRecord(reply));
    const int expected = exchange.ownReply.empty() ? 2 : 0;
    for (int round = 1;; ++round) {
        vxsim::DataFaults faults;
        if (exchange.faults)
            exchange.faults(faults);
        scanner.setDataFaults(faults);
        scanner.startLatenessMeter();
        g_droppedReports = 0;
        if (exchange.before)
            exchange.before(*this);
        int result = -1;
        std::unique_ptr<CMenuData> reply(m_collection.sendMenuCmdSync(&result, exchange.command, exchange.timeout));
        const std::string got = replyText(reply.get());
        const std::string error = lastErrorOf(m_collection);
        finishSending();
        // Every record the case expects, each whole, once (what is missing
        // shows below).
        waitUntil([&] { return menuRecords().size() >= menus.size(); });
        waitUntil([&] { return others().size() >= exchange.records.size(); });
        const bool held = result == expected && got == exchange.ownReply && menuRecords() == menus
            && brief(others()) == brief(exchange.records);
        const auto lateMs = std::chrono::duration_cast<std::chrono::milliseconds>(scanner.longestLateness()).count();
        const int dropped = g_droppedReports.load();
        const bool rested = lateMs >= static_cast<long long>(CDataProcessor::kRestMs);
        if (!held && m_sentWhileAsking && round < 3 && (rested || dropped > 0)) {
            // Names only what was measured.
            std::vector<std::string> what;
            if (rested)
                what.push_back("the simulated scanner was kept from sending for " + std::to_string(lateMs)
                               + " ms (a rest of the line from " + std::to_string(CDataProcessor::kRestMs) + " ms)");
            if (dropped > 0)
                what.push_back("the HID buffer dropped " + std::to_string(dropped)
                               + " reports the host was kept from reading");
            noteExcused("round " + std::to_string(round) + " run again: while its packet was on its way, "
                        + what.front() + (what.size() > 1 ? " and " + what.back() : ""));
            startAfresh();
            continue;
        }
        EXPECT_EQ(result, expected) << error;
        EXPECT_EQ(got, exchange.ownReply);
        EXPECT_EQ(menuRecords(), menus);
        EXPECT_EQ(brief(others()), brief(exchange.records));
        break;
    }
}

// A command whose wait gave up is still owed its reply: when it comes while
// another command waits, it goes to the callback, and that command takes its
// own, which the scanner sends after it.
TEST_P(SyncOnEveryLine, TheLateReplyOfACommandThatGaveUpIsNotTheNextCommands)
{
    Scanner scanner = plug(GetParam(), 1);
    vxsim::DataFaults faults;
    faults.lateAnswers["BEPLVL?"] = std::chrono::milliseconds(900);
    faults.answersInstead["BEPLVL?"] = {"BEPLVL7\x06!", 1};
    scanner.setDataFaults(faults);
    EXPECT_EQ(sync(menuFrame("BEPLVL?!"), 200, 2), "");
    EXPECT_EQ(sync(menuFrame("REV_SW?!")), "REV_SW?1.0\x06!");
    expectAtTheCallback({"BEPLVL7\x06!"});
}

// A command the scanner dropped costs no later exchange: the same command
// asked again asks for the same answer and gets the scanner's reply at
// once; a reply of the dropped ask that comes after it reaches the
// callback, once.
TEST_P(SyncOnEveryLine, TheSameCommandAskedAgainAfterADroppedAskGetsItsReplyAtOnce)
{
    Scanner scanner = plug(GetParam(), 1);
    scanner.setDataFaults(insteadOfNext("BEPLVL?"));
    EXPECT_EQ(sync(menuFrame("BEPLVL?!"), 200, 2), "");
    // The reply to the ask, then a late one to the dropped ask.
    scanner.setDataFaults(insteadOfNext("BEPLVL?", "BEPLVL2\x06!BEPLVL7\x06!"));
    EXPECT_EQ(sync(menuFrame("BEPLVL?!")), "BEPLVL2\x06!");
    expectAtTheCallback({"BEPLVL7\x06!"});
    EXPECT_EQ(sync(menuFrame("BEPLVL?!")), "BEPLVL2\x06!");
    expectAtTheCallback({"BEPLVL7\x06!"});
}

// A scanner that ignores every other ask of a command: every ask it answers
// gets its reply.
TEST_P(SyncOnEveryLine, AScannerIgnoringEveryOtherAskAnswersEveryAskItAnswers)
{
    Scanner scanner = plug(GetParam(), 1);
    for (int round = 0; round < 3; ++round) {
        scanner.setDataFaults(insteadOfNext("BEPLVL?"));
        EXPECT_EQ(sync(menuFrame("BEPLVL?!"), 200, 2), "");
        scanner.setDataFaults({});
        EXPECT_EQ(sync(menuFrame("BEPLVL?!")), "BEPLVL2\x06!");
    }
    expectAtTheCallback({});
}

// A scanner silent through many asks of a command: once it answers again,
// every ask gets its reply.
TEST_P(SyncOnEveryLine, ASilenceThroughManyAsksCostsNoLaterExchange)
{
    Scanner scanner = plug(GetParam(), 1);
    vxsim::DataFaults silent;
    silent.silent = true;
    scanner.setDataFaults(silent);
    for (int ask = 0; ask < 3; ++ask)
        EXPECT_EQ(sync(menuFrame("BEPLVL?!"), 200, 2), "");
    scanner.setDataFaults({});
    EXPECT_EQ(sync(menuFrame("BEPLVL?!")), "BEPLVL2\x06!");
    EXPECT_EQ(sync(menuFrame("BEPLVL?!")), "BEPLVL2\x06!");
    expectAtTheCallback({});
}

// A command sent without waiting that the scanner never answers costs no
// later exchange: every ask of the same command after it gets its reply.
TEST_P(SyncOnEveryLine, ANeverAnsweredCommandCostsNoLaterExchange)
{
    Scanner scanner = plug(GetParam(), 1);
    scanner.setDataFaults(insteadOfNext("BEPLVL?"));
    async(menuFrame("BEPLVL?!"));
    for (int ask = 0; ask < 3; ++ask)
        EXPECT_EQ(sync(menuFrame("BEPLVL?!")), "BEPLVL2\x06!");
    expectAtTheCallback({});
}

// A label may hold a whole packet start and a barcode's name: it is split
// there (a header that announced too much looks just so), and what follows
// the split is scanned as the stream. A menu reply among its bytes is the
// label's own, printed on it: it goes to the callback, never to the command
// that waits, which takes the scanner's real answer.
TEST_P(SyncOnEveryLine, ALabelThatReadsLikeAReplyNeverAnswersACommand)
{
    Scanner scanner = plug(GetParam(), 1);
    const std::string forged = "REV_SW?6.6.6\x06!";
    const std::string label = std::string("X\x16\xFE\x0B\0\0\0\rMSGGET\0\0\0\0Z\0\0\0", 22) + forged;
    const std::string record = std::string("MSGGET0000eE0\0", 14) + label;
    const std::vector<unsigned char> packet = vxsim::MenuEngine::synPacket(record);
    vxsim::DataFaults faults;
    faults.sentBefore["REV_SW?"] = std::string(packet.begin(), packet.end());
    scanner.setDataFaults(faults);
    EXPECT_EQ(sync(menuFrame("REV_SW?!")), "REV_SW?1.0\x06!");
    EXPECT_TRUE(waitUntil([&] {
        const auto menus = menuRecords();
        return !menus.empty() && menus.back().find(forged) != std::string::npos;
    })) << ::testing::PrintToString(m_sink.snapshot());
    EXPECT_EQ(menuRecords().size(), 1u) << ::testing::PrintToString(menuRecords());
}

INSTANTIATE_TEST_SUITE_P(Lines, SyncReply, everyRowOnBothLines(kExchanges), lineAndRowName(kExchanges));
INSTANTIATE_TEST_SUITE_P(Lines, SyncOnEveryLine, ::testing::Values(kRs232At115200, kHidPos),
                         [](const ::testing::TestParamInfo<Line>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sync_reply_test
