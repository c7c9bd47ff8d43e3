// The Advanced View's property buttons, list getters, setters, CheckHealth,
// Get All Properties and common methods, on the scripted scanner control:
// each line byte for byte as it lands on top of the output.
#include "AdvancedTestSupport.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace advanced_properties_test {

using namespace vxtest;
using namespace adv;

namespace {

// A results file with an entry for some values and none for others, so
// that a line shows which section it was looked up in.
constexpr char kPropertyResults[] =
    "[ResultCode]\r\n0=OPOS_SUCCESS\r\n106=OPOS_E_ILLEGAL\r\n111=OPOS_E_FAILURE\r\n"
    "[State]\r\n2=OPOS_S_IDLE\r\n"
    "[PowerState]\r\n2001=OPOS_PS_ONLINE\r\n"
    "[PowerReport]\r\n1=OPOS_PR_STANDARD\r\n"
    "[PowerNotify]\r\n1=OPOS_PN_ENABLED\r\n"
    "[BinaryConversion]\r\n1=OPOS_BC_NIBBLE\r\n2=OPOS_BC_DECIMAL\r\n"
    "[ScanDataType]\r\n101=SCAN_SDT_UPCA\r\n";

// Fixture for every test below: each test starts with a results file on disk, the control's State
// at 2 and an empty output, and reads the output newest entry first.
class PropertiesTest : public AdvancedTest {
protected:
    // Steps run in a fixed order: the base setup first, then the results file and State are put in
    // place before start(), then the output is emptied after start() so nothing start() wrote is
    // seen by the expectations.
    void SetUp() override
    {
        AdvancedTest::SetUp();
        // Binary mode keeps each "\r\n" pair as written, and trunc replaces whatever file an
        // earlier test left behind.
        std::ofstream("resultsProperty.ini", std::ios::binary | std::ios::trunc) << kPropertyResults;
        // The value 2 has an entry in the [State] section, so a State line read right after start
        // shows OPOS_S_IDLE rather than a bare number.
        control.SetNumber("State", 2);
        start();
        setOutput("");
    }
    // The dialog's own output string and the model's output are assigned the same text, so
    // whichever one a handler builds on, both start out equal.
    void setOutput(const std::string& text) { dlg().m_strOutput = model().output = text; }
    // The newest entry of the output.
    std::string top() { return entries(model().output).front(); }
    // Returns the text of the entry now selected in the given list, which lets an expectation
    // check a word instead of an index.
    std::string selected(int list) { return model().selectedText(list); }
};

using Handler = void (CAdvancedValidation::*)();

// One property button case: a non-null text means the property is set as text and number is
// ignored; otherwise number is set. line is the exact entry the button must add.
struct PropertyCase {
    Handler handler;
    const char* member;
    LONG number;
    const char* text;
    const char* line;
};

// Each button must prepend its line, a blank line, and the older output, so "older" always ends up
// after "\r\n\r\n". Numbers with an entry in their section show the name, and numbers without one
// show as digits: PowerState 2001 gives OPOS_PS_ONLINE, while 2004 is absent from [PowerState] and
// gives "2004".
TEST_F(PropertiesTest, EachPropertyButtonPutsItsLineOnTop)
{
    const PropertyCase cases[] = {
        {&CAdvancedValidation::OnBtnCheckHealthText, "CheckHealthText", 0, "Internal HCheck: Successful",
         "CheckHealthText     :         Internal HCheck: Successful"},
        {&CAdvancedValidation::OnBtnClaimed, "Claimed", 1, nullptr, "Claimed   :   True"},
        {&CAdvancedValidation::OnButtonCappowerReporting, "CapPowerReporting", 1, nullptr,
         "CAPPowerReporting    :   OPOS_PR_STANDARD"},
        {&CAdvancedValidation::OnBtnPowerState, "PowerState", 2001, nullptr, "PowerState    :   OPOS_PS_ONLINE"},
        {&CAdvancedValidation::OnBtnPowerState, "PowerState", 2004, nullptr, "PowerState    :   2004"},
        {&CAdvancedValidation::OnBtnResultCode, "ResultCode", 106, nullptr, "ResultCode   :   OPOS_E_ILLEGAL"},
        // The extended code is looked up among the result codes.
        {&CAdvancedValidation::OnButtonResultcodeExtn, "ResultCodeExtended", 106, nullptr,
         "ResultCodeExtended    :   OPOS_E_ILLEGAL"},
        {&CAdvancedValidation::OnButtonResultcodeExtn, "ResultCodeExtended", 302, nullptr,
         "ResultCodeExtended    :   302"},
        {&CAdvancedValidation::OnBtnControlobjVersion, "ControlObjectVersion", 1013002, nullptr,
         "COVersion   :   1013002"},
        {&CAdvancedValidation::OnButtonSover, "ServiceObjectVersion", 1013000, nullptr, "SOVersion   :   1013000"},
        {&CAdvancedValidation::OnBtnCapCompareFirmware, "CapCompareFirmwareVersion", 0, nullptr,
         "CAPCompareFirmwareVersion   :   False"},
        {&CAdvancedValidation::OnBtnCapUpdateFirmware, "CapUpdateFirmware", 1, nullptr, "CAPUpdateFirmware   :   True"},
        {&CAdvancedValidation::OnBtnCapStatisticsReporting, "CapStatisticsReporting", 1, nullptr,
         "CAPStatisticsReporting    :   True"},
        {&CAdvancedValidation::OnBtnCapUpdateStat, "CapUpdateStatistics", 0, nullptr,
         "CAPUpdateStatistics   :   False"},
        {&CAdvancedValidation::OnBtnDeviceDesc, "DeviceDescription", 0, "Lane 3 scanner",
         "DeviceDescription   :   Lane 3 scanner"},
        {&CAdvancedValidation::OnButtonOpenresult, "OpenResult", 0, nullptr, "OpenResult    :   OPOS_SUCCESS"},
        {&CAdvancedValidation::OnBtnDeviceVersion, "DeviceName", 0, "Lane 3", "DeviceName   :   Lane 3"},
        {&CAdvancedValidation::OnButtonState, "State", 2, nullptr, "State    :   OPOS_S_IDLE"},
        {&CAdvancedValidation::OnButtonState, "State", 3, nullptr, "State    :   3"},
        {&CAdvancedValidation::OnBtnControlobjDescription, "ControlObjectDescription", 0, "The control",
         "CODescription    :   The control"},
        {&CAdvancedValidation::OnBtnServiceobjDesc, "ServiceObjectDescription", 0, "The service object",
         "SODescription   :   The service object"},
        // DataCount alone has a two-blank separator.
        {&CAdvancedValidation::OnBtnDataCount, "DataCount", 12, nullptr, "DataCount   :  12"},
    };
    for (const PropertyCase& c : cases) {
        // Labels any failure with the expected line, so a broken case can be told apart inside the
        // shared loop.
        SCOPED_TRACE(c.line);
        if (c.text != nullptr)
            control.SetText(c.member, c.text);
        else
            control.SetNumber(c.member, c.number);
        // Reset on every pass so each case is checked against its own line only and not against
        // what earlier cases added.
        setOutput("older");
        (dlg().*c.handler)();
        EXPECT_EQ(model().output, std::string(c.line) + "\r\n\r\nolder");
    }
}

// When the property read throws, the output must stay exactly as it was and the failure must
// appear in the log under the handler's name.
TEST_F(PropertiesTest, APropertyButtonWhoseReadFailsAddsNothing)
{
    // Logging is switched on first, because otherwise the log check at the end would find nothing.
    switchLogOn();
    // Only the read of Claimed is made to throw; the message text "gone" plays no part in what is
    // checked.
    control.Fail("get Claimed", "gone");
    setOutput("older");
    dlg().OnBtnClaimed();
    EXPECT_EQ(model().output, "older");
    EXPECT_NE(logText().find("OnBtnClaimed"), std::string::npos);
}

// A list getter case: value is what the control reports, list is the combo that must follow it,
// and selection is the index expected afterwards.
struct ListCase {
    Handler handler;
    const char* property;
    LONG value;
    int list;
    int selection;
    const char* line;
};

// A getter both adds a line and moves its list. True selects index 0 and False index 1.
// BinaryConversion and PowerNotify select the index equal to the value, so BinaryConversion 7,
// which has no results entry, shows "7" and selects entry 7.
TEST_F(PropertiesTest, ListGettersSelectTheValueAndShowIt)
{
    const ListCase cases[] = {
        {&CAdvancedValidation::OnButtonGetDeviceenable, "DeviceEnabled", 1, IDC_COMBO_DEVICEENABLE, 0,
         "Get DeviceEnable  :    True"},
        {&CAdvancedValidation::OnButtonGetDataenable, "DataEventEnabled", 0, IDC_COMBO_DATAEVENTENABLE, 1,
         "Get DataEventEnabled   :   False"},
        {&CAdvancedValidation::OnButtonGetAutodisable, "AutoDisable", 1, IDC_COMBO_AUTODISABLE, 0,
         "Get AutoDisable   :   True"},
        {&CAdvancedValidation::OnButtonGetFreezeevent, "FreezeEvents", 0, IDC_COMBO_FREEZEEVENTS, 1,
         "Get FreezeEvents   :   False"},
        {&CAdvancedValidation::OnButtonGetBinaryconversion, "BinaryConversion", 1, IDC_COMBO_BINARYCONVERSION, 1,
         "Get BinaryConversion  :   OPOS_BC_NIBBLE"},
        // No results entry: the number, and the entry of that number.
        {&CAdvancedValidation::OnButtonGetBinaryconversion, "BinaryConversion", 7, IDC_COMBO_BINARYCONVERSION, 7,
         "Get BinaryConversion  :   7"},
        {&CAdvancedValidation::OnButtonGetPowerNotify, "PowerNotify", 1, IDC_COMBO_POWERNOTIFY, 1,
         "Get PowerNotify   :   OPOS_PN_ENABLED"},
        {&CAdvancedValidation::OnButtonGetPowerNotify, "PowerNotify", 0, IDC_COMBO_POWERNOTIFY, 0,
         "Get PowerNotify   :   0"},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.line);
        control.SetNumber(c.property, c.value);
        // Preset to 3, an index no case expects, so a getter that leaves the list alone fails the
        // selection check.
        at(c.list).selection = 3;
        (dlg().*c.handler)();
        EXPECT_EQ(top(), c.line);
        EXPECT_EQ(at(c.list).selection, c.selection);
    }
}

