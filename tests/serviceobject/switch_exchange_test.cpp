// The calls that switch the scanner on or off, against a simulated serial
// scanner that stops answering once it was enabled: putting DeviceEnabled,
// putting AutoDisable, DirectIO 18 (which sends DeviceEnabled again after
// its command) and the AutoDisable that a label sets off on the event-window
// thread. Each waits one CommandTimeOut, not one for the switch and another
// for switching the scanner back (nor, for AutoDisable, one for its command
// answered late and another for the disable after it), and DeviceEnabled
// then reads what the scanner does. And a switch completes only on its own
// answers: a disable's answers that come late never complete an enable.
#include "ScannerHost.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace switch_exchange_test {

using namespace sotest;

namespace {

// How long past its CommandTimeOut a call may take on a busy machine. A
// second wait of a whole CommandTimeOut (1 s at least here) lies beyond it.
constexpr long kSwitchMarginMs = 750;
// A late scanner takes the AutoDisable command (and answers it) half a
// CommandTimeOut after the put began: a disable that then waited a whole
// CommandTimeOut of its own would end beyond the margin above (at a
// CommandTimeOut of 3000 ms: 4500 against 3750), and a busy machine has the
// other half to carry the answer.
long lateAnswerAtMs(long commandTimeOutMs)
{
    return commandTimeOutMs / 2;
}

enum class SwitchCall {
    disable,              // DeviceEnabled put to false
    enable,               // DeviceEnabled put to true
    directIO,             // DirectIO 18, then the re-enable of flash type 5
    autoDisableProperty,  // AutoDisable put to 1 while disabled: its disable
    autoDisableOnLabel,   // a label read with AutoDisable 1: the window's disable
};

// How the scanner stops answering.
enum class Mute {
    silent,                  // it ignores every command
    silentAtSwitch,          // it answers menu commands until a disable comes, then nothing
    readingPaused,           // it takes the host's bytes only later, then does what they say
    lateThenSilentAtSwitch,  // it takes the host's bytes only at lateAnswerAtMs, then
                             // as silentAtSwitch
};

struct SwitchCase {
    const char* name;
    SwitchCall call;
    Mute mute;
    long timeoutMs;
};

void PrintTo(const SwitchCase& c, std::ostream* out)
{
    *out << c.name << " at " << c.timeoutMs << " ms";
}

class SwitchExchangeTest : public ScannerHostTest {
protected:
    void SetUp() override
    {
        plug(sotest::Wire::serial);
        ASSERT_EQ(open(), 0) << "OpenResult " << CScannerWrapper::ScannerGetOpenResult();
        ASSERT_EQ(CScannerWrapper::ScannerClaimDevice(kClaimTimeout), 0);
    }
    static long put(long index, long value) { return CScannerWrapper::ScannerSetPropertyNumber(index, value); }
    // DirectIO 19.
    static void commandTimeOut(long ms)
    {
        BSTR text = platform::bstrFromAnsi(std::to_string(ms));
        long count = 0;
        ASSERT_EQ(CScannerWrapper::ScannerDirectIO(19, &count, &text), 0);
        SysFreeString(text);
    }
    vxsim::VirtualSerialPort& scanner() { return *m_serial.back(); }
    void mute(Mute how)
    {
        vxsim::DataFaults faults;
        if (how == Mute::silent)
            faults.silent = true;
        else if (how == Mute::silentAtSwitch || how == Mute::lateThenSilentAtSwitch)
            faults.silentFrom = "0";
        setFaults(faults);
        if (how == Mute::readingPaused || how == Mute::lateThenSilentAtSwitch)
            scanner().setReadingPaused(true);
    }
    void unmute()
    {
        setFaults({});
        scanner().setReadingPaused(false);
    }
    // Whether the scanner reads labels now. An answered command first: what
    // the host sent before has reached the scanner. It is a query no row
    // sends, so that the late answer to a row's command never passes for
    // its own. A label read then is queued (data events off) before the
    // answer to a second command arrives exactly when the scanner sends
    // labels.
    bool scannerReadsLabels()
    {
        std::string reply;
        EXPECT_EQ(mgr().SendCmdToDevice("C39ENA?.", &reply, 20000, 0), 0);
        const long queued = number(12);
        scan("PROBE");
        EXPECT_EQ(mgr().SendCmdToDevice("C39ENA?.", &reply, 20000, 0), 0);
        return number(12) > queued;
    }
    bool exchangePending(const char* sequence) { return mgr().Queue()->GetPendingRequest() == sequence; }
};

class SwitchTimeOut : public SwitchExchangeTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchTimeOut, AnswersWithinOneCommandTimeOutAndDeviceEnabledReadsWhatTheScannerDoes)
{
    const SwitchCase& c = GetParam();
    ASSERT_TRUE(mgr().Common().m_pDeviceInfo);
    ASSERT_EQ(mgr().Common().m_pDeviceInfo->m_nFlashType, 5);  // DirectIO 18 enables it again
    ASSERT_EQ(put(3, 1), 0);
    if (c.call == SwitchCall::enable || c.call == SwitchCall::autoDisableProperty) {
        ASSERT_EQ(put(3, 0), 0);
    }
    if (c.call == SwitchCall::autoDisableOnLabel) {
        ASSERT_EQ(put(10, 1), 0);
    }
    commandTimeOut(c.timeoutMs);
    const long enabled = number(3);
    mute(c.mute);

