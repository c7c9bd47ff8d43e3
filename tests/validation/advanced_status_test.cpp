// The Advanced View's StatusUpdateEvent sink on the scripted scanner
// control: statuses shown by name or as a percentage, the settings kept at
// a power loss and written back after the power returns (close, the wait,
// open, claim, seven writes), each way that stops early, and the firmware
// Apply button freed at the end of an update.
#include "AdvancedEndToEnd.h"
#include "AdvancedTestSupport.h"

#include <algorithm>
#include <string>
#include <vector>

namespace advanced_status_test {

using namespace vxtest;
using namespace adv;

namespace {

// The prefix each StatusUpdateEvent entry starts with in the log; expectations compare whole
// entries as this prefix plus the status text, such as "50%" or "OPOS_SUE_POWER_ONLINE".
const std::string kStatusLine = "StatusUpdateEvent     :   ";

// The newest entry's first line.
std::string topLine(const std::string& output)
{
    // Entries are split by CRLF and the newest stands first (see the two-status expectation
    // below), so cutting at the first "\r\n" keeps only the latest entry's first line; with no
    // CRLF, find gives npos and substr returns the whole output.
    return output.substr(0, output.find("\r\n"));
}

// Fixture for the status handler on a started view: SetUp runs the base setup before start(), so
// the dialog and the scripted control exist before any test calls a handler.
class StatusTest : public AdvancedTest {
protected:
    void SetUp() override
    {
        AdvancedTest::SetUp();
        start();
    }
    // "Lane 1" open and claimed as the view records it, the device running
    // with settings that differ from every default.
    void claimWithSettings()
    {
        // The device is put in state 2, which the firmware cases below treat as idle, and the
        // view's own fields are filled as a successful open and claim leave them, so the handler
        // sees a claimed "Lane 1".
        control.SetNumber("State", 2);
        dlg().m_strDeviceName = "Lane 1";
        dlg().m_nScannerOpenResult = 0;
        dlg().m_nClaimResult = 0;
        // A disabled device list and a running data-count timer are what a claim leaves behind;
        // the failure cases later check that the timer is stopped and the list freed again.
        at(IDC_COMBO_DEVICENAME).enabled = false;
        host.SetTimer(kDataCountTimer, 10);
        // Every value here differs from the 0 that powerCycle writes back, so a resynchronisation
        // that restored nothing, or restored a default, would break the expected seven writes.
        control.SetNumber("FreezeEvents", 1);
        control.SetNumber("AutoDisable", 1);
        control.SetNumber("BinaryConversion", 2);
        control.SetNumber("PowerNotify", 1);
        control.SetNumber("DecodeData", 1);
        dlg().m_bDataEventEnabled = 1;
    }
    // The device as it comes back after the power returned: all defaults.
    void powerCycle()
    {
        // The 2004 status is delivered while the settings still hold, so the view can keep them;
        // only after that are they zeroed, as a device that lost power would report them.
        dlg().OnStatusUpdateEventScanner(2004);
        for (const char* name : {"FreezeEvents", "AutoDisable", "BinaryConversion", "PowerNotify", "DecodeData"})
            control.SetNumber(name, 0);
        // Clearing the recorded calls and the log leaves each test seeing only what the following
        // 2001 status causes.
        control.ClearCalls();
        dlg().OnBtnClearlog();
    }
    // The calls that change the device: methods and property writes.
    std::vector<std::string> changes() const
    {
        // rfind with position 0 tests only the prefix, so every "get ..." read made while
        // refreshing the displays is dropped and only method calls and "put" writes remain, in the
        // order they were made.
        std::vector<std::string> found;
        for (const std::string& call : control.Calls())
            if (call.rfind("get ", 0) != 0)
                found.push_back(call);
        return found;
    }
    // The seven kept settings in the order the view must write them after ClaimDevice. Tests that
    // stop early take a prefix: a refused FreezeEvents is the fourth write, so begin()+4 keeps
    // PowerNotify, DeviceEnabled, DataEventEnabled and the refused FreezeEvents itself.
    static std::vector<std::string> allWrites()
    {
        return {"put PowerNotify=1",  "put DeviceEnabled=1", "put DataEventEnabled=1", "put FreezeEvents=1",
                "put AutoDisable=1",  "put DecodeData=1",    "put BinaryConversion=2"};
    }
};

}  // namespace

TEST_F(StatusTest, AStatusWithoutANameIsShownAsAPercentageAndDoesNothingElse)
{
    dlg().OnBtnClearlog();
    at(IDC_BTN_APPLY).enabled = false;
    at(IDC_COMBO_METHOD).selection = kUpdateFirmware;
    control.SetNumber("State", 2);
    control.ClearCalls();
    // 50 has no name, so it is logged as "50%"; although UpdateFW is chosen and the state is 2,
    // Apply stays off, no device call is made and no question is asked, unlike the named 2002 in
    // the firmware cases.
    dlg().OnStatusUpdateEventScanner(50);
    EXPECT_EQ(model().output, kStatusLine + "50%");
    EXPECT_TRUE(control.Calls().empty());
    EXPECT_FALSE(at(IDC_BTN_APPLY).enabled);
    EXPECT_TRUE(host.questions.empty());

    // The second status goes above the first, with an empty line between the two entries.
    dlg().OnStatusUpdateEventScanner(51);
    EXPECT_EQ(model().output, kStatusLine + "51%\r\n\r\n" + kStatusLine + "50%");
}

TEST_F(StatusTest, PowerReturnWithYesReopensAfterTheWaitAndWritesTheKeptSettingsInOrder)
{
    claimWithSettings();
    powerCycle();
    // Open must not come before the wait has passed.
    std::vector<std::string> callsAtWait;
    // onWait runs when the view starts its wait; taking changes() at that moment proves Close()
    // alone came before it, so Open waits the full 9000.
    host.onWait = [&](UINT) { callsAtWait = changes(); };

    dlg().OnStatusUpdateEventScanner(2001);

    EXPECT_EQ(host.questions, std::vector<std::string>{"Do you want to synchronize all the device properties?"});
    EXPECT_EQ(host.waits, std::vector<UINT>{9000});
    EXPECT_EQ(callsAtWait, std::vector<std::string>{"Close()"});
    std::vector<std::string> expected = {"Close()", "Open(Lane 1)", "ClaimDevice(-1)"};
    const auto writes = allWrites();
    expected.insert(expected.end(), writes.begin(), writes.end());
    // Full order: Close, Open with the recorded device name, ClaimDevice with -1, then the seven
    // kept settings.
    EXPECT_EQ(changes(), expected);
    ASSERT_TRUE(host.TimerOn(kDataCountTimer));
    EXPECT_EQ(host.timers[kDataCountTimer], 1u);
    // The status is checked as the newest entry only, whatever the writes logged below it.
    EXPECT_EQ(topLine(model().output), kStatusLine + "OPOS_SUE_POWER_ONLINE");
    EXPECT_EQ(at(IDC_STATIC_STATUS).text, "");
}

TEST_F(StatusTest, PowerReturnWithNoOnlyRefreshesTheDisplays)
{
    claimWithSettings();
    powerCycle();
    // Answering No to the question leaves the device as it came back; the scan data is scripted so
    // the refreshed displays can be checked.
    host.answerYes = false;
    control.SetText("ScanData", "]E0A1");
    control.SetText("ScanDataLabel", "A1");
    control.SetNumber("ScanDataType", 104);
    dlg().OnStatusUpdateEventScanner(2001);
    EXPECT_TRUE(changes().empty());
    EXPECT_TRUE(host.waits.empty());
    EXPECT_EQ(model().output, kStatusLine + "OPOS_SUE_POWER_ONLINE");
    EXPECT_EQ(at(IDC_EDIT_SCANDATA).text, "]E0A1");
    EXPECT_EQ(at(IDC_EDIT_SCANDATALABEL).text, "A1");
    // ScanDataType 104 is shown by its name rather than as a number.
    EXPECT_EQ(at(IDC_EDIT_SCANDATATYPE).text, "SCAN_SDT_EAN13");
    const auto calls = control.Calls();
    // Each of the seven properties must be read at least once; the order of the reads is not
    // checked.
    for (const char* read : {"get DeviceEnabled", "get DataEventEnabled", "get AutoDisable", "get FreezeEvents",
                             "get PowerNotify", "get BinaryConversion", "get DecodeData"})
        EXPECT_NE(std::find(calls.begin(), calls.end(), read), calls.end()) << read;
}

TEST_F(StatusTest, AWriteTheDeviceRefusesEndsTheResynchronisationThere)
{
    claimWithSettings();
    powerCycle();
    // The put of FreezeEvents fails with 106, which the log reports as OPOS_E_ILLEGAL below.
    control.RefusePut("FreezeEvents", 106);
    dlg().OnStatusUpdateEventScanner(2001);
    const auto writes = allWrites();
    std::vector<std::string> expected = {"Close()", "Open(Lane 1)", "ClaimDevice(-1)"};
    expected.insert(expected.end(), writes.begin(), writes.begin() + 4);
    EXPECT_EQ(changes(), expected);
    // The refused write is reported with its kept value; the status itself
    // is not shown when the resynchronisation stopped.
    EXPECT_EQ(model().output.rfind("Set FreezeEvents   True  ,  ", 0), 0u) << model().output;
    EXPECT_NE(model().output.find("OPOS_E_ILLEGAL"), std::string::npos) << model().output;
    EXPECT_EQ(model().output.find(kStatusLine), std::string::npos) << model().output;
    EXPECT_EQ(at(IDC_STATIC_STATUS).text, "");
}

TEST_F(StatusTest, ResynchronisationStepsThatFailReportTheirResultAndStop)
{
    struct Case {
        const char* what;
        const char* method;
        LONG result;
        std::string output;
        std::vector<std::string> calls;
        LONG openResultAfter;
        bool devicesEnabled;
    };
    // Each case makes one step return a non-zero result. A failed close or open leaves the open
    // result at 104 and the device list enabled; a failed claim keeps the device opened (0) and
    // the list disabled.
    const Case cases[] = {
        {"close", "Close", 111, "Close    :   OPOS_E_FAILURE", {"Close()"}, 104, true},
        {"open", "Open", 107, "Open   :    OPOS_E_NOHARDWARE", {"Close()", "Open(Lane 1)"}, 104, true},
        {"claim", "ClaimDevice", 102, "ClaimDevice     :   OPOS_E_CLAIMED",
         {"Close()", "Open(Lane 1)", "ClaimDevice(-1)"}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The control outlives each pass, so after a fresh view is started the three methods are
        // set back to 0, undoing the failure the previous case scripted.
        m_dlg.reset();
        start();
        for (const char* method : {"Close", "Open", "ClaimDevice"})
            control.SetNumber(method, 0);
        claimWithSettings();
        powerCycle();
        control.SetNumber(c.method, c.result);
        dlg().OnStatusUpdateEventScanner(2001);
        EXPECT_EQ(changes(), c.calls);
        EXPECT_EQ(model().output, c.output);
        EXPECT_EQ(dlg().m_nScannerOpenResult, c.openResultAfter);
        EXPECT_EQ(at(IDC_COMBO_DEVICENAME).enabled, c.devicesEnabled);
        EXPECT_EQ(at(IDC_STATIC_STATUS).text, "");
        EXPECT_FALSE(host.TimerOn(kDataCountTimer));
    }
}

TEST_F(StatusTest, PowerReturnForADeviceNeverOpenedShowsTheStatusAsTheOpenResult)
{
    // With no claimWithSettings the view never opened a device: no call and no wait are made, the
    // raw status is logged as an Open result, and both recorded open results become 104.
    dlg().OnBtnClearlog();
    dlg().OnStatusUpdateEventScanner(2001);
    EXPECT_TRUE(changes().empty());
    EXPECT_TRUE(host.waits.empty());
    EXPECT_EQ(model().output, "Open   :    2001");
    EXPECT_EQ(dlg().m_nScannerOpenResult, 104);
    EXPECT_EQ(dlg().m_nImagerOpenResult, 104);
}

TEST_F(StatusTest, ACallThatThrowsDuringTheResynchronisationIsReportedOnce)
{
    claimWithSettings();
    powerCycle();
    // ClaimDevice throws instead of returning; the log holds a single entry with the exception
    // text after the status prefix.
    control.Fail("ClaimDevice", "gone");
    dlg().OnStatusUpdateEventScanner(2001);
    EXPECT_EQ(model().output, kStatusLine + "An exception has occured in service object");
    EXPECT_EQ(at(IDC_STATIC_STATUS).text, "");
}

TEST_F(StatusTest, FirmwareApplyIsFreedByANamedEndStatusOrAnIdleUpdateChoice)
{
    struct Case {
        LONG data;
        int method;
        LONG state;
        bool enabled;
    };
    const Case cases[] = {
        {2201, kResetStatistics, 3, true},  // named end of an update, whatever is chosen
        {2204, kSelectMethod, 3, true},
        {2202, kUpdateFirmware, 2, false},  // unnamed: shown as a number only
        {2002, kUpdateFirmware, 2, true},   // named, idle, UpdateFW chosen
        {2002, kUpdateFirmware, 3, false},
        {2002, kCompareFirmware, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        // Apply is switched off before each case, so an enabled button can only come from the
        // status just delivered.
        at(IDC_BTN_APPLY).enabled = false;
        at(IDC_COMBO_METHOD).selection = c.method;
        control.SetNumber("State", c.state);
        dlg().OnStatusUpdateEventScanner(c.data);
        EXPECT_EQ(at(IDC_BTN_APPLY).enabled, c.enabled);
    }
}

TEST_F(AdvancedEndToEndTest, APowerLossAndReturnResynchronisesTheDeviceAndTheNextLabelReads)
{
    // End to end on the simulated device: it is plugged, opened, claimed, and power notification
    // and both enables are switched on before the log is cleared.
    plug();
    start();
    openAndClaim();
    scanner.SetPowerNotify(1);
    ASSERT_EQ(scanner.GetResultCode(), 0);
    scanner.SetDeviceEnabled(TRUE);
    scanner.SetDataEventEnabled(TRUE);
    dlg().m_bDataEventEnabled = 1;
    dlg().OnBtnClearlog();
    // Re-reads the model on each call, since waitFor polls while events keep arriving.
    const auto output = [&] { return model().output; };

    unplug();
    EXPECT_TRUE(waitFor([&] { return output().find("OPOS_SUE_POWER_OFF_OFFLINE") != std::string::npos; }))
        << output();
    EXPECT_EQ(output(), kStatusLine + "OPOS_SUE_POWER_OFF_OFFLINE");

    // The host answers Yes here as in the in-process test, so the same single question and the
    // 9000 wait are expected, and the device must come back claimed and enabled with PowerNotify
    // kept at 1.
    ASSERT_TRUE(replug());
    EXPECT_TRUE(waitFor([&] { return output().find("OPOS_SUE_POWER_ONLINE") != std::string::npos; })) << output();
    EXPECT_EQ(host.questions, std::vector<std::string>{"Do you want to synchronize all the device properties?"});
    EXPECT_EQ(host.waits, std::vector<UINT>{9000});
    EXPECT_EQ(topLine(output()), kStatusLine + "OPOS_SUE_POWER_ONLINE") << output();
    EXPECT_TRUE(scanner.GetClaimed());
    EXPECT_TRUE(scanner.GetDeviceEnabled());
    EXPECT_EQ(scanner.GetPowerNotify(), 1);

    scan("AFTER-POWER");
    // DecodeData is false, as before the loss: the label stands in ScanData.
    EXPECT_TRUE(waitFor([&] { return scanner.GetScanData().find("AFTER-POWER") != std::string::npos; }));
}

}  // namespace advanced_status_test