// Each of the two enable getters returns its word and stores the value it read in its own member.
// The later DeviceEnabled read changes m_bDeviceEnabled only, while m_bDataEventEnabled keeps its
// 1.
TEST_F(PropertiesTest, EnabledGettersKeepTheStateRecord)
{
    control.SetNumber("DeviceEnabled", 1);
    control.SetNumber("DataEventEnabled", 1);
    EXPECT_EQ(dlg().GetDeviceenable(), "True");
    EXPECT_EQ(dlg().GetDataenable(), "True");
    EXPECT_EQ(dlg().m_bDeviceEnabled, 1);
    EXPECT_EQ(dlg().m_bDataEventEnabled, 1);
    control.SetNumber("DeviceEnabled", 0);
    EXPECT_EQ(dlg().GetDeviceenable(), "False");
    EXPECT_EQ(dlg().m_bDeviceEnabled, 0);
    EXPECT_EQ(dlg().m_bDataEventEnabled, 1);
}

// Reads DeviceEnabled once while it still works, so m_bDeviceEnabled holds 1 before every read is
// made to throw.
TEST_F(PropertiesTest, AFailedReadLeavesTheListsAsTheyWereKnown)
{
    switchLogOn();
    control.SetNumber("DeviceEnabled", 1);
    dlg().GetDeviceenable();
    for (const char* property : {"DeviceEnabled", "DataEventEnabled", "AutoDisable", "FreezeEvents",
                                 "BinaryConversion", "PowerNotify"})
        control.Fail(std::string("get ") + property, "gone");
    // These selections differ from what a working read would give, so the expectations can tell a
    // stored value from a selection that was left as it was.
    at(IDC_COMBO_DEVICEENABLE).selection = 1;
    at(IDC_COMBO_AUTODISABLE).selection = 0;
    at(IDC_COMBO_FREEZEEVENTS).selection = 1;
    at(IDC_COMBO_BINARYCONVERSION).selection = 2;
    at(IDC_COMBO_POWERNOTIFY).selection = 1;

    // The two with a member go by what they stored last.
    EXPECT_EQ(dlg().GetDeviceenable(), "True");
    EXPECT_EQ(at(IDC_COMBO_DEVICEENABLE).selection, 0);
    EXPECT_EQ(dlg().GetDataenable(), "False");
    EXPECT_EQ(at(IDC_COMBO_DATAEVENTENABLE).selection, 1);
    // The others stay and give what they show.
    EXPECT_EQ(dlg().GetAutodisable(), "True");
    EXPECT_EQ(dlg().GetFreezeevent(), "False");
    EXPECT_EQ(dlg().GetBinaryconversion(), "Decimal");
    EXPECT_EQ(dlg().GetPowerNotify(), "Enabled");
    EXPECT_EQ(at(IDC_COMBO_AUTODISABLE).selection, 0);
    EXPECT_EQ(at(IDC_COMBO_BINARYCONVERSION).selection, 2);
    EXPECT_EQ(dlg().m_bDeviceEnabled, 1);

    // The button form of a failed getter still shows a line, built from the kept selection, and
    // the log names the getter and holds the service object exception text.
    dlg().OnButtonGetAutodisable();
    EXPECT_EQ(top(), "Get AutoDisable   :   True");
    const std::string log = logText();
    EXPECT_NE(log.find("GetDeviceenable"), std::string::npos);
    EXPECT_NE(log.find("An exception has occured in service object"), std::string::npos);
}

