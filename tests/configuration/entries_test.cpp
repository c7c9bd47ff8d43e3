// The OPOS device entries as the add, modify, save and remove flows leave
// them: values, types, NUL-counted sizes, the default value and order.
#include "ConfigTestSupport.h"

namespace entries_test {

using namespace vxtest;
using namespace ctl;

namespace {

// Runs every flow against the real registry through RegistryApi::System(), so storedValues and
// keyExists read exactly what the controller wrote.
class EntriesTest : public ControllerTest {
protected:
    void SetUp() override
    {
        // Must run before start: the base SetUp begins each test with no device entries.
        ControllerTest::SetUp();
        start(RegistryApi::System());
    }
};

}  // namespace

TEST_F(EntriesTest, AddWritesTheEntryInOrderWithTheProgIdAsDefault)
{
    // The trailing spaces and tab check that the name is trimmed before it becomes a key.
    fillAdd("Front Lane  \t", "COM3");
    dlg().OnAddbutton();
    // Kind 3 is the kind every success message in these tests carries.
    EXPECT_EQ(host.messages, (std::vector<Shown>{{"Device added successfully", 3}}));
    EXPECT_FALSE(keyExists(devicePath("Front Lane  \t")));
    // The order is the write order: default value (ProgID) first, then PORT and AUTODETECT, then
    // the maker, the two timeouts and the three extras.
    EXPECT_EQ(storedValues(devicePath("Front Lane")),
              (std::vector<StoredValue>{
                  {"", REG_SZ, sz("VX.ScannerSO")},
                  {"PORT", REG_SZ, sz("COM3")},
                  {"AUTODETECT", REG_SZ, sz("False")},
                  {"MANUFACTURER", REG_SZ, sz("Varnex")},
                  {"COMMANDTIMEOUT", REG_SZ, sz("10000")},
                  {"MAXIMUMTIMEOUT", REG_SZ, sz("300000")},
                  {"CLAIMTIMEOUT_0", REG_SZ, sz("500")},
                  {"SCANDATAOPTION_01", REG_DWORD, dword(0)},
                  {"DECODE_GS1_LTD", REG_DWORD, dword(0)},
              }));
    // The form is fresh again, in add mode.
    EXPECT_EQ(text(IDC_ENTERDEVICENAME), "Enter the name");
    // The reset puts the connection combo back to "True", the state that makes a bare add
    // auto-detect.
    EXPECT_EQ(text(IDC_CONNECTIONCOMBO), "True");
    EXPECT_EQ(form().Focus(), IDC_ADDDEVICERADIO);
}

TEST_F(EntriesTest, AddWithAutoDetectStoresCom1AndAnIsoLatinName)
{
    // Only the name is set, so the fresh form's auto-detect "True" applies and PORT falls back to
    // COM1. The name is typed as UTF-8 but the key holds the single-byte Latin form.
    setText(IDC_ENTERDEVICENAME, "Caf\xC3\xA9");
    dlg().OnAddbutton();
    ASSERT_EQ(host.lastMessage(), "Device added successfully");
    const auto values = storedValues(devicePath("Caf\xE9"));
    ASSERT_GE(values.size(), 3u);
    EXPECT_EQ(values[1], (StoredValue{"PORT", REG_SZ, sz("COM1")}));
    EXPECT_EQ(values[2], (StoredValue{"AUTODETECT", REG_SZ, sz("True")}));
    dlg().OnCommand(IDC_EDITREMOVERADIO);
    // The edit list converts the key name back to the UTF-8 form that was typed.
    EXPECT_EQ(items(IDC_DEVICENAMECOMBO), (std::vector<std::string>{"-- Select --", "Caf\xC3\xA9"}));
}

TEST_F(EntriesTest, ModifyRewritesFiveValuesAddsMissingExtrasAndLeavesCounters)
{
    makeEntry("Lane1", "COM3");
    writeValue(devicePath("Lane1"), "GOODSCANCOUNT", REG_DWORD, dword(41));
    makeEntry("Lane2", "COM3");
    // Lane2 already has the extra CLAIMTIMEOUT_0 with a non-default value.
    writeValue(devicePath("Lane2"), "CLAIMTIMEOUT_0", REG_SZ, sz("750"));
    for (const char* name : {"Lane1", "Lane2"}) {
        showDevice(name);
        setText(IDC_TIMEOUTCOMBO, "20000");
        // setText runs no handler; this edit-change handler is what marks the change as pending.
        dlg().OnEditchangeTimeoutcombo();
        EXPECT_TRUE(dlg().PendingChange());
        dlg().OnModifyValues();
        EXPECT_EQ(host.lastMessage(), "Specified settings modified successfully");
        EXPECT_EQ(host.messages.back().kind, 3);
        EXPECT_FALSE(dlg().PendingChange());
        EXPECT_EQ(form().Focus(), IDC_MODIFY);
        // Returning to add mode lets the next showDevice switch modes again, as it did for Lane1.
        dlg().OnCommand(IDC_ADDDEVICERADIO);
    }
    // GOODSCANCOUNT keeps its place, while AUTODETECT now comes after it instead of third. The
    // three missing extras are appended with their defaults.
    EXPECT_EQ(storedValues(devicePath("Lane1")),
              (std::vector<StoredValue>{
                  {"", REG_SZ, sz("VX.ScannerSO")},
                  {"PORT", REG_SZ, sz("COM3")},
                  {"MANUFACTURER", REG_SZ, sz("Varnex")},
                  {"COMMANDTIMEOUT", REG_SZ, sz("20000")},
                  {"MAXIMUMTIMEOUT", REG_SZ, sz("300000")},
                  {"GOODSCANCOUNT", REG_DWORD, dword(41)},
                  {"AUTODETECT", REG_SZ, sz("False")},
                  {"CLAIMTIMEOUT_0", REG_SZ, sz("500")},
                  {"SCANDATAOPTION_01", REG_DWORD, dword(0)},
                  {"DECODE_GS1_LTD", REG_DWORD, dword(0)},
              }));
    const auto lane2 = storedValues(devicePath("Lane2"));
    // An existing extra keeps its value (750, not 500); only missing extras get defaults.
    EXPECT_NE(std::find(lane2.begin(), lane2.end(), StoredValue{"CLAIMTIMEOUT_0", REG_SZ, sz("750")}), lane2.end());
}

TEST_F(EntriesTest, ModifyWithoutAChangeRewritesAndSaysNoChangesAndAutoDetectTrueStoresCom1)
{
    // AUTODETECT "True" with port COM3 shows that a modify stores COM1 whenever auto-detect is on.
    makeEntry("Lane1", "COM3", "True");
    showDevice("Lane1");
    dlg().OnModifyValues();
    // The message says nothing changed, yet the values below show the entry was still rewritten.
    EXPECT_EQ(host.lastMessage(), "No changes made for modification");
    EXPECT_EQ(text(IDC_DEVICENAMECOMBO), "Lane1");
    const auto values = storedValues(devicePath("Lane1"));
    EXPECT_NE(std::find(values.begin(), values.end(), StoredValue{"PORT", REG_SZ, sz("COM1")}), values.end());
    // DECODE_GS1_LTD last means the extras were appended even though there was no change.
    EXPECT_EQ(values.back(), (StoredValue{"DECODE_GS1_LTD", REG_DWORD, dword(0)}));
}

TEST_F(EntriesTest, ThePromptsSaveRewritesWithoutExtrasAndRenamesTheService)
{
    makeEntry("Lane1", "COM3");
    // The default value is replaced so the test can see the save write the ProgID back.
    writeValue(devicePath("Lane1"), "", REG_SZ, sz("Someone.Else"));
    writeValue(devicePath("Lane1"), "NOREADCOUNT", REG_DWORD, dword(7));
    makeEntry("Lane2", "COM1");
    showDevice("Lane1");
    choose(IDC_COMPORTCOMBO, "COM1");
    ASSERT_TRUE(dlg().PendingChange());
    // Answer 1 means save. A prompt with no queued answer fails the test and returns 3.
    host.saveAnswers = {1};
    choose(IDC_DEVICENAMECOMBO, "Lane2");
    // The prompt names the device being left, upper-cased.
    EXPECT_EQ(host.prompts, (std::vector<std::string>{"LANE1"}));
    EXPECT_EQ(host.lastMessage(), "Specified settings modified successfully");
    EXPECT_EQ(text(IDC_DEVICENAMECOMBO), "Lane2");
    // The save from the prompt restores the ProgID, keeps NOREADCOUNT and ends at AUTODETECT,
    // without the extras that OnModifyValues appends.
    EXPECT_EQ(storedValues(devicePath("Lane1")),
              (std::vector<StoredValue>{
                  {"", REG_SZ, sz("VX.ScannerSO")},
                  {"PORT", REG_SZ, sz("COM1")},
                  {"MANUFACTURER", REG_SZ, sz("Varnex")},
                  {"COMMANDTIMEOUT", REG_SZ, sz("10000")},
                  {"MAXIMUMTIMEOUT", REG_SZ, sz("300000")},
                  {"NOREADCOUNT", REG_DWORD, dword(7)},
                  {"AUTODETECT", REG_SZ, sz("False")},
              }));
}

TEST_F(EntriesTest, ADeviceDeletedMeanwhileCountsAsSavedAndNothingIsWritten)
{
    makeEntry("Lane1", "COM3");
    makeEntry("Lane2", "COM1");
    showDevice("Lane1");
    choose(IDC_COMPORTCOMBO, "COM1");
    // The key vanishes while its change is still pending.
    deleteKeyTree(devicePath("Lane1"));
    host.saveAnswers = {1};
    dlg().OnClose();
    // The dialog still ends with 0, shows no message and does not recreate the key.
    EXPECT_EQ(host.ended, (std::vector<int>{0}));
    EXPECT_TRUE(host.messages.empty());
    EXPECT_FALSE(keyExists(devicePath("Lane1")));
    EXPECT_FALSE(dlg().PendingChange());
    EXPECT_EQ(items(IDC_DEVICENAMECOMBO), (std::vector<std::string>{"-- Select --", "Lane2"}));
}

TEST_F(EntriesTest, RemoveDeletesTheKeyAndTheListFallsBackToSelect)
{
    makeEntry("Only", "COM3");
    showDevice("Only");
    dlg().OnRemove();
    EXPECT_EQ(host.confirmations, 1);
    EXPECT_EQ(host.lastMessage(), "Device removed successfully");
    EXPECT_EQ(host.messages.back().kind, 3);
    EXPECT_FALSE(keyExists(devicePath("Only")));
    EXPECT_EQ(items(IDC_DEVICENAMECOMBO), (std::vector<std::string>{"-- Select --"}));
    EXPECT_EQ(text(IDC_DEVICENAMECOMBO), "-- Select --");
    // After a remove, focus moves to the category list and the device list keeps only the
    // placeholder.
    EXPECT_EQ(form().Focus(), IDC_SUBKEYS);

    makeEntry("Kept", "COM3");
    showDevice("Kept");
    // Declining the confirmation must leave the key in place.
    host.confirmAnswer = false;
    dlg().OnRemove();
    EXPECT_TRUE(keyExists(devicePath("Kept")));
}

// Only Capitals and Lower are listed. The maker must be a REG_SZ equal to the whole name in any
// case, the lower-case value name still counts, and Image belongs to another category.
TEST_F(EntriesTest, OnlyAWholeMakerNameInAnyCaseListsADevice)
{
    makeEntry("Capitals", "COM3", "False", "VARNEX");
    makeEntry("MoreWords", "COM3", "False", "Varnex Corp");
    makeEntry("NoMaker", "COM3", "False", "");
    makeEntry("Dword", "COM3", "False", "");
    writeValue(devicePath("Dword"), "MANUFACTURER", REG_DWORD, dword(1));
    makeEntry("Lower", "COM3", "False", "");
    writeValue(devicePath("Lower"), "manufacturer", REG_SZ, sz("varnex"));
    makeEntry("Image", "COM3", "False", "Varnex", "ImageScanner");
    dlg().OnCommand(IDC_EDITREMOVERADIO);
    EXPECT_EQ(items(IDC_DEVICENAMECOMBO), (std::vector<std::string>{"-- Select --", "Capitals", "Lower"}));
}

TEST_F(EntriesTest, AnImageScannerEntryNamesTheImagerAndKeepsItsAimMode)
{
    // The category is added to the list first, because the fresh form's list need not hold it.
    form().AddString(IDC_SUBKEYS, "ImageScanner");
    choose(IDC_SUBKEYS, "ImageScanner");
    EXPECT_TRUE(form().IsWindowVisible(IDC_AIMMODECOMBO));
    fillAdd("Imager", "HID1");
    choose(IDC_AIMMODECOMBO, "Interlaced");
    dlg().OnAddbutton();
    ASSERT_EQ(host.lastMessage(), "Device added successfully");
    const auto values = storedValues(devicePath("Imager", "ImageScanner"));
    // Ten values: the nine of a scanner entry plus AIMMODE, which is written last.
    ASSERT_EQ(values.size(), 10u);
    EXPECT_EQ(values[0], (StoredValue{"", REG_SZ, sz("VX.ImagerSO")}));
    EXPECT_EQ(values[9], (StoredValue{"AIMMODE", REG_SZ, sz("Interlaced")}));
}

}  // namespace entries_test
