// TillSetup's Qt views offscreen: modes, the pending flag and the prompt,
// the keys, the small dialogs, help, French, colours, and a second copy.
#include "ConfigDialogs.h"
#include "ConfigTestSupport.h"
#include "ConfigWindowSupport.h"
#include "ConfigurationWindow.h"
#include "QtTestApp.h"
#include "TestSupport.h"
#include "TillSetupApp.h"

#include "platform/sync.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QRadioButton>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace view_test {

using namespace vxtest;
using namespace ctl;

namespace {

const QColor kFace(223, 224, 227);
const QColor kCaption(14, 71, 136);

// Each test starts in English, with no device entries and no help or French strings file in the
// working folder. The same cleanup runs again after the window is closed.
class ViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        startInEnglish();
        removeLeftovers();
    }
    void TearDown() override
    {
        window.reset();
        removeLeftovers();
    }
    // What a test may leave: device entries and files in the working folder.
    static void removeLeftovers()
    {
        deleteEntries();
        for (const char* name : {"TillSetup.html", "TillSetupFrench.strings"})
            std::filesystem::remove(name);
    }
    void open() { window = vxtest::openConfigurationWindow(); }
    QComboBox* combo(int id) { return static_cast<QComboBox*>(window->Control(id)); }
    QAbstractButton* button(int id) { return static_cast<QAbstractButton*>(window->Control(id)); }
    // Picks an entry as a user would.
    void pick(int id, const QString& text) { vxtest::pickEntry(combo(id), text); }
    // The controller behind the window, used to read the mode and the pending flag.
    CFinal_UIDlg& dlg() { return window->Controller(); }
    // The text of the modal dialog open now, closing it with `key`.
    std::string answerModal(Qt::Key key)
    {
        std::string shown;
        whenModalOpens([&](QWidget* dialog) {
            if (auto* label = dialog->findChild<QLabel*>("IDC_MSGTEXT"))
                shown = label->text().toStdString();
            else if (auto* save = dialog->findChild<QLabel*>("IDC_SAVEMSG"))
                shown = save->text().toStdString();
            QTest::keyClick(dialog, key);
            if (dialog->isVisible())
                static_cast<QDialog*>(dialog)->done(0);
        });
        return shown;
    }

    std::unique_ptr<ConfigurationWindow> window;
};

}  // namespace

// In add mode the name field and Add button show and the port box is disabled. After the
// Edit/Remove radio is clicked, the device list, Modify and Remove show instead, and the menu
// items swap enabled states. Pixels sampled from screenshots are compared with kFace and kCaption.
TEST_F(ViewTest, ModesShowTheirControlsInTheDialogsColours)
{
    open();
    EXPECT_TRUE(window->Control(IDC_ENTERDEVICENAME)->isVisible());
    EXPECT_FALSE(window->Control(IDC_DEVICENAMECOMBO)->isVisible());
    EXPECT_TRUE(window->Control(IDC_ADDBUTTON)->isVisible());
    EXPECT_FALSE(window->Control(IDC_MODIFY)->isVisible());
    EXPECT_FALSE(window->Control(IDC_COMPORTCOMBO)->isEnabled());
    EXPECT_FALSE(window->Control(IDC_SUBKEYS)->isEnabled());
    EXPECT_EQ(combo(IDC_SUBKEYS)->currentText(), "Scanner");
    EXPECT_TRUE(window->MenuAction(ID_FILE_DEVICE_ADDDEVICE)->isEnabled());
    EXPECT_FALSE(window->MenuAction(ID_FILE_DEVICE_MODIFYDEVICE)->isEnabled());
    EXPECT_EQ(window->MenuBar()->objectName(), "Menu151");
    EXPECT_EQ(window->windowTitle(), "TillSetup");

    const QImage add = grabAndKeep(window.get(), "tillsetup-add-mode");
    EXPECT_EQ(QColor(add.pixel(135, 300)), kFace);
    EXPECT_EQ(QColor(add.pixel(565, 150)), kFace);  // inside a group box
    // Each of the three title bands must contain some pixel of the caption colour.
    for (const QRect title : {QRect(140, 90, 300, 22), QRect(140, 176, 300, 22), QRect(140, 278, 300, 22)})
        EXPECT_TRUE(hasColour(add, title, kCaption)) << title.y();
    // The buttons' face.
    const QRect addButton = window->Control(IDC_ADDBUTTON)->geometry();
    // Sampled 6 pixels inside the button's left edge, at its vertical middle.
    EXPECT_EQ(QColor(add.pixel(addButton.left() + 6, addButton.center().y())), kFace);

    button(IDC_EDITREMOVERADIO)->click();
    QApplication::processEvents();
    EXPECT_TRUE(dlg().EditMode());
    EXPECT_FALSE(window->Control(IDC_ENTERDEVICENAME)->isVisible());
    EXPECT_TRUE(window->Control(IDC_DEVICENAMECOMBO)->isVisible());
    EXPECT_TRUE(window->Control(IDC_MODIFY)->isVisible());
    EXPECT_TRUE(window->Control(IDC_REMOVE)->isVisible());
    EXPECT_FALSE(window->Control(IDC_ADDBUTTON)->isVisible());
    EXPECT_FALSE(window->MenuAction(ID_FILE_DEVICE_ADDDEVICE)->isEnabled());
    EXPECT_TRUE(window->MenuAction(ID_FILE_DEVICE_DELETEDEVICE)->isEnabled());
    const QImage edit = grabAndKeep(window.get(), "tillsetup-edit-mode");
    EXPECT_EQ(QColor(edit.pixel(135, 300)), kFace);
}

