// The add flow's checks in their order, the modify flow's missing fields
// and their focus order, and the unsaved-changes prompt for each caller.
#include "ConfigTestSupport.h"
#include "FieldChecks.h"

#include <algorithm>

#include <functional>

namespace flows_test {

using namespace vxtest;
using namespace ctl;

namespace {

// Fixture for the add, modify and save-prompt flows; each test starts from a dialog that has
// already been started, so the form and the controller exist before the first step.
class FlowsTest : public ControllerTest {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        // Started on the system registry API, so the entries the tests make with makeEntry and
        // read back with storedValues are the ones the dialog reads and writes.
        start(RegistryApi::System());
    }
};

}  // namespace

TEST_F(FlowsTest, AddChecksStopAtTheFirstFailureWithItsMessageAndFocus)
{
    // An existing entry, so the "TAKEN" and "Taken " rows fail as duplicates: the name is compared
    // without case and after right-trimming, and "Taken " fails on its name even with the
    // out-of-range time-out 9999, so the name check runs before the time-out check.
    makeEntry("Taken", "COM3");
    const std::string none = "";
    const std::string blank = "Device name cannot be blank.You must enter atleast one character.";
    const std::string range = "Enter a Time out value in the range \r\n 10000 - 30000 milliseconds";
    const std::string maxRange = "Enter a Maximum timeout value in the range \r\n 60000 - 4294967296 milliseconds";
    const std::string badPort = "Invalid port value.Type a value in the COMXXX or HIDXXX format";
    // One attempt to add: the values typed into each field, the single message expected, and where
    // focus must land. The kind column is 0 for name, connection and port failures, 1 for the
    // range failures and 3 for a successful add.
    struct Row {
        const char* name;
        const char* autoDetect;  // "True", "False" or "" (no selection)
        const char* port;
        const char* timeout;
        const char* maxTimeout;
        std::string message;  // "" : added
        int kind;
        int focus;
    };
    // Rows follow the order of the checks: name, connection type, port, time-out, maximum. Bounds
    // are inclusive: 9999 and 30001 fall just outside 10000-30000, 59999 and 4294967297 just
    // outside 60000-4294967296. "com5" passes but "Com5" and "COM1234" fail. "Ok4" shows that
    // auto-detect True lets "-- Select --" through as the port.
    const Row rows[] = {
        {"", "True", "", "10000", "300000", "Please specify a device name", 0, IDC_ENTERDEVICENAME},
        {"Enter the name", "True", "", "10000", "300000", "Please specify a device name", 0, IDC_ENTERDEVICENAME},
        {"   ", "True", "", "10000", "300000", blank, 0, IDC_ENTERDEVICENAME},
        {" \t", "True", "", "10000", "300000", blank, 0, IDC_ENTERDEVICENAME},
        {"a\\b", "True", "", "10000", "300000",
         "Device name cannot contain (\\).Please enter a valid device name.", 0, IDC_ENTERDEVICENAME},
        {"TAKEN", "True", "", "10000", "300000", "This name already exists, please enter a different name", 0,
         IDC_ENTERDEVICENAME},
        {"Taken ", "True", "", "9999", "300000", "This name already exists, please enter a different name", 0,
         IDC_ENTERDEVICENAME},
        {"N1", "", "", "10000", "300000", "Please specify the connection type.", 0, -1},
        {"N2", "False", "-- Select --", "10000", "300000", "Please check out the missing fields", 0, IDC_COMPORTCOMBO},
        {"N3", "False", "", "10000", "300000", "Please check out the missing fields", 0, IDC_COMPORTCOMBO},
        {"N4", "False", "COM", "10000", "300000", badPort, 0, IDC_COMPORTCOMBO},
        {"N5", "False", "COM1234", "10000", "300000", badPort, 0, IDC_COMPORTCOMBO},
        {"N6", "False", "Com5", "10000", "300000", badPort, 0, IDC_COMPORTCOMBO},
        {"N7", "False", "COMA", "10000", "300000", badPort, 0, IDC_COMPORTCOMBO},
        {"N8", "False", "COM5", "9999", "300000", range, 1, IDC_TIMEOUTCOMBO},
        {"N9", "False", "COM5", "30001", "300000", range, 1, IDC_TIMEOUTCOMBO},
        {"N10", "False", "COM5", "1x000", "300000", range, 1, IDC_TIMEOUTCOMBO},
        {"N11", "False", "COM5", "10000", "59999", maxRange, 1, IDC_INFINITECOMBO},
        {"N12", "False", "COM5", "10000", "4294967297", maxRange, 1, IDC_INFINITECOMBO},
        {"Ok1", "False", "com5", "10000", "60000", none, 3, IDC_ADDDEVICERADIO},
        {"Ok2", "False", "HID2", "30000", "4294967296", none, 3, IDC_ADDDEVICERADIO},
        {"Ok3", "False", "COM255", "10000", "300000", none, 3, IDC_ADDDEVICERADIO},
        {"Ok4", "True", "-- Select --", "10000", "300000", none, 3, IDC_ADDDEVICERADIO},
    };
    for (const Row& row : rows) {
        // Cleared for each row, so the size check sees only this attempt's message.
        host.messages.clear();
        setText(IDC_ENTERDEVICENAME, row.name);
        if (std::string(row.autoDetect).empty()) {
            // An index of -1 leaves the connection combo with no selection; this row expects focus
            // to stay at -1.
            form().SetCurSel(IDC_CONNECTIONCOMBO, -1);
        } else {
            choose(IDC_CONNECTIONCOMBO, row.autoDetect);
        }
        setText(IDC_COMPORTCOMBO, row.port);
        setText(IDC_TIMEOUTCOMBO, row.timeout);
        setText(IDC_INFINITECOMBO, row.maxTimeout);
        // Clears the focus, so Focus() afterwards shows only where OnAddbutton put it.
        form().SetFocus(-1);
        dlg().OnAddbutton();
        const std::string expected = row.message.empty() ? "Device added successfully" : row.message;
        // ASSERT rather than EXPECT: messages[0] is read next and must exist.
        ASSERT_EQ(host.messages.size(), 1u) << row.name;
        EXPECT_EQ(host.messages[0], (Shown{expected, row.kind})) << row.name;
        EXPECT_EQ(form().Focus(), row.focus) << row.name;
        const std::string trimmed = TrimRight(row.name);
        // Names CheckString rejects (it returns nonzero), and the two spellings of the entry made
        // at the start, are not looked up as keys. For these names keyExists cannot tell whether
        // this attempt wrote anything.
        const bool checkable = CheckString(trimmed) == 0 && trimmed != "Taken" && trimmed != "TAKEN";
        const bool written = checkable && keyExists(devicePath(trimmed));
        // A key is written exactly when the row expects success, so a failed check writes nothing.
        EXPECT_EQ(written, row.message.empty()) << row.name;
        if (std::string(row.name) == "Ok4") {
            // With auto-detect True and "-- Select --" typed as the port, the stored PORT value
            // (second in the list) is COM1.
            EXPECT_EQ(storedValues(devicePath("Ok4"))[1], (StoredValue{"PORT", REG_SZ, sz("COM1")}));
        }
    }
    // The flag is set by the backslash row. No later row clears it, so it is still set after the
    // loop.
    EXPECT_TRUE(form().At(IDC_ENTERDEVICENAME).selectAll);  // after the backslash
}

