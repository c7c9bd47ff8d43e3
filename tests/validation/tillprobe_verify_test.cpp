// Verify on the scripted scanner control through the real site and
// wrapper: the calls in order, the countdown on a driven timer, labels,
// failures ending in a row of the state table, and the control's events.
#include "ProbeStrings.h"
#include "ProbeTestSupport.h"
#include "TestSupport.h"

#include <filesystem>
#include <fstream>
#include <regex>

namespace tillprobe_verify_test {

using namespace vxtest;

namespace {

// Checks the verify flow of the probe dialog against a scripted scanner control, reading three
// things after each step: the calls the control recorded, the dialog's view model and the row of
// its state table. The fixture's tick calls the timer handler with the countdown timer's id, so
// time moves only when a test asks. Its progress and error return "(hidden)" when the model marks
// that line unshown, so one comparison covers both text and visibility. kCloseCalls is the order
// the tests expect whenever a reading device is closed.
const std::vector<std::string> kCloseCalls = {"put DataEventEnabled=0", "put DeviceEnabled=0", "put DecodeData=0",
                                              "ReleaseDevice()", "Close()"};

// Checks membership only, ignoring position, for tests that care whether a call happened but not
// where.
bool contains(const std::vector<std::string>& calls, const std::string& call)
{
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

class VerifyTest : public ProbeTest {
protected:
    void tick() { dlg().OnTimmer(probe::kCountdownTimer); }
    std::string progress() const { return m_dlg->Model().progressShown ? m_dlg->Model().progressText : "(hidden)"; }
    std::string error() const { return m_dlg->Model().errorShown ? m_dlg->Model().errorText : "(hidden)"; }
};

}  // namespace

TEST_F(VerifyTest, OpensClaimsEnablesThenCountsDownAndClosesOnTheFourthTick)
{
    addEntry("Lane", "20000");
    // With a count of 3, ticks one to three show 3, 2 and 1 seconds, and the fourth finds the
    // count spent and closes.
    countdownFrom(3);
    start();
    verify("Lane");
    // Open, then a claim with the entry's timeout, then the three enables, each property write
    // followed by a read of ResultCode.
    EXPECT_EQ(calls(), (std::vector<std::string>{"Open(Lane)", "ClaimDevice(20000)", "put DeviceEnabled=1",
                                                 "get ResultCode", "put DataEventEnabled=1", "get ResultCode",
                                                 "put DecodeData=1", "get ResultCode"}));
    EXPECT_EQ(progress(), "Device opened successfully");
    EXPECT_EQ(error(), "(hidden)");
    EXPECT_EQ(model().output, probe::T(probe::kOutputPrompt));
    EXPECT_EQ(model().focus, probe::IDC_BTN_ADVANCED);
    EXPECT_EQ(host.period, 1000u);
    EXPECT_EQ(row(), "reading");

    // Cleared so the loop can show that ticks which only count down make no control calls.
    control.ClearCalls();
    for (const char* shown : {"Read data with in 3 seconds", "Read data with in 2 seconds",
                              "Read data with in 1 seconds"}) {
        tick();
        EXPECT_EQ(progress(), shown);
        EXPECT_EQ(row(), "reading");
    }
    EXPECT_TRUE(calls().empty());
    tick();
    // The fourth tick runs the whole close sequence and puts the row back to "device chosen",
    // where verify is offered again.
    EXPECT_EQ(calls(), kCloseCalls);
    EXPECT_EQ(progress(), "Device closed successfully");
    EXPECT_EQ(row(), "device chosen");

    // And again.
    control.ClearCalls();
    // A second press opens the same device again, so a finished countdown leaves the dialog ready
    // for another run.
    dlg().OnCommand(probe::IDC_BTN_VERIFY);
    EXPECT_EQ(calls().at(0), "Open(Lane)");
    EXPECT_EQ(row(), "reading");
}

TEST_F(VerifyTest, ALabelRestartsTheCountAndReArmsDataEvents)
{
    addEntry("Lane");
    countdownFrom(3);
    start();
    verify("Lane");
    tick();
    tick();
    tick();
    // Three ticks bring a count of 3 to its last second, so a label arriving now shows whether it
    // restarts the count or lets the next tick close.
    ASSERT_EQ(progress(), "Read data with in 1 seconds");
    control.ClearCalls();
    control.SetText("ScanDataLabel", "A\r\nB");
    control.FireDataEvent(0);
    // A label costs exactly two calls: reading ScanDataLabel and writing DataEventEnabled=1 so
    // that the next label can be delivered.
    EXPECT_EQ(calls(), (std::vector<std::string>{"get ScanDataLabel", "put DataEventEnabled=1"}));
    EXPECT_EQ(control.Number("DataEventEnabled"), 1);
    EXPECT_EQ(model().output, "A[CR][LF]\nB");
    tick();
    // Without the restart this tick would have closed the device; instead it shows the full 3
    // seconds again.
    EXPECT_EQ(progress(), "Read data with in 3 seconds");
    EXPECT_EQ(row(), "reading");
}

TEST_F(VerifyTest, LabelsShowTheirControlCharactersSpelledOut)
{
    // Tab passes through unchanged while other control bytes get bracketed names, 0x10 as [DLF].
    // The NUL case is built with std::string(1, '\0') because a literal would end at that byte.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"A\r\nB", "A[CR][LF]\nB"},
        {"\n", "[LF]"},
        {"\rx\n", "[CR]x[LF]\n"},
        {"a\tb", "a\tb"},
        {"\x10", "[DLF]"},
        {std::string(1, '\0') + "Z", "[NUL]Z"},
        {"\x1F\x02", "[US][STX]"},
        // The label's ISO-8859-1 byte, shown as its character.
        {"Caf\xE9", "Caf\xC3\xA9"},
    };
    // All labels arrive during one verify, and each expects the output replaced by the latest
    // label, not appended to.
    addEntry("Lane");
    start();
    verify("Lane");
    for (const auto& [label, shown] : cases) {
        control.SetText("ScanDataLabel", label);
        control.FireDataEvent(0);
        EXPECT_EQ(model().output, shown);
    }
}

TEST_F(VerifyTest, EachFailureShowsItsWordAndEndsInARowOfTheStateTable)
{
    // script prepares the fresh control before the run; withResultsFile decides whether result
    // codes show as words from resultsProperty.ini or as bare numbers.
    struct Case {
        const char* name;
        std::function<void(FakeScannerControl&)> script;
        bool withResultsFile;
        std::string error;
        std::string row;
        bool closed;  // the device was closed again
    };
    // Open returning 109 shows OPOS_E_NOEXIST with the results file and "109" without it. A
    // refused Open stays at "open failed" with no Close(), a thrown Open returns to "device
    // chosen", and every later failure closes.
    const std::vector<Case> cases = {
        {"Open refused", [](FakeScannerControl& c) { c.SetNumber("Open", 109); }, true, "OPOS_E_NOEXIST",
         "open failed", false},
        {"Open refused, no results file", [](FakeScannerControl& c) { c.SetNumber("Open", 109); }, false, "109",
         "open failed", false},
        {"Open throws", [](FakeScannerControl& c) { c.Fail("Open", "gone"); }, true,
         "An exception has occured in service object", "device chosen", false},
        {"claim refused", [](FakeScannerControl& c) { c.SetNumber("ClaimDevice", 112); }, true, "OPOS_E_TIMEOUT",
         "device chosen", true},
        {"claim refused, no results file", [](FakeScannerControl& c) { c.SetNumber("ClaimDevice", 112); }, false,
         "112", "device chosen", true},
        {"claim throws", [](FakeScannerControl& c) { c.Fail("ClaimDevice", "gone"); }, true,
         "An exception has occured in application", "device chosen", true},
        {"DeviceEnabled refused", [](FakeScannerControl& c) { c.RefusePut("DeviceEnabled", 106); }, true,
         "OPOS_E_ILLEGAL", "device chosen", true},
        {"DecodeData refused", [](FakeScannerControl& c) { c.RefusePut("DecodeData", 105); }, true,
         "OPOS_E_DISABLED", "device chosen", true},
        {"DataEventEnabled throws", [](FakeScannerControl& c) { c.Fail("put DataEventEnabled", "gone"); }, true,
         "An exception has occured in service object", "device chosen", true},
    };
    addEntry("Lane");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copied in again each round because the previous case may have removed it.
        std::filesystem::copy_file(programDirectory() + "/resultsProperty.ini", "resultsProperty.ini",
                                   std::filesystem::copy_options::overwrite_existing);
        if (!c.withResultsFile)
            std::filesystem::remove("resultsProperty.ini");
        // A new control per case keeps scripted failures and recorded calls from carrying over;
        // the wrapper is rebound to the site's dispatch.
        FakeScannerControl fresh;
        site.Attach(&fresh);
        scanner.Attach(site.Dispatch());
        c.script(fresh);
        start();
        choose("Lane");
        dlg().OnCommand(probe::IDC_BTN_VERIFY);
        EXPECT_EQ(error(), c.error);
        EXPECT_EQ(row(), c.row);
        EXPECT_TRUE(model().devicesEnabled);
        const std::vector<std::string> made = fresh.Calls();
        // Close() appears exactly in the cases marked closed, and then it is the last call made.
        EXPECT_EQ(contains(made, "Close()"), c.closed);
        if (c.closed) {
            EXPECT_EQ(made.back(), "Close()");
        }
        // A failed write also lets go of the claim.
        if (c.closed && contains(made, "put DeviceEnabled=1")) {
            EXPECT_TRUE(contains(made, "ReleaseDevice()"));
        }
        EXPECT_FALSE(host.timerOn);
        // The dialog is dropped and the site detached before fresh leaves scope, so nothing keeps
        // pointing at a destroyed control.
        m_dlg.reset();
        site.Attach(nullptr);
    }
}