TEST_F(ViewTest, AChangedDeviceAsksBeforeTheModeChangesAndCancelKeepsIt)
{
    makeEntry("Alpha", "COM3");
    open();
    button(IDC_EDITREMOVERADIO)->click();
    combo(IDC_DEVICENAMECOMBO)->showPopup();  // lists the devices again
    combo(IDC_DEVICENAMECOMBO)->hidePopup();
    pick(IDC_DEVICENAMECOMBO, "Alpha");
    EXPECT_EQ(combo(IDC_COMPORTCOMBO)->currentText(), "COM3");
    EXPECT_FALSE(dlg().PendingChange());
    QLineEdit* timeout = combo(IDC_TIMEOUTCOMBO)->lineEdit();
    timeout->setFocus();
    timeout->selectAll();
    // Typing over the selected text replaces the timeout, and the change is marked pending at
    // once.
    QTest::keyClicks(timeout, "20000");
    EXPECT_EQ(combo(IDC_TIMEOUTCOMBO)->currentText(), "20000");
    EXPECT_TRUE(dlg().PendingChange());

    bool sawPrompt = false;
    // Escape in the save prompt cancels. The mode stays edit, the Edit/Remove radio stays checked,
    // and the typed timeout is kept.
    whenModalOpens([&](QWidget* dialog) {
        sawPrompt = dialog->objectName() == "CAddDevice";
        const QImage image = grabAndKeep(dialog, "caddevice");
        EXPECT_EQ(QColor(image.pixel(3, 3)), kFace);
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    button(IDC_ADDDEVICERADIO)->click();
    QApplication::processEvents();
    EXPECT_TRUE(sawPrompt);
    EXPECT_TRUE(dlg().EditMode());
    EXPECT_TRUE(static_cast<QRadioButton*>(window->Control(IDC_EDITREMOVERADIO))->isChecked());
    EXPECT_EQ(combo(IDC_TIMEOUTCOMBO)->currentText(), "20000");

    // "No" drops the change, so the switch to add mode goes through and nothing is pending.
    whenModalOpens([&](QWidget* dialog) { dialog->findChild<QAbstractButton*>("IDC_BTN_NO")->click(); });
    button(IDC_ADDDEVICERADIO)->click();
    QApplication::processEvents();
    EXPECT_FALSE(dlg().EditMode());
    EXPECT_FALSE(dlg().PendingChange());
    EXPECT_TRUE(window->Control(IDC_ENTERDEVICENAME)->isVisible());
}

TEST_F(ViewTest, EscapeDoesNothingEnterPressesTheFocusedButtonAndThePortTakesOnlyPorts)
{
    open();
    // Escape leaves the main window open.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_TRUE(window->isVisible());

    button(IDC_EDITREMOVERADIO)->click();
    window->Control(IDC_MODIFY)->setFocus();
    const std::string shown = answerModal(Qt::Key_Return);
    QTest::keyClick(window->Control(IDC_MODIFY), Qt::Key_Return);
    EXPECT_EQ(shown, "Please select a device name");

    button(IDC_ADDDEVICERADIO)->click();
    window->Control(IDC_ADDBUTTON)->setFocus();
    // A letter key on a focused button opens nothing, unlike Return.
    QTest::keyClick(window->Control(IDC_ADDBUTTON), Qt::Key_A);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    pick(IDC_CONNECTIONCOMBO, "False");
    QLineEdit* port = combo(IDC_COMPORTCOMBO)->lineEdit();
    ASSERT_TRUE(port->isEnabled());
    port->setFocus();
    // The placeholder is treated as empty by the port filter, so typing may begin with 'C'.
    EXPECT_EQ(port->text(), "-- Select --");
    port->selectAll();
    QTest::keyClicks(port, "xCOM12a3");
    // 'x' and 'a' are refused. "COM12" then takes '3'.
    EXPECT_EQ(port->text(), "COM123");
    QTest::keyClicks(port, "4");
    // A fourth digit is refused, while Backspace still passes.
    EXPECT_EQ(port->text(), "COM123");
    QTest::keyClick(port, Qt::Key_Backspace);
    EXPECT_EQ(port->text(), "COM12");
}

TEST_F(ViewTest, TheSmallDialogsAnswerAsTheirKeysSay)
{
    open();
    {
        CAddDevice prompt("lane", window.get());
        whenModalOpens([](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
        // From "lane", Escape gives exec() 1, Choice() 3 and the kept text in upper case, "LANE".
        EXPECT_EQ(prompt.exec(), 1);
        EXPECT_EQ(prompt.Choice(), 3);
        EXPECT_EQ(prompt.KeptText(), "LANE");
    }
    {
        CAddDevice prompt("lane", window.get());
        // Closing the window gives the same Choice() 3 as Escape.
        whenModalOpens([](QWidget* dialog) { dialog->close(); });
        prompt.exec();
        EXPECT_EQ(prompt.Choice(), 3);
    }
    {
        CAddDevice prompt("lane", window.get());
        whenModalOpens([](QWidget* dialog) {
            dialog->findChild<QWidget*>("IDC_SUBMIT")->setFocus();
            // Return presses the focused Submit button: Choice() 1.
            QTest::keyClick(dialog, Qt::Key_Return);
        });
        prompt.exec();
        EXPECT_EQ(prompt.Choice(), 1);
    }
    {
        CConfirmation confirmation(window.get());
        whenModalOpens([](QWidget* dialog) {
            const QImage image = grabAndKeep(dialog, "cconfirmation");
            EXPECT_EQ(QColor(image.pixel(3, 3)), kFace);
            QTest::keyClick(dialog, Qt::Key_Return);
        });
        // Return gives Rejected, so Return does not confirm in this dialog.
        EXPECT_EQ(confirmation.exec(), QDialog::Rejected);
    }
    // Each message kind is paired with the picture id it must show. Kinds 0, 1 and 7 share 184.
    for (const auto& [kind, picture] : {std::pair{0, 184}, std::pair{1, 184}, std::pair{2, 179}, std::pair{3, 180},
                                        std::pair{7, 184}}) {
        MsgBox box("Device added successfully", kind, window.get());
        EXPECT_EQ(box.PictureId(), picture) << kind;
        // The label's bitmapId property carries the same id as PictureId().
        EXPECT_EQ(box.findChild<QLabel*>("IDC_IMAGEBOX")->property("bitmapId").toInt(), picture);
        // Only kind 3 is shown and captured.
        if (kind == 3) {
            box.show();
            const QImage image = grabAndKeep(&box, "msgbox-information");
            EXPECT_EQ(QColor(image.pixel(3, 3)), kFace);
        }
    }
    CAboutDlg about(window.get());
    about.show();
    EXPECT_EQ(about.windowTitle(), "About TillSetup");
    EXPECT_EQ(about.findChild<QLabel*>("IDC_ABOUTMSG")->text(), "TillSetup, Version 1.13.2.12");
    const QImage image = grabAndKeep(&about, "caboutdlg");
    EXPECT_EQ(QColor(image.pixel(3, 3)), kFace);
}

TEST_F(ViewTest, HelpIsMissingThenShownThenBroughtForwardAndClosedWithTheDialog)
{
    open();
    // The help file is written into the working folder after the window opens.
    std::ofstream("TillSetup.html") << "<html><body><h1>Help</h1></body></html>";
    window->activateWindow();
    // F1 is sent only once the main window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 30000));  // generous, for a busy machine
    QTest::keyClick(window.get(), Qt::Key_F1);
    QApplication::processEvents();
    // Counts visible top-level windows with the help window's title.
    auto helpWindows = [] {
        int count = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            count += w->isVisible() && w->windowTitle() == "TillSuite Configuration Utility" ? 1 : 0;
        return count;
    };
    EXPECT_EQ(helpWindows(), 1);
    QWidget* help = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == "TillSuite Configuration Utility")
            help = w;
    ASSERT_NE(help, nullptr);
    grabAndKeep(help, "help-window");
    // The help window is minimized so the second F1 can be seen to restore it rather than open
    // another.
    help->showMinimized();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 30000));  // generous, for a busy machine
    QTest::keyClick(window.get(), Qt::Key_F1);
    EXPECT_EQ(helpWindows(), 1);
    EXPECT_FALSE(help->isMinimized());
    window->close();
    QApplication::processEvents();
    EXPECT_FALSE(window->isVisible());
    // Closing the main window closes the help window too.
    EXPECT_EQ(helpWindows(), 0);
}

TEST_F(ViewTest, TheMissingHelpMessage)
{
    open();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 30000));  // generous, for a busy machine
    std::string shown;
    // With no help file, F1 shows a message instead; the handler reads its text and accepts the
    // dialog.
    whenModalOpens([&](QWidget* dialog) {
        shown = dialog->findChild<QLabel*>("IDC_MSGTEXT")->text().toStdString();
        static_cast<QDialog*>(dialog)->accept();
    });
    QTest::keyClick(window.get(), Qt::Key_F1);
    EXPECT_EQ(shown, "TillSetup help file does not exists");
}

