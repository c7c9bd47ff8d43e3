// The Advanced View's device lifecycle on the scripted control: Open,
// ClaimDevice, ReleaseDevice, Close, the choice of another device while one
// is open, and leaving the view.
#include "AdvancedStrings.h"
#include "AdvancedTestSupport.h"
#include "LaunchTrust.h"
#include "PlantedFiles.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>

namespace advanced_lifecycle_test {

using namespace vxtest;
using namespace adv;

namespace {

// Each test starts with two entries, "Lane 1" and "Lane 2", added before the view starts. count()
// tallies whole call strings on the scanner control.
class LifecycleTest : public AdvancedTest {
protected:
    void SetUp() override
    {
        AdvancedTest::SetUp();
        addEntry("Lane 1");
        addEntry("Lane 2");
    }
    int count(const std::string& call) const
    {
        const auto all = control.Calls();
        return static_cast<int>(std::count(all.begin(), all.end(), call));
    }
};

// Open checks the name first, then the type. Entry 0 of the type list stands for no type: choosing
// it fills the name list with the single "No device selected" and disables it. The two refusals
// start with three and two spaces, are compared exactly, and neither makes an Open call.
TEST_F(LifecycleTest, OpenIsRefusedWithoutADeviceTypeOrName)
{
    start();
    // No device name chosen yet.
    dlg().OnCommand(IDC_BTN_OPEN);
    EXPECT_EQ(host.messages, std::vector<std::string>{"   Please select the device name"});
    EXPECT_EQ(model().focus, IDC_COMBO_DEVICENAME);
    // No device type.
    at(IDC_COMBO_DEVICETYPE).selection = 0;
    dlg().OnSelchange(IDC_COMBO_DEVICETYPE);
    EXPECT_EQ(at(IDC_COMBO_DEVICENAME).entries, std::vector<std::string>{"No device selected"});
    EXPECT_FALSE(at(IDC_COMBO_DEVICENAME).enabled);
    dlg().OnCommand(IDC_BTN_OPEN);
    EXPECT_EQ(host.messages.back(), "  Please select the device type");
    EXPECT_EQ(model().focus, IDC_COMBO_DEVICETYPE);
    EXPECT_EQ(count("Open(Lane 1)"), 0);
}

// When no entry belongs to this maker, the name list shows "No device exist" and Open is refused
// with the name message.
TEST_F(LifecycleTest, OpenIsRefusedWhenNoDeviceExists)
{
    // The entries are another maker's.
    addEntry("Lane 1", "10000", "Elsewhere");
    addEntry("Lane 2", "10000", "Elsewhere");
    start();
    ASSERT_EQ(at(IDC_COMBO_DEVICENAME).selectedText(), "No device exist");
    dlg().OnCommand(IDC_BTN_OPEN);
    EXPECT_EQ(host.messages, std::vector<std::string>{"   Please select the device name"});
    const std::vector<std::string> made = control.Calls();
    // Any call starting with "Open(" fails the test, whatever name it carries.
    EXPECT_TRUE(std::none_of(made.begin(), made.end(),
                             [](const std::string& call) { return call.rfind("Open(", 0) == 0; }));
}

// A successful Open makes one call, records 0, shows its result, clears the status, disables the
// name list and stores 2 as the index for "Lane 2". A later Open answered 106 puts its line above
// the first, with a blank-line separator between them.
TEST_F(LifecycleTest, OpenShowsItsResultAndAnOpenDeviceLocksTheNameList)
{
    start();
    choose("Lane 2");
    dlg().OnCommand(IDC_BTN_OPEN);
    EXPECT_EQ(count("Open(Lane 2)"), 1);
    EXPECT_EQ(dlg().m_nScannerOpenResult, 0);
    EXPECT_EQ(model().output, "Open   :    OPOS_SUCCESS");
    EXPECT_EQ(at(IDC_STATIC_STATUS).text, "");
    EXPECT_FALSE(at(IDC_COMBO_DEVICENAME).enabled);
    EXPECT_EQ(dlg().m_nScannerDeviceIndex, 2);

    // A second Open: the control answers 106, the list stays locked and the
    // property displays are not reset.
    control.SetNumber("Open", 106);
    // Marks that a reset of the property displays would wipe; they must survive the refused Open.
    at(IDC_COMBO_DATAEVENTENABLE).selection = 0;
    at(IDC_EDIT_SCANDATA).text = "kept";
    dlg().OnCommand(IDC_BTN_OPEN);
    EXPECT_EQ(dlg().m_nScannerOpenResult, 106);
    EXPECT_EQ(model().output, "Open   :    OPOS_E_ILLEGAL\r\n\r\nOpen   :    OPOS_SUCCESS");
    EXPECT_FALSE(at(IDC_COMBO_DEVICENAME).enabled);
    EXPECT_EQ(at(IDC_COMBO_DATAEVENTENABLE).selection, 0);
    EXPECT_EQ(at(IDC_EDIT_SCANDATA).text, "kept");
    EXPECT_EQ(dlg().m_nScannerDeviceIndex, 2);
}

// An Open answered 109 shows OPOS_E_NOEXIST, keeps the name list enabled and leaves the index at
// 0. An Open that throws sets both open results to 104 and shows the exception text; only the
// first line is compared, since more may follow it.
TEST_F(LifecycleTest, AFailedOpenLeavesTheListFreeAndAThrowingOneShowsTheFailure)
{
    start();
    choose("Lane 1");
    control.SetNumber("Open", 109);
    dlg().OnCommand(IDC_BTN_OPEN);
    EXPECT_EQ(dlg().m_nScannerOpenResult, 109);
    EXPECT_TRUE(at(IDC_COMBO_DEVICENAME).enabled);
    EXPECT_EQ(dlg().m_nScannerDeviceIndex, 0);
    EXPECT_EQ(model().output, "Open   :    OPOS_E_NOEXIST");

    control.Fail("Open", "no service object");
    dlg().OnCommand(IDC_BTN_OPEN);
    EXPECT_EQ(dlg().m_nScannerOpenResult, 104);
    EXPECT_EQ(dlg().m_nImagerOpenResult, 104);
    EXPECT_EQ(at(IDC_STATIC_STATUS).text, "");
    EXPECT_EQ(model().output.substr(0, model().output.find('\r')),
              "Open   :    An exception has occured in service object");
}

// An empty timeout stops the claim before any call: the user gets a message, focus moves to the
// timeout box, and no refresh timer starts.
TEST_F(LifecycleTest, ClaimNeedsATimeoutText)
{
    start();
    openDevice("Lane 1");
    at(IDC_EDIT_CLAIMTIMEOUT).text.clear();
    control.ClearCalls();
    dlg().OnCommand(IDC_BTN_CLAIM);
    EXPECT_EQ(host.messages, std::vector<std::string>{"Please enter a timeout value to claim the device"});
    EXPECT_EQ(model().focus, IDC_EDIT_CLAIMTIMEOUT);
    EXPECT_TRUE(control.Calls().empty());
    EXPECT_FALSE(host.TimerOn(kDataCountTimer));
}

// The typed text is read as a number held to the LONG range. Leading digits count ("12ab" claims
// 12), text without digits claims 0, and values past either end stop at 2147483647 or -2147483648
// however long they are. Leading spaces and a plus sign are accepted.
TEST_F(LifecycleTest, TheTypedTimeoutClaimsAsANumberHeldToTheLongRange)
{
    const struct {
        const char* typed;
        const char* call;
    } cases[] = {
        {"10000", "ClaimDevice(10000)"},
        {"abc", "ClaimDevice(0)"},
        {"12ab", "ClaimDevice(12)"},
        {"-1", "ClaimDevice(-1)"},
        {"2147483647", "ClaimDevice(2147483647)"},
        {"2147483648", "ClaimDevice(2147483647)"},
        {"9999999999", "ClaimDevice(2147483647)"},
        {"99999999999999999999999", "ClaimDevice(2147483647)"},
        {"-9999999999", "ClaimDevice(-2147483648)"},
    };
    start();
    openDevice("Lane 1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        at(IDC_EDIT_CLAIMTIMEOUT).text = c.typed;
        control.ClearCalls();
        dlg().OnCommand(IDC_BTN_CLAIM);
        // Asserted first, so front() is never taken on an empty record.
        ASSERT_FALSE(control.Calls().empty());
        EXPECT_EQ(control.Calls().front(), c.call);
    }
    EXPECT_EQ(CAdvancedValidation::ClaimTimeoutFrom("  42"), 42);
    EXPECT_EQ(CAdvancedValidation::ClaimTimeoutFrom("+7"), 7);
    EXPECT_EQ(CAdvancedValidation::ClaimTimeoutFrom("-2147483648"), INT_MIN);
}

// After a successful claim the view adds a hint for whichever of DeviceEnabled and
// DataEventEnabled is still off, in the same entry and above the ClaimDevice line. Every case
// starts the refresh timer with 10, moves focus to the DeviceEnable list and clears the status.
TEST_F(LifecycleTest, ASuccessfulClaimHintsAtWhatIsStillOffAndStartsTheRefresh)
{
    const struct {
        int deviceEnabled;
        int dataEventEnabled;
        const char* output;
    } cases[] = {
        {0, 0, "Set Device Enable and Data Event Enable to true for reading data\r\nClaimDevice     :    OPOS_SUCCESS"},
        {0, 1, "Set Device Enable to true for reading data\r\nClaimDevice     :    OPOS_SUCCESS"},
        {1, 0, "Set Data Event Enable to true for reading data\r\nClaimDevice     :    OPOS_SUCCESS"},
        {1, 1, "ClaimDevice     :    OPOS_SUCCESS"},
    };
    start();
    openDevice("Lane 1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        // The output and the timers are cleared so each case starts empty.
        dlg().OnBtnClearlog();
        host.timers.clear();
        // Control properties and view members are set alike, so the expected hint holds whichever
        // of them the view consults.
        control.SetNumber("DeviceEnabled", c.deviceEnabled);
        control.SetNumber("DataEventEnabled", c.dataEventEnabled);
        dlg().m_bDeviceEnabled = c.deviceEnabled;
        dlg().m_bDataEventEnabled = c.dataEventEnabled;
        dlg().OnCommand(IDC_BTN_CLAIM);
        EXPECT_EQ(model().output, c.output);
        EXPECT_EQ(host.timers, (std::map<UINT, UINT>{{kDataCountTimer, 10}}));
        EXPECT_EQ(model().focus, IDC_COMBO_DEVICEENABLE);
        EXPECT_EQ(at(IDC_STATIC_STATUS).text, "");
    }
}

// A claim answered 112 is recorded and shown as OPOS_E_TIMEOUT, and the refresh timer stays off.
TEST_F(LifecycleTest, ARefusedClaimShowsItsResultAlone)
{
    start();
    openDevice("Lane 1");
    control.SetNumber("ClaimDevice", 112);
    dlg().OnCommand(IDC_BTN_CLAIM);
    EXPECT_EQ(dlg().m_nClaimResult, 112);
    EXPECT_EQ(model().output.substr(0, model().output.find('\r')), "ClaimDevice     :    OPOS_E_TIMEOUT");
    EXPECT_FALSE(host.TimerOn(kDataCountTimer));
}

// A release records 0, stops the refresh and shows in its static text the DataCount read after the
// release, which is 7 here.
TEST_F(LifecycleTest, ReleaseShowsTheDataCountAndStopsTheRefresh)
{
    start();
    claimDevice("Lane 1");
    control.SetNumber("DataCount", 7);
    dlg().OnCommand(IDC_BTN_RELEASE);
    EXPECT_EQ(dlg().m_nReleaseResult, 0);
    EXPECT_EQ(at(IDC_STATIC_DATACOUNT).text, "DataCount  :  7");
    EXPECT_EQ(model().output.substr(0, model().output.find('\r')), "ReleaseDevice    :   OPOS_SUCCESS");
    EXPECT_FALSE(host.TimerOn(kDataCountTimer));
    const auto calls = control.Calls();
    // Searching for the DataCount read from the release position onward proves it comes after
    // ReleaseDevice.
    const auto release = std::find(calls.begin(), calls.end(), "ReleaseDevice()");
    ASSERT_NE(release, calls.end());
    EXPECT_NE(std::find(release, calls.end(), "get DataCount"), calls.end());
}

// A Close answered 0 sets the open result to 104 and the index to 0, frees the name list and stops
// the timer. Answered 107, it keeps 107 as the open result though the list is freed. Answered 106,
// it leaves the open result at 0. A Close that throws sets both open results to 104.
TEST_F(LifecycleTest, CloseResetsTheRecordOrKeepsANoHardwareResult)
{
    start();
    claimDevice("Lane 2");
    dlg().OnCommand(IDC_BTN_CLOSE);
    EXPECT_EQ(dlg().m_nCloseResult, 0);
    EXPECT_EQ(dlg().m_nScannerOpenResult, 104);
    EXPECT_EQ(dlg().m_nScannerDeviceIndex, 0);
    EXPECT_TRUE(at(IDC_COMBO_DEVICENAME).enabled);
    EXPECT_FALSE(host.TimerOn(kDataCountTimer));
    EXPECT_EQ(model().output.substr(0, model().output.find('\r')), "Close    :   OPOS_SUCCESS");

    // 107 is kept as the open result; the list is free again all the same.
    openDevice("Lane 2");
    control.SetNumber("Close", 107);
    dlg().OnCommand(IDC_BTN_CLOSE);
    EXPECT_EQ(dlg().m_nScannerOpenResult, 107);
    EXPECT_TRUE(at(IDC_COMBO_DEVICENAME).enabled);
    EXPECT_EQ(model().output.substr(0, model().output.find('\r')), "Close    :   OPOS_E_NOHARDWARE");

    // Another refusal leaves the record as it was.
    control.SetNumber("Close", 0);
    openDevice("Lane 2");
    control.SetNumber("Close", 106);
    dlg().OnCommand(IDC_BTN_CLOSE);
    EXPECT_EQ(dlg().m_nScannerOpenResult, 0);

    control.Fail("Close", "gone");
    dlg().OnCommand(IDC_BTN_CLOSE);
    EXPECT_EQ(dlg().m_nScannerOpenResult, 104);
    EXPECT_EQ(dlg().m_nImagerOpenResult, 104);
    EXPECT_EQ(model().output.substr(0, model().output.find('\r')),
              "Close    :   An exception has occured in service object");
}

// With a device open, choosing another name closes it once, tells the user, takes the new name and
// sets the open result to 104. Choosing the open name again makes no Close.
TEST_F(LifecycleTest, ChoosingAnotherDeviceClosesTheOpenOneFirst)
{
    start();
    openDevice("Lane 1");
    // The view locks the list while a device is open; a device chosen all
    // the same (as "ADD_DEVICE" may refill it) closes the open one.
    control.ClearCalls();
    choose("Lane 2");
    EXPECT_EQ(count("Close()"), 1);
    EXPECT_EQ(host.messages, std::vector<std::string>{"Currently opened device will be closed automatically"});
    EXPECT_EQ(dlg().m_strDeviceName, "Lane 2");
    EXPECT_EQ(dlg().m_nScannerOpenResult, 104);

    // The same name again closes nothing.
    openDevice("Lane 2");
    control.ClearCalls();
    choose("Lane 2");
    EXPECT_EQ(count("Close()"), 0);
}

// When that Close is answered 111, the list goes back to "Lane 1", the name and the open result of
// 0 stay, and no message is shown.
TEST_F(LifecycleTest, WhenThatCloseFailsTheOpenDeviceStaysChosen)
{
    start();
    openDevice("Lane 1");
    control.SetNumber("Close", 111);
    control.SetNumber("ResultCode", 111);
    host.messages.clear();
    choose("Lane 2");
    EXPECT_EQ(at(IDC_COMBO_DEVICENAME).selectedText(), "Lane 1");
    EXPECT_EQ(dlg().m_strDeviceName, "Lane 1");
    EXPECT_EQ(dlg().m_nScannerOpenResult, 0);
    EXPECT_TRUE(host.messages.empty());
}

// With the control's State at 3, each of the four leaving commands only shows the wait message,
// and OnClose ends nothing. There is no switch and no Close, and the open result stays 0.
TEST_F(LifecycleTest, ExitAndBasicViewWaitWhileAFirmwareUpdateRuns)
{
    start();
    openDevice("Lane 1");
    control.SetNumber("State", 3);
    control.ClearCalls();
    for (const int command : {ID_FILE_EXIT, IDC_BTN_EXIT_KEY, ID_VIEW_BASIC, IDC_BTN_BASICVIEW}) {
        SCOPED_TRACE(command);
        host.messages.clear();
        dlg().OnCommand(command);
        EXPECT_EQ(host.messages, std::vector<std::string>{"Update Firmware in progress. Please wait."});
    }
    dlg().OnClose();
    EXPECT_TRUE(host.ended.empty());
    EXPECT_EQ(host.switches, 0);
    EXPECT_EQ(count("Close()"), 0);
    EXPECT_EQ(dlg().m_nScannerOpenResult, 0);
}

// Each of the five ways out closes the claimed device once, ends the dialog with 0, stops the
// timer and sets the open result to 104. The two Basic View commands switch once and announce the
// close; the three exits close the "TillProbe" window instead.
TEST_F(LifecycleTest, LeavingClosesAnOpenDeviceOnce)
{
    const struct {
        int command;
        bool basic;
    } cases[] = {{ID_FILE_EXIT, false}, {IDC_BTN_EXIT_KEY, false}, {0, false}, {ID_VIEW_BASIC, true},
                 {IDC_BTN_BASICVIEW, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // A fresh host for each case, and State 2 rather than the 3 that blocks leaving.
        host = FakeAdvancedHost();
        control.SetNumber("State", 2);
        start();
        claimDevice("Lane 1");
        control.ClearCalls();
        // Command 0 stands for closing the window itself.
        if (c.command == 0)
            dlg().OnClose();
        else
            dlg().OnCommand(c.command);
        EXPECT_EQ(count("Close()"), 1);
        EXPECT_EQ(host.ended, std::vector<int>{0});
        EXPECT_EQ(host.switches, c.basic ? 1 : 0);
        EXPECT_EQ(dlg().m_nScannerOpenResult, 104);
        EXPECT_FALSE(host.TimerOn(kDataCountTimer));
        if (c.basic)
            EXPECT_EQ(host.messages, std::vector<std::string>{"Currently opened device will be closed automatically"});
        else
            EXPECT_EQ(host.closedTitles, std::vector<std::string>{"TillProbe"});
    }
}

// With nothing open, leaving for Basic View closes nothing and says nothing, yet it still ends and
// switches.
TEST_F(LifecycleTest, LeavingWithNothingOpenClosesNothing)
{
    start();
    choose("Lane 1");
    control.ClearCalls();
    dlg().OnCommand(ID_VIEW_BASIC);
    EXPECT_EQ(count("Close()"), 0);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(host.ended, std::vector<int>{0});
    EXPECT_EQ(host.switches, 1);
}

TEST_F(LifecycleTest, LeavingClosesTheImageScannerOnItsOwnControl)
{
    start();
    openDevice("Lane 1");
    // An imager open result of 0 makes leaving close the imager too, once and on the image
    // control; afterwards its open result reads 104.
    dlg().m_nImagerOpenResult = 0;
    control.ClearCalls();
    imageControl.ClearCalls();
    dlg().OnCommand(ID_FILE_EXIT);
    EXPECT_EQ(count("Close()"), 1);
    const auto imageCalls = imageControl.Calls();
    EXPECT_EQ(std::count(imageCalls.begin(), imageCalls.end(), "Close()"), 1);
    EXPECT_EQ(dlg().m_nImagerOpenResult, 104);
}

// Without configPath.txt the program is not found and nothing starts. With "setup/\n" in the file,
// the line end is dropped and the program name appended, which launches "setup/TillSetup".
TEST_F(LifecycleTest, TheConfigurationUtilityStartsFromTheFolderInConfigPath)
{
    start();
    dlg().OnCommand(ID_VIEW_CONFIG);
    EXPECT_EQ(host.messages, std::vector<std::string>{"The TillSetup does not exist"});
    EXPECT_TRUE(host.launched.empty());

    std::filesystem::create_directory("setup");
    std::ofstream("setup/TillSetup") << "program";
    std::ofstream("configPath.txt") << "setup/\n";
    dlg().OnCommand(IDC_BTN_CONFIGUTIL);
    EXPECT_EQ(host.launched, std::vector<std::string>{"setup/TillSetup"});
}

// A FIFO or a link to /dev/zero planted as configPath.txt neither freezes
// nor swells the view: the bare name is tried, the trace and the message
// say why.
TEST_F(LifecycleTest, AConfigPathThatIsNoPlainFileIsRefusedWithItsReasonInTheTrace)
{
    switchLogOn();
    start();
    // The first lambda clears the messages and presses the button. The second expects a single
    // message: the fixed prefix, a newline and the refusal it is given.
    refuseEachHostileConfigPath(
        "setup/\n",
        [&] {
            host.messages.clear();
            dlg().OnCommand(IDC_BTN_CONFIGUTIL);
        },
        [&](const std::string& refusal) {
            EXPECT_EQ(host.messages, std::vector<std::string>{"The TillSetup was not started:\n" + refusal});
            EXPECT_TRUE(host.launched.empty());
        },
        logText);
}

// The Advanced View tells a French user in French, in the view's
// ISO-8859-1 like every text it shows.
TEST_F(LifecycleTest, ARefusalIsToldInFrench)
{
    // Loads the French strings before the view starts, so the view's texts come from that file.
    speakFrench("TillProbeFrench.strings");
    start();
    const std::string refusal = writableConfigPath("setup");
    dlg().OnCommand(IDC_BTN_CONFIGUTIL);
    EXPECT_EQ(host.messages, std::vector<std::string>{"TillSetup n'a pas \xE9t\xE9 d\xE9marr\xE9 :\n" + refusal});
    EXPECT_TRUE(host.launched.empty());
}

// Another user of the working folder, or of the folder configPath.txt
// names, chooses nothing: only a configPath.txt of the user's own and a
// program of the user's or root's that nobody else may change are followed.
TEST_F(LifecycleTest, OnlyFilesNobodyElseCouldHaveMadeOrChangedChooseTheProgram)
{
    switchLogOn();
    start();
    // The helper receives the program name, the texts for a missing program and for a refusal, a
    // button press that clears the records first, and readers for the launches, the messages and
    // the trace.
    checkLaunchTrust({"TillSetup", "The TillSetup does not exist", "The TillSetup was not started:",
                      [&] {
                          host.messages.clear();
                          host.launched.clear();
                          dlg().OnCommand(IDC_BTN_CONFIGUTIL);
                      },
                      [&] { return host.launched; }, [&] { return host.messages; }, logText});
}

}  // namespace
}  // namespace advanced_lifecycle_test