TEST_F(FlowsTest, AddNeedsACategoryAndDoesNothingInEditMode)
{
    // Leaves only the placeholder in the category list and selects it, so the add fails on the
    // category before any field is checked.
    form().ResetContent(IDC_SUBKEYS);
    form().AddString(IDC_SUBKEYS, "-- Select --");
    form().SetCurSel(IDC_SUBKEYS, 0);
    fillAdd("Lane", "COM3");
    dlg().OnAddbutton();
    EXPECT_EQ(host.messages, (std::vector<Shown>{{"Please select the device type", 0}}));
    EXPECT_EQ(form().Focus(), IDC_SUBKEYS);

    // In edit/remove mode neither the Add button nor the menu command shows any message.
    dlg().OnCommand(IDC_EDITREMOVERADIO);
    host.messages.clear();
    dlg().OnAddbutton();
    dlg().OnCommand(ID_FILE_DEVICE_ADDDEVICE);  // disabled in edit/remove mode
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(FlowsTest, ModifyReportsTheFirstMissingFieldInOrder)
{
    makeEntry("Lane", "COM3");
    struct Row {
        const char* name;
        std::function<void(FormModel&)> change;
        int focus;  // 0: passes the check
    };
    // Adds the marker the form uses for a stored value it cannot show, then selects it.
    auto improper = [](FormModel& f, int id) { f.SetCurSel(id, f.AddString(id, "Improper value set")); };
    // Reuses the placeholder if the combo already lists it. Otherwise it is inserted at index 0,
    // so the selected index is always valid.
    auto select = [](FormModel& f, int id) {
        int index = f.FindStringExact(id, -1, "-- Select --");
        if (index < 0)
            index = f.InsertString(id, 0, "-- Select --");
        f.SetCurSel(id, index);
    };
    // Each row breaks one or more fields of a valid entry. The expected focus shows the order of
    // the checks: port, connection type, time-out, then maximum. Aim mode is skipped for this
    // category.
    const Row rows[] = {
        {"improper port", [&](FormModel& f) { improper(f, IDC_COMPORTCOMBO); }, IDC_COMPORTCOMBO},
        {"select port, auto-detect False", [&](FormModel& f) { select(f, IDC_COMPORTCOMBO); }, IDC_COMPORTCOMBO},
        {"empty port", [&](FormModel& f) { f.SetWindowText(IDC_COMPORTCOMBO, ""); }, IDC_COMPORTCOMBO},
        {"improper auto-detect", [&](FormModel& f) { improper(f, IDC_CONNECTIONCOMBO); }, IDC_CONNECTIONCOMBO},
        {"select time-out", [&](FormModel& f) { select(f, IDC_TIMEOUTCOMBO); }, IDC_TIMEOUTCOMBO},
        {"improper time-out", [&](FormModel& f) { improper(f, IDC_TIMEOUTCOMBO); }, IDC_TIMEOUTCOMBO},
        {"select maximum", [&](FormModel& f) { select(f, IDC_INFINITECOMBO); }, IDC_INFINITECOMBO},
        {"time-out and maximum: time-out first",
         [&](FormModel& f) {
             select(f, IDC_INFINITECOMBO);
             improper(f, IDC_TIMEOUTCOMBO);
         },
         IDC_TIMEOUTCOMBO},
        {"port before all",
         [&](FormModel& f) {
             improper(f, IDC_TIMEOUTCOMBO);
             improper(f, IDC_CONNECTIONCOMBO);
             f.SetWindowText(IDC_COMPORTCOMBO, "");
         },
         IDC_COMPORTCOMBO},
        {"aim mode is not looked at for a scanner", [&](FormModel& f) { improper(f, IDC_AIMMODECOMBO); }, 0},
    };
    for (const Row& row : rows) {
        // Reloads Lane from the registry, so each row starts from its stored values and not from
        // the previous row's changes.
        showDevice("Lane");
        host.messages.clear();
        row.change(form());
        form().SetFocus(-1);
        dlg().OnModifyValues();
        // A row that passes the missing-field check reaches the comparison, which finds nothing
        // different from the stored entry.
        if (row.focus == 0) {
            EXPECT_EQ(host.lastMessage(), "No changes made for modification") << row.name;
        } else {
            EXPECT_EQ(host.messages, (std::vector<Shown>{{"Please check out the missing fields", 0}})) << row.name;
            EXPECT_EQ(form().Focus(), row.focus) << row.name;
        }
        // Leaves edit mode between rows, so the next showDevice starts from a fresh selection.
        dlg().OnCommand(IDC_ADDDEVICERADIO);
    }
    // With auto-detect True, "-- Select --" in the port is no missing field.
    makeEntry("Auto", "COM1", "True");
    showDevice("Auto");
    host.messages.clear();
    dlg().OnModifyValues();
    EXPECT_EQ(host.lastMessage(), "No changes made for modification");
}

TEST_F(FlowsTest, ModifyOfAnImageScannerLooksAtTheAimModeNotAutoDetect)
{
    // Made under the ImageScanner category. The stored aim mode "Sideways" is not one the combo
    // lists, so it shows as improper.
    makeEntry("Imager", "COM3", "False", "Varnex", "ImageScanner");
    writeValue(devicePath("Imager", "ImageScanner"), "AIMMODE", REG_SZ, sz("Sideways"));
    form().AddString(IDC_SUBKEYS, "ImageScanner");
    dlg().OnCommand(IDC_EDITREMOVERADIO);
    choose(IDC_SUBKEYS, "ImageScanner");
    choose(IDC_DEVICENAMECOMBO, "Imager");
    EXPECT_EQ(text(IDC_AIMMODECOMBO), "Improper value set");
    // The connection combo is broken too. Focus still goes to the aim mode, so for this category
    // auto-detect is not checked.
    form().SetCurSel(IDC_CONNECTIONCOMBO, form().AddString(IDC_CONNECTIONCOMBO, "Improper value set"));
    dlg().OnModifyValues();
    EXPECT_EQ(host.lastMessage(), "Please check out the missing fields");
    EXPECT_EQ(form().Focus(), IDC_AIMMODECOMBO);
}

TEST_F(FlowsTest, ModifyRangeAndPortMessagesArePlain)
{
    makeEntry("Lane", "COM3");
    struct Row {
        int id;
        const char* value;
        std::string message;
    };
    // Unlike the add flow, where the range messages used kind 1, modify shows all three with kind
    // 0.
    const Row rows[] = {
        {IDC_COMPORTCOMBO, "Com5", "Invalid port value.Type a value in the COMXXX or HIDXXX format"},
        {IDC_TIMEOUTCOMBO, "9999", "Enter a Time out value in the range \r\n 10000 - 30000 milliseconds"},
        {IDC_INFINITECOMBO, "59999", "Enter a Maximum timeout value in the range \r\n 60000 - 4294967296 milliseconds"},
    };
    for (const Row& row : rows) {
        showDevice("Lane");
        host.messages.clear();
        setText(row.id, row.value);
        dlg().OnModifyValues();
        EXPECT_EQ(host.messages, (std::vector<Shown>{{row.message, 0}})) << row.value;
        EXPECT_EQ(form().Focus(), row.id);
        dlg().OnCommand(IDC_ADDDEVICERADIO);
    }
}

// Every caller of the prompt, with every outcome: 1 saved, 2 discarded,
// 3 cancelled, 4 nothing pending, 5 saving failed.
TEST_F(FlowsTest, EachCallerOfThePromptGoesOnOrStaysByItsOutcome)
{
    // act triggers one caller of the prompt; wentOn reports whether that caller finished its own
    // work.
    struct Caller {
        const char* name;
        std::function<void()> act;
        std::function<bool()> wentOn;
    };
    const Caller callers[] = {
        {"closing", [&] { dlg().OnClose(); }, [&] { return !host.ended.empty(); }},
        {"add-mode switch", [&] { dlg().OnCommand(IDC_ADDDEVICERADIO); },
         [&] { return !dlg().EditMode() && form().GetCheck(IDC_ADDDEVICERADIO) && !form().GetCheck(IDC_EDITREMOVERADIO); }},
        {"validation utility launch", [&] { dlg().OnValidateexe(); },
         [&] { return host.lastMessage() == "The TillProbe does not exist"; }},
        {"device-list selection", [&] { choose(IDC_DEVICENAMECOMBO, "Beta"); },
         [&] { return text(IDC_DEVICENAMECOMBO) == "Beta" && dlg().LastDevice() == "Beta"; }},
        {"category selection",
         [&] {
             form().AddString(IDC_SUBKEYS, "ImageScanner");
             choose(IDC_SUBKEYS, "ImageScanner");
         },
         [&] { return dlg().RememberedCategory() == "ImageScanner"; }},
    };
    for (const Caller& caller : callers) {
        for (int outcome = 1; outcome <= 5; ++outcome) {
            SCOPED_TRACE(std::string(caller.name) + " outcome " + std::to_string(outcome));
            // Each caller and outcome pair starts from a clean tree, a new FakeHost and a new
            // start, so no answer, message or pending flag carries over.
            deleteKeyTree("SOFTWARE\\OLEforRetail\\ServiceOPOS");
            makeEntry("Alpha", "COM3");
            makeEntry("Beta", "COM1");
            host = FakeHost();
            start(RegistryApi::System());
            showDevice("Alpha");
            if (outcome != 4) {
                // Outcome 5 answers Save (1) to an out-of-range time-out, so saving fails on the
                // range check and the caller stays.
                setText(IDC_TIMEOUTCOMBO, outcome == 5 ? "9999" : "20000");
                dlg().OnEditchangeTimeoutcombo();
                ASSERT_TRUE(dlg().PendingChange());
                // A queue of answers to the prompt. When it is empty afterwards, the prompt was
                // asked. With outcome 4 nothing is pending and nothing is queued.
                host.saveAnswers = {outcome == 5 ? 1 : outcome};
            }
            caller.act();
            EXPECT_TRUE(host.saveAnswers.empty());
            // The caller goes on after save, discard or nothing pending. It stays after cancel or
            // a failed save, keeping Alpha and its pending change.
            const bool goesOn = outcome != 3 && outcome != 5;
            EXPECT_EQ(caller.wentOn(), goesOn);
            if (goesOn) {
                EXPECT_FALSE(dlg().PendingChange());
            } else {
                EXPECT_TRUE(dlg().PendingChange());
                EXPECT_EQ(text(IDC_DEVICENAMECOMBO), "Alpha");
            }
            const auto alpha = storedValues(devicePath("Alpha"));
            // Only a successful save writes 20000; discard, cancel and failed saves leave the
            // stored time-out unchanged.
            const bool saved = std::find(alpha.begin(), alpha.end(),
                                         StoredValue{"COMMANDTIMEOUT", REG_SZ, sz("20000")}) != alpha.end();
            EXPECT_EQ(saved, outcome == 1);
            if (outcome == 5) {
                EXPECT_EQ(host.messages.front().text,
                          "Enter a Time out value in the range \r\n 10000 - 30000 milliseconds");
            }
        }
    }
}

TEST_F(FlowsTest, TheCancelledPromptKeepsTheFirstDeviceWithItsChangeAndNoForgetsIt)
{
    makeEntry("Alpha", "COM3");
    makeEntry("Beta", "COM1");
    showDevice("Alpha");
    // Choosing a new port on the shown device makes a change pending, so the next device choice
    // asks first.
    choose(IDC_COMPORTCOMBO, "COM1");
    host.saveAnswers = {3};
    // Answer 3 (cancel) keeps Alpha selected with its unsaved COM1.
    choose(IDC_DEVICENAMECOMBO, "Beta");
    EXPECT_EQ(text(IDC_DEVICENAMECOMBO), "Alpha");
    EXPECT_EQ(text(IDC_COMPORTCOMBO), "COM1");
    host.saveAnswers = {2};
    // Answer 2 (discard) lets Beta be shown and clears the pending flag.
    choose(IDC_DEVICENAMECOMBO, "Beta");
    EXPECT_EQ(text(IDC_DEVICENAMECOMBO), "Beta");
    EXPECT_EQ(text(IDC_COMPORTCOMBO), "COM1");  // Beta's own port
    EXPECT_FALSE(dlg().PendingChange());
    showDevice("Alpha");
    // Alpha shows its stored COM3 again, so the discarded COM1 was never written.
    EXPECT_EQ(text(IDC_COMPORTCOMBO), "COM3");
}

TEST_F(FlowsTest, StoredValuesTheFormCannotShowAreMarked)
{
    // COM77 is not in the port list, 5 is below the time-out range and 4294967297 is one above the
    // maximum range, so all three show as improper. For the port only, the stored value is also
    // shown in a note.
    makeEntry("Odd", "COM77");
    writeValue(devicePath("Odd"), "COMMANDTIMEOUT", REG_SZ, sz("5"));
    writeValue(devicePath("Odd"), "MAXIMUMTIMEOUT", REG_SZ, sz("4294967297"));
    showDevice("Odd");
    EXPECT_EQ(text(IDC_COMPORTCOMBO), "Improper value set");
    EXPECT_TRUE(form().IsWindowVisible(IDC_PORTNUMBER));
    EXPECT_EQ(text(IDC_PORTNUMBER), "** Note: Present port value is COM77");
    EXPECT_EQ(text(IDC_TIMEOUTCOMBO), "Improper value set");
    EXPECT_EQ(text(IDC_INFINITECOMBO), "Improper value set");
    // Without the value: "-- Select --".
    makeEntry("Bare", "COM3");
    HKEY key = nullptr;
    // Removes the time-out value directly through the registry API, so the entry has no value at
    // all, unlike an unreadable one.
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, devicePath("Bare").c_str(), 0, KEY_ALL_ACCESS, &key);
    RegDeleteValueA(key, "COMMANDTIMEOUT");
    RegCloseKey(key);
    // Choosing another device reloads the form: the missing value shows the placeholder, and the
    // port note from Odd is hidden again.
    choose(IDC_DEVICENAMECOMBO, "Bare");
    EXPECT_EQ(text(IDC_TIMEOUTCOMBO), "-- Select --");
    EXPECT_FALSE(form().IsWindowVisible(IDC_PORTNUMBER));
}

TEST_F(FlowsTest, AChangeSetsThePendingFlagOnlyForADeviceShownInEditMode)
{
    // In add mode, edits never set the pending flag.
    choose(IDC_TIMEOUTCOMBO, "10000");
    setText(IDC_INFINITECOMBO, "70000");
    dlg().OnEditchangeInfinitecombo();
    EXPECT_FALSE(dlg().PendingChange());
    makeEntry("Lane", "COM3");
    dlg().OnCommand(IDC_EDITREMOVERADIO);
    dlg().OnEditchangeInfinitecombo();
    EXPECT_FALSE(dlg().PendingChange());  // no device chosen yet
    choose(IDC_DEVICENAMECOMBO, "Lane");
    // With a device shown in edit mode, an edit notification alone sets the flag, even though the
    // port text is unchanged.
    dlg().OnEditupdateComportcombo();
    EXPECT_TRUE(dlg().PendingChange());
}

}  // namespace flows_test