// An empty prefix gives the bare ResultCode line. A prefix is joined to the code line by "  ,  ",
// and the joined line goes above the earlier one with a blank line between. The unset code shows
// as OPOS_SUCCESS here, and 106 shows as OPOS_E_ILLEGAL.
TEST_F(PropertiesTest, AResultCodeLineStandsAloneOnAnEmptyOutputAndAboveOlderLines)
{
    dlg().ReportResultCode(std::string());
    EXPECT_EQ(model().output, "ResultCode   :   OPOS_SUCCESS");
    control.SetNumber("ResultCode", 106);
    dlg().ReportResultCode("Set Something  :  True");
    EXPECT_EQ(model().output,
              "Set Something  :  True  ,  ResultCode   :   OPOS_E_ILLEGAL\r\n\r\nResultCode   :   OPOS_SUCCESS");
}

// A setter case: entry is the list index chosen before the call, call is the first call the
// control must record, and line is the entry expected on top.
struct SetterCase {
    Handler handler;
    int list;
    int entry;
    const char* call;
    const char* line;
};

// For the boolean setters, index 0 writes 1 (True) and any other index writes 0, including -1 when
// nothing is chosen. PowerNotify and BinaryConversion write the index itself. The line names the
// value through its section when it can, so PowerNotify 0, which has no entry, shows "0".
TEST_F(PropertiesTest, EachSetterWritesTheChosenValueAndShowsItsLine)
{
    const SetterCase cases[] = {
        {&CAdvancedValidation::OnButtonSetDeviceenable, IDC_COMBO_DEVICEENABLE, 0, "put DeviceEnabled=1",
         "Set DeviceEnable  :  True  ,  ResultCode   :   OPOS_SUCCESS"},
        {&CAdvancedValidation::OnBtnSetdataevent, IDC_COMBO_DATAEVENTENABLE, 1, "put DataEventEnabled=0",
         "Set DataEventEnabled  :  False  ,  ResultCode   :   OPOS_SUCCESS"},
        {&CAdvancedValidation::OnBtnSetautodisable, IDC_COMBO_AUTODISABLE, 0, "put AutoDisable=1",
         "Set AutoDisable  :  True  ,  ResultCode   :   OPOS_SUCCESS"},
        {&CAdvancedValidation::OnBtnSetfreezeevents, IDC_COMBO_FREEZEEVENTS, 1, "put FreezeEvents=0",
         "Set FreezeEvents  :  False  ,  ResultCode   :   OPOS_SUCCESS"},
        {&CAdvancedValidation::OnBtnSetdeodedata, IDC_COMBO_DECODEDATA, 0, "put DecodeData=1",
         "Set DecodeData  :  True  ,  ResultCode   :   OPOS_SUCCESS"},
        // Any entry but the first writes false.
        {&CAdvancedValidation::OnBtnSetdeodedata, IDC_COMBO_DECODEDATA, -1, "put DecodeData=0",
         "Set DecodeData  :  False  ,  ResultCode   :   OPOS_SUCCESS"},
        {&CAdvancedValidation::OnBtnPowernotify, IDC_COMBO_POWERNOTIFY, 1, "put PowerNotify=1",
         "Set PowerNotify  :  OPOS_PN_ENABLED  ,  ResultCode   :   OPOS_SUCCESS"},
        {&CAdvancedValidation::OnBtnPowernotify, IDC_COMBO_POWERNOTIFY, 0, "put PowerNotify=0",
         "Set PowerNotify  :  0  ,  ResultCode   :   OPOS_SUCCESS"},
        {&CAdvancedValidation::OnBtnBinaryconversion, IDC_COMBO_BINARYCONVERSION, 2, "put BinaryConversion=2",
         "Set BinaryConversion  :  OPOS_BC_DECIMAL  ,  ResultCode   :   OPOS_SUCCESS"},
    };
    for (const SetterCase& c : cases) {
        SCOPED_TRACE(c.line);
        // Clearing the calls first makes the front call the setter's own write, not a call left
        // from setup or an earlier case.
        control.ClearCalls();
        at(c.list).selection = c.entry;
        (dlg().*c.handler)();
        const std::vector<std::string> made = calls();
        // ASSERT stops the case before front() could be called on an empty vector.
        ASSERT_FALSE(made.empty());
        EXPECT_EQ(made.front(), c.call);
        EXPECT_EQ(top(), c.line);
    }
}