    const auto start = std::chrono::steady_clock::now();
    // The late scanner: once the command waits for its answer, the scanner
    // takes it half a CommandTimeOut after the put began. That pause is the
    // scanner's lateness the row is about, not a wait for a thread.
    std::atomic<bool> commandWaited{false};
    std::thread late;
    if (c.mute == Mute::lateThenSilentAtSwitch) {
        late = std::thread([&] {
            commandWaited = vxtest::waitUntil([&] { return exchangePending("OPSADM1"); });
            std::this_thread::sleep_until(start + std::chrono::milliseconds(lateAnswerAtMs(c.timeoutMs)));
            scanner().setReadingPaused(false);
        });
    }
    switch (c.call) {
    case SwitchCall::disable:
        EXPECT_EQ(put(3, 0), 112);
        break;
    case SwitchCall::enable:
        EXPECT_EQ(put(3, 1), 112);
        break;
    case SwitchCall::directIO: {
        BSTR text = platform::bstrFromAnsi("BEPLVL?");
        long count = 64;
        EXPECT_EQ(CScannerWrapper::ScannerDirectIO(18, &count, &text), 112);
        SysFreeString(text);
        break;
    }
    case SwitchCall::autoDisableProperty:
        EXPECT_EQ(put(10, 1), 112);
        break;
    case SwitchCall::autoDisableOnLabel:
        // The window's thread fires a status update posted behind its
        // disable once it is done with that disable.
        scan("AUTO");
        ASSERT_TRUE(vxtest::waitUntil([&] { return exchangePending(CScannerMgr::kDisableSequence); }));
        mgr().Queue()->ProcessSUE(2100);
        ASSERT_TRUE(events.waitFor("S:2100"));
        break;
    }
    if (late.joinable()) {
        late.join();
        EXPECT_TRUE(commandWaited.load());
    }
    const long took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("[ measured ] %s at CommandTimeOut %ld ms: %ld ms\n", c.name, c.timeoutMs, took);
    if (c.call != SwitchCall::autoDisableOnLabel) {
        EXPECT_EQ(number(6), 112);
    }
    EXPECT_GE(took, c.timeoutMs - 100);
    EXPECT_LE(took, c.timeoutMs + kSwitchMarginMs);
    EXPECT_EQ(number(3), enabled);
    if (c.mute == Mute::lateThenSilentAtSwitch) {
        // The scanner took the command and its answer came in time: the
        // put's 112 is the disable's.
        EXPECT_EQ(number(10), 1) << "the answer to the AutoDisable command came too late for the case";
    }

    unmute();
    EXPECT_EQ(scannerReadsLabels(), enabled != 0);
}

std::vector<SwitchCase> switchCases()
{
    const SwitchCase rows[] = {
        {"DisableSilent", SwitchCall::disable, Mute::silent, 0},
        {"DisableReadingPaused", SwitchCall::disable, Mute::readingPaused, 0},
        {"EnableSilent", SwitchCall::enable, Mute::silent, 0},
        {"EnableReadingPaused", SwitchCall::enable, Mute::readingPaused, 0},
        {"DirectIO18Silent", SwitchCall::directIO, Mute::silent, 0},
        {"DirectIO18ReadingPaused", SwitchCall::directIO, Mute::readingPaused, 0},
        {"AutoDisablePutSilentAtSwitch", SwitchCall::autoDisableProperty, Mute::silentAtSwitch, 0},
        {"AutoDisablePutAnsweredLateThenSilentAtSwitch", SwitchCall::autoDisableProperty,
         Mute::lateThenSilentAtSwitch, 0},
        {"AutoDisableOnALabelSilent", SwitchCall::autoDisableOnLabel, Mute::silent, 0},
        {"AutoDisableOnALabelReadingPaused", SwitchCall::autoDisableOnLabel, Mute::readingPaused, 0},
    };
    std::vector<SwitchCase> cases;
    for (long timeoutMs : {1000L, 3000L})
        for (SwitchCase row : rows) {
            row.timeoutMs = timeoutMs;
            cases.push_back(row);
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Calls, SwitchTimeOut, ::testing::ValuesIn(switchCases()),
                         [](const ::testing::TestParamInfo<SwitchCase>& info) {
                             return std::string(info.param.name) + "_" + std::to_string(info.param.timeoutMs) + "ms";
                         });

// The scanner takes a disable only later, and its answers arrive while an
// enable waits for its own, which never come (the scanner ignores the
// enable): the enable fails and DeviceEnabled stays false, as the scanner
// is.
using LateSwitchAnswers = SwitchExchangeTest;

TEST_F(LateSwitchAnswers, ADisablesAnswersDoNotCompleteAnEnable)
{
    ASSERT_EQ(number(3), 0);
    commandTimeOut(1000);
    scanner().setReadingPaused(true);
    EXPECT_EQ(put(3, 0), 112);
    EXPECT_EQ(number(3), 0);

    vxsim::DataFaults ignoresEnable;
    ignoresEnable.silentFrom = "1";
    setFaults(ignoresEnable);
    commandTimeOut(3000);
    std::atomic<long> result{-1};
    std::thread host([&] { result = put(3, 1); });
    ASSERT_TRUE(vxtest::waitUntil([&] { return exchangePending(CScannerMgr::kEnableSequence); }));
    scanner().setReadingPaused(false);
    // The disable's answers reach the enable's exchange.
    const std::string answer{'0', 0x06};
    EXPECT_TRUE(vxtest::waitUntil([&] {
        return mgr().Queue()->GetLastResponse() == answer + answer || result.load() != -1;
    }));
    EXPECT_EQ(result.load(), -1) << "the enable ended before the disable's answers came";
    host.join();
    EXPECT_EQ(result.load(), 112);
    EXPECT_EQ(number(3), 0);
    unmute();
    EXPECT_FALSE(scannerReadsLabels());
}

}  // namespace
}  // namespace switch_exchange_test