TEST_F(VerifyTest, ACloseThatThrowsStillReleasesClosesAndLeavesVerifyReady)
{
    addEntry("Lane");
    start();
    verify("Lane");
    control.Fail("put DataEventEnabled", "gone");
    control.ClearCalls();
    dlg().OnAbout();
    EXPECT_EQ(host.abouts, 1);
    // All five close calls are still made even though the first throws, and the About box still
    // opens.
    EXPECT_EQ(calls(), kCloseCalls);
    EXPECT_EQ(error(), "An exception has occured in service object");
    EXPECT_EQ(row(), "device chosen");
}

TEST_F(VerifyTest, LeavingTheDeviceClosesItAndLeavesVerifyReady)
{
    addEntry("Lane");
    start();
    // About, Exit and Advanced each leave the reading state through the same close sequence;
    // verify runs before each so every command starts from reading.
    for (const int command : {probe::ID_HELP_ABOUT, probe::ID_FILE_EXIT, probe::IDC_BTN_ADVANCED}) {
        SCOPED_TRACE(command);
        verify("Lane");
        ASSERT_EQ(row(), "reading");
        control.ClearCalls();
        host.messages.clear();
        dlg().OnCommand(command);
        EXPECT_EQ(calls(), kCloseCalls);
        EXPECT_EQ(row(), "device chosen");
    }
    // messages is cleared every round, so the one left belongs to the last command, Advanced; two
    // commands end the dialog, each with 0.
    EXPECT_EQ(host.abouts, 1);
    EXPECT_EQ(host.ended, (std::vector<int>{0, 0}));
    EXPECT_EQ(host.closedTitles, (std::vector<std::string>{"TillProbe"}));
    EXPECT_EQ(host.messages, (std::vector<std::string>{"Currently opened device will be closed automatically"}));
    EXPECT_EQ(host.switches, 1);
}