TEST_F(PropertiesTest, ARefusedEnableShowsTheWordAndTheCodeAndKeepsTheStateRecord)
{
    // Both enable setters share one loop, with a pointer to a data member so the same code reads
    // whichever state record a case owns.
    struct {
        Handler handler;
        const char* property;
        int list;
        int CAdvancedValidation::*record;
        const char* title;
    } cases[] = {
        {&CAdvancedValidation::OnButtonSetDeviceenable, "DeviceEnabled", IDC_COMBO_DEVICEENABLE,
         &CAdvancedValidation::m_bDeviceEnabled, "Set DeviceEnable"},
        {&CAdvancedValidation::OnBtnSetdataevent, "DataEventEnabled", IDC_COMBO_DATAEVENTENABLE,
         &CAdvancedValidation::m_bDataEventEnabled, "Set DataEventEnabled"},
    };
    // From each remembered state, a refused write of either word leaves the
    // record as it was; a taken one moves it.
    for (const auto& c : cases) {
        // Every pairing of remembered state and chosen word is run: four passes for each of the
        // two setters.
        for (const int remembered : {0, 1}) {
            for (const int entry : {0, 1}) {
                SCOPED_TRACE(std::string(c.property) + " remembered " + std::to_string(remembered) + " entry " +
                             std::to_string(entry));
                // A first write with code 0 takes, as the assertion that follows requires, and so
                // sets the record to the remembered value. Index 0 means True, so remembered 1
                // selects 0.
                control.RefusePut(c.property, 0);
                at(c.list).selection = remembered == 1 ? 0 : 1;
                (dlg().*c.handler)();
                ASSERT_EQ(dlg().*c.record, remembered);

                // A write refused with 106 still shows the chosen word and OPOS_E_ILLEGAL, but
                // must leave the record at the remembered value.
                control.RefusePut(c.property, 106);
                at(c.list).selection = entry;
                (dlg().*c.handler)();
                EXPECT_EQ(top(), std::string(c.title) + "  :  " + (entry == 0 ? "True" : "False") +
                                     "  ,  ResultCode   :   OPOS_E_ILLEGAL");
                EXPECT_EQ(dlg().*c.record, remembered);

                // The same selection written again with code 0 takes, and the record moves to 1
                // for index 0 and to 0 otherwise.
                control.RefusePut(c.property, 0);
                (dlg().*c.handler)();
                EXPECT_EQ(dlg().*c.record, entry == 0 ? 1 : 0);
            }
        }
    }
}