TEST_F(ViewTest, ANewTimeoutMarksAChangeInEditModeOnly)
{
    makeEntry("Alpha", "COM3");
    open();
    combo(IDC_TIMEOUTCOMBO)->addItem("20000");
    pick(IDC_TIMEOUTCOMBO, "10000");
    // In add mode a new timeout does not mark a change.
    EXPECT_FALSE(dlg().PendingChange());
    button(IDC_EDITREMOVERADIO)->click();
    combo(IDC_DEVICENAMECOMBO)->showPopup();
    combo(IDC_DEVICENAMECOMBO)->hidePopup();
    pick(IDC_DEVICENAMECOMBO, "Alpha");
    pick(IDC_TIMEOUTCOMBO, "10000");
    // In edit mode, with a device shown, picking a timeout marks a change.
    EXPECT_TRUE(dlg().PendingChange());
}

TEST_F(ViewTest, FrenchGetsTheFrenchMenuWithOrWithoutTheStringsFile)
{
    setenv("LANG", "fr_FR.UTF-8", 1);
    open();
    // LANG alone selects the French menu, but with no strings file the control texts stay English.
    EXPECT_EQ(window->MenuBar()->objectName(), "Menu167");
    EXPECT_EQ(window->MenuAction(ID_FILE_EXIT)->text(), "&Quitter    Alt+X");
    EXPECT_EQ(button(IDC_ADDDEVICERADIO)->text(), "Add device");
    window.reset();

    std::filesystem::copy_file(programDirectory() + "/TillSetupFrench.strings", "TillSetupFrench.strings");
    // The language manager is reset so the next window reads the strings file just copied.
    CLanguageManager::GetInstance().ResetForTesting();
    open();
    EXPECT_EQ(button(IDC_ADDDEVICERADIO)->text(), QString::fromUtf8("Ajouter un appareil"));
    EXPECT_EQ(combo(IDC_CONNECTIONCOMBO)->itemText(0), "Vrai");
    EXPECT_EQ(combo(IDC_TIMEOUTCOMBO)->currentText(), "10000");
    grabAndKeep(window.get(), "tillsetup-french");
}

TEST_F(ViewTest, ASecondCopyRestoresAndActivatesTheFirstAndEnds)
{
    // The first copy gets a device source that lists only COM1.
    CFinal_UIApp first(RegistryApi::System(), [] { return std::vector<std::string>{"COM1"}; });
    ASSERT_TRUE(first.IsFirstCopy());
    ConfigurationWindow* shown = first.Window();
    shown->showMinimized();
    QApplication::processEvents();
    ASSERT_TRUE(shown->isMinimized());

    const pid_t child = ::fork();
    if (child == 0) {
        const std::string program = programDirectory() + "/TillSetup";
        ::execl(program.c_str(), program.c_str(), nullptr);
        ::_exit(127);
    }
    int status = -1;
    // waitpid with WNOHANG is polled until the second copy ends, and it must exit with status 0.
    ASSERT_TRUE(waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(waitUntil([&] {
        // Events are processed inside the wait so the first copy can act on the second copy's
        // request to restore and activate it.
        QApplication::processEvents();
        return !shown->isMinimized() && shown->isActiveWindow();
    }));
}

}  // namespace view_test