TEST_F(VerifyTest, ErrorEventHandsTheResponseToTheControlAndLogsItInWords)
{
    switchLogOn();
    addEntry("Lane");
    start();
    verify("Lane");
    const BasicViewModel before = model();
    // The host's handler plays the error dialog; its return value is what FireErrorEvent hands
    // back to the control.
    host.onErrorEvent = [](LONG) { return 11; };
    EXPECT_EQ(control.FireErrorEvent(111, 0, 2, 12), 11);
    EXPECT_EQ(host.loci, (std::vector<LONG>{2}));
    const std::string log = logText();
    // The " +" in each pattern lets any run of spaces separate the log's columns; each number
    // appears as its word from the results file.
    for (const char* line : {"OnErrorEventScanner +ResultCode +OPOS_E_FAILURE",
                             "OnErrorEventScanner +ResultCodeExtended +OPOS_SUCCESS",
                             "OnErrorEventScanner +ErrorLocus +OPOS_EL_INPUT",
                             "OnErrorEventScanner +ErrorResponse +OPOS_ER_RETRY"})
        EXPECT_TRUE(std::regex_search(log, std::regex(line))) << line << "\n" << log;
    EXPECT_EQ(model(), before);

    // Values the file lacks are logged as numbers.
    host.onErrorEvent = [](LONG) { return 99; };
    // 5000, 7 and 9 have no words in the file and are logged as numbers; the response logged is
    // 99, the host's answer, not the 12 the event carried.
    EXPECT_EQ(control.FireErrorEvent(5000, 7, 9, 12), 99);
    for (const char* line : {"ResultCode +5000", "ResultCodeExtended +7", "ErrorLocus +9", "ErrorResponse +99"})
        EXPECT_TRUE(std::regex_search(logText(), std::regex(line))) << line;
}