// A write that throws still adds its line, and the code that follows it is the control's
// ResultCode, read as OPOS_SUCCESS. The enable setters keep the chosen word. AutoDisable,
// FreezeEvents and DecodeData show an empty word between the colon and the comma.
TEST_F(PropertiesTest, ASetterWhoseWriteThrowsStillShowsItsLine)
{
    switchLogOn();
    struct {
        Handler handler;
        const char* put;
        int list;
        const char* line;
    } cases[] = {
        // The enable setters keep their word, and the state record.
        {&CAdvancedValidation::OnButtonSetDeviceenable, "put DeviceEnabled", IDC_COMBO_DEVICEENABLE,
         "Set DeviceEnable  :  True  ,  ResultCode   :   OPOS_SUCCESS"},
        {&CAdvancedValidation::OnBtnSetdataevent, "put DataEventEnabled", IDC_COMBO_DATAEVENTENABLE,
         "Set DataEventEnabled  :  True  ,  ResultCode   :   OPOS_SUCCESS"},
        // These three lose it.
        {&CAdvancedValidation::OnBtnSetautodisable, "put AutoDisable", IDC_COMBO_AUTODISABLE,
         "Set AutoDisable  :    ,  ResultCode   :   OPOS_SUCCESS"},
        {&CAdvancedValidation::OnBtnSetfreezeevents, "put FreezeEvents", IDC_COMBO_FREEZEEVENTS,
         "Set FreezeEvents  :    ,  ResultCode   :   OPOS_SUCCESS"},
        {&CAdvancedValidation::OnBtnSetdeodedata, "put DecodeData", IDC_COMBO_DECODEDATA,
         "Set DecodeData  :    ,  ResultCode   :   OPOS_SUCCESS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.put);
        control.Fail(c.put, "gone");
        at(c.list).selection = 0;
        (dlg().*c.handler)();
        EXPECT_EQ(top(), c.line);
    }
    // Index 0 would have set both records to 1 had the writes taken, so their staying at 0 shows
    // that a thrown write does not move the record.
    EXPECT_EQ(dlg().m_bDeviceEnabled, 0);
    EXPECT_EQ(dlg().m_bDataEventEnabled, 0);
    EXPECT_NE(logText().find("An exception has occured in service object"), std::string::npos);
}

// With the device type set to ImageScanner, the DecodeData write still goes only to the scanner
// control. The result code is read from the image control, which is also its only recorded call,
// so the line shows that control's 106.
TEST_F(PropertiesTest, DecodeDataGoesToTheScannerControlWhateverTheTypeAndReportsTheActiveControlsCode)
{
    dlg().m_strDeviceType = "ImageScanner";
    imageControl.SetNumber("ResultCode", 106);
    imageControl.ClearCalls();
    control.ClearCalls();
    at(IDC_COMBO_DECODEDATA).selection = 0;
    dlg().OnBtnSetdeodedata();
    EXPECT_EQ(calls(), std::vector<std::string>{"put DecodeData=1"});
    EXPECT_EQ(imageControl.Calls(), std::vector<std::string>{"get ResultCode"});
    EXPECT_EQ(top(), "Set DecodeData  :  True  ,  ResultCode   :   OPOS_E_ILLEGAL");
}

// The level called is the selected index plus one, so entries 0, 1 and 2 call levels 1, 2 and 3.
// The line shows the method's returned code with no ResultCode suffix. A throw shows
// OPOS_E_FAILURE, the name of 111.
TEST_F(PropertiesTest, CheckHealthCallsTheChosenLevelAndShowsItsResultWithoutACodeSuffix)
{
    switchLogOn();
    control.SetNumber("CheckHealth", 106);
    for (int entry : {0, 1, 2}) {
        control.ClearCalls();
        at(IDC_COMBO_CHECKHEALTH).selection = entry;
        dlg().OnButtonCheckhealth();
        EXPECT_EQ(calls(), std::vector<std::string>{"CheckHealth(" + std::to_string(entry + 1) + ")"});
        EXPECT_EQ(top(), "CheckHealth    :   OPOS_E_ILLEGAL");
    }
    control.Fail("CheckHealth", "gone");
    dlg().OnButtonCheckhealth();
    EXPECT_EQ(top(), "CheckHealth    :   OPOS_E_FAILURE");
    // Four entries, one for each call, show that each call adds exactly one line to the output
    // emptied in setup.
    EXPECT_EQ(entries(model().output).size(), 4u);
}

// The two clear methods show their returned code by name. After ClearInputProperties,
// DataEventEnabled is read again, which moves its list to index 0 and sets the record to 1.
TEST_F(PropertiesTest, ClearInputAndClearInputPropertiesShowTheirResult)
{
    switchLogOn();
    dlg().OnBtnClearInput();
    EXPECT_EQ(top(), "ClearInput  :  OPOS_SUCCESS");
    control.SetNumber("ClearInputProperties", 106);
    control.SetNumber("DataEventEnabled", 1);
    control.ClearCalls();
    dlg().OnButtonClearinputprop();
    EXPECT_EQ(top(), "ClearInputProperties  :  OPOS_E_ILLEGAL");
    // DataEventEnabled is read again afterwards.
    EXPECT_EQ(calls(), (std::vector<std::string>{"ClearInputProperties()", "get DataEventEnabled"}));
    EXPECT_EQ(at(IDC_COMBO_DATAEVENTENABLE).selection, 0);
    EXPECT_EQ(dlg().m_bDataEventEnabled, 1);

    // A call that threw gave no result: the failure's text stands in.
    control.Fail("ClearInput", "gone");
    control.Fail("ClearInputProperties", "gone");
    // With both calls throwing, each line shows OPOS_E_FAILURE and the log holds the service
    // object exception text.
    dlg().OnBtnClearInput();
    EXPECT_EQ(top(), "ClearInput  :  OPOS_E_FAILURE");
    dlg().OnButtonClearinputprop();
    EXPECT_EQ(top(), "ClearInputProperties  :  OPOS_E_FAILURE");
    EXPECT_NE(logText().find("An exception has occured in service object"), std::string::npos);
}

// The label of each line, newest first, of a Get All Properties block.
std::vector<std::string> blockLabels(const std::string& output, std::string& rest)
{
    // The header is 13 asterisks, the title, 78 asterisks and a line break. The footer is 117
    // asterisks with no break of its own.
    const std::string header = std::string(13, '*') + "  Get All Properties " + std::string(78, '*') + "\r\n";
    const std::string footer = std::string(117, '*');
    std::vector<std::string> labels;
    // rfind from position 0 only matches at the start, so this checks that the output begins with
    // the header. On a missing header or footer the labels come back empty and rest is left
    // untouched.
    if (output.rfind(header, 0) != 0)
        return labels;
    const std::size_t end = output.find(footer);
    if (end == std::string::npos)
        return labels;
    // Whatever follows the footer is handed back so a test can check how the block joins the older
    // output.
    rest = output.substr(end + footer.size());
    // The four characters just before the footer are dropped as the blank-line break, and the
    // entries between header and footer are split. Each label is the text up to its first colon,
    // or the whole line if it has no colon.
    for (const std::string& line : entries(output.substr(header.size(), end - header.size() - 4)))
        labels.push_back(line.substr(0, line.find(':')));
    return labels;
}

// The scanner block lists 29 labels, newest first, from the scan data down to Get DeviceEnable.
// The footer is followed by a single "\r\n" and then the older output, and the status text is
// cleared.
TEST_F(PropertiesTest, GetAllPropertiesWritesTheScannerBlockNewestFirst)
{
    setOutput("older");
    at(IDC_STATIC_STATUS).text = "something";
    dlg().OnBtnGetallprops();
    std::string rest;
    const std::vector<std::string> labels = blockLabels(model().output, rest);
    const std::vector<std::string> expected = {
        "ScanDataType  ", "ScanDataLabel  ", "ScanData  ", "Get DecodeData   ", "ResultCodeExtended    ",
        "ResultCode   ", "OpenResult    ", "COVersion   ", "CODescription    ", "SOVersion   ", "SODescription   ",
        "DataCount   ", "CAPPowerReporting    ", "CAPUpdateStatistics   ", "CAPStatisticsReporting    ",
        "CAPUpdateFirmware   ", "CAPCompareFirmwareVersion   ", "DeviceDescription   ", "DeviceName   ",
        "State    ", "PowerState    ", "Claimed   ", "CheckHealthText     ", "Get BinaryConversion  ",
        "Get PowerNotify   ", "Get FreezeEvents   ", "Get AutoDisable   ", "Get DataEventEnabled   ",
        "Get DeviceEnable  "};
    EXPECT_EQ(labels, expected);
    EXPECT_EQ(labels.size(), 29u);
    // The asterisks close the block with one line break above what was there.
    EXPECT_EQ(rest, "\r\nolder");
    EXPECT_EQ(at(IDC_STATIC_STATUS).text, "");
}

// Another device type drops the four scanner lines (scan data type, label, data and DecodeData),
// leaving 25 of the 29, with ResultCodeExtended on top.
TEST_F(PropertiesTest, GetAllPropertiesOfAnotherTypeGivesTheCommonLinesOnly)
{
    dlg().m_strDeviceType = "POSPrinter";
    dlg().OnBtnGetallprops();
    // Preset to "unset" so that the expected empty rest shows the footer was found and nothing
    // follows it.
    std::string rest = "unset";
    const std::vector<std::string> labels = blockLabels(model().output, rest);
    ASSERT_EQ(labels.size(), 25u);
    EXPECT_EQ(labels.front(), "ResultCodeExtended    ");
    EXPECT_EQ(labels.back(), "Get DeviceEnable  ");
    // On an empty output the asterisks end it.
    EXPECT_EQ(rest, "");
}

// Every list is first moved off its default and every box filled, so each expectation after the
// reset checks that something actually changed.
TEST_F(PropertiesTest, ResetPutsTheDisplaysBackToTheirDefaults)
{
    for (int list : {IDC_COMBO_DATAEVENTENABLE, IDC_COMBO_AUTODISABLE, IDC_COMBO_DEVICEENABLE, IDC_COMBO_FREEZEEVENTS,
                     IDC_COMBO_DECODEDATA, IDC_COMBO_BINARYCONVERSION, IDC_COMBO_POWERNOTIFY, IDC_COMBO_CHECKHEALTH,
                     IDC_COMBO_METHOD})
        at(list).selection = 2;
    for (int box : {IDC_EDIT_SCANDATA, IDC_EDIT_SCANDATALABEL, IDC_EDIT_SCANDATATYPE, IDC_EDIT_FIRMWAREPATH,
                    IDC_EDIT_STATISTICS})
        at(box).text = "kept";
    at(IDC_STATIC_DATACOUNT).text = "DataCount   :  9";

    dlg().resetValues();

    // The boolean lists are checked by text ("False") and the other lists by index 0.
    for (int list : {IDC_COMBO_DATAEVENTENABLE, IDC_COMBO_AUTODISABLE, IDC_COMBO_DEVICEENABLE, IDC_COMBO_FREEZEEVENTS,
                     IDC_COMBO_DECODEDATA})
        EXPECT_EQ(selected(list), "False") << list;
    for (int list : {IDC_COMBO_BINARYCONVERSION, IDC_COMBO_POWERNOTIFY, IDC_COMBO_CHECKHEALTH, IDC_COMBO_METHOD})
        EXPECT_EQ(at(list).selection, 0) << list;
    for (int box : {IDC_EDIT_SCANDATA, IDC_EDIT_SCANDATALABEL, IDC_EDIT_SCANDATATYPE, IDC_EDIT_FIRMWAREPATH,
                    IDC_EDIT_STATISTICS})
        EXPECT_EQ(at(box).text, "") << box;
    // The DataCount display goes back to a zero count with its two-blank separator.
    EXPECT_EQ(at(IDC_STATIC_DATACOUNT).text, "DataCount   :  0");
    // The method area shows the "Select method" layout.
    EXPECT_TRUE(at(IDC_EDIT_METHODPLACEHOLDER).shown);
    EXPECT_FALSE(at(IDC_BTN_APPLY).enabled);
}

// With no help file, a message is shown, focus goes to the open button and nothing is opened.
TEST_F(PropertiesTest, HelpOpensTheFileOnceAndBringsItForwardAfterwards)
{
    dlg().OnBtnHelp();
    EXPECT_EQ(host.messages, std::vector<std::string>{"TillProbe help file does not exist"});
    EXPECT_EQ(model().focus, IDC_BTN_OPEN);
    EXPECT_TRUE(host.helpOpened.empty());

    // The file is created in the working directory, which is where the next call finds it and
    // opens it.
    std::ofstream("TillProbe.html") << "<html></html>";
    dlg().OnBtnHelp();
    ASSERT_EQ(host.helpOpened.size(), 1u);
    EXPECT_EQ(std::filesystem::path(host.helpOpened[0]).filename(), "TillProbe.html");
    // With the help reported as open, a further call opens nothing new. Across the second and
    // third calls the host records two raises of the window.
    host.helpOpen = true;
    dlg().OnBtnHelp();
    EXPECT_EQ(host.helpOpened.size(), 1u);
    EXPECT_EQ(host.raised, (std::vector<std::string>{"TillProbe", "TillProbe"}));
    // The file is removed so later tests again start without a help file.
    std::filesystem::remove("TillProbe.html");
}

// Commands 0x0010, 0x0013 and 0x001F all show the about box and are handled, so only the bits
// above the lowest four decide. 0x0020, 0xF060 and 0 are not handled and leave the about count at
// 3.
TEST_F(PropertiesTest, TheSystemMenusAboutEntryIgnoresTheLowBits)
{
    for (UINT command : {0x0010u, 0x0013u, 0x001Fu}) {
        EXPECT_TRUE(dlg().OnSysCommand(command)) << command;
    }
    EXPECT_EQ(host.abouts, 3);
    for (UINT command : {0x0020u, 0xF060u, 0x0000u})
        EXPECT_FALSE(dlg().OnSysCommand(command)) << command;
    EXPECT_EQ(host.abouts, 3);
}

}  // namespace
}  // namespace advanced_properties_test