TEST_F(VerifyTest, AStatusUpdateIsLoggedAndChangesNothingOnScreen)
{
    switchLogOn();
    addEntry("Lane");
    start();
    verify("Lane");
    dlg().OnTimmer(probe::kCountdownTimer);
    const BasicViewModel before = model();
    control.ClearCalls();
    // Status 2002 makes no control calls and leaves the model as it was; only the log records it.
    control.FireStatusUpdateEvent(2002);
    EXPECT_EQ(model(), before);
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(std::regex_search(logText(), std::regex("OnStatusUpdateEventScanner +Scanner Status +OPOS_SUE_POWER_OFF")))
        << logText();
}

TEST_F(VerifyTest, ACountEndingInsideTheErrorDialogClosesOnlyAfterTheEventReturned)
{
    addEntry("Lane");
    countdownFrom(1);
    start();
    verify("Lane");
    control.ClearCalls();
    // Starts true so the test fails if the handler never ran.
    bool closedInside = true;
    // With a count of 1 the first tick shows 1 second and the second spends the count while the
    // event is still being handled.
    host.onErrorEvent = [&](LONG) {
        // The dialog's modal loop serves the countdown's ticks.
        tick();
        EXPECT_EQ(progress(), "Read data with in 1 seconds");
        tick();
        closedInside = contains(control.Calls(), "Close()");
        return 13;
    };
    EXPECT_EQ(control.FireErrorEvent(111, 0, 2, 12), 13);
    // The close was held back until FireErrorEvent returned, then ran in full.
    EXPECT_FALSE(closedInside);
    EXPECT_EQ(calls(), kCloseCalls);
    EXPECT_EQ(progress(), "Device closed successfully");
    EXPECT_EQ(row(), "device chosen");
    // No further tick closes it again.
    control.ClearCalls();
    // The spent count does not close a second time.
    tick();
    EXPECT_TRUE(calls().empty());
}

}  // namespace tillprobe_verify_test
