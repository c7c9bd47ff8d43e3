// The Advanced View as a Qt window offscreen: the frame and its layouts as
// pictures, the menu (English and French), colours, the claim edit's keys,
// the close box, and the switch between the two views.
// Before Qt's headers, whose "slots" it would meet.
#include "ControlFixtures.h"

#include "AdvancedMethodTexts.h"
#include "AdvancedStrings.h"
#include "AdvancedTestSupport.h"
#include "AdvancedWindow.h"
#include "ProbeStrings.h"
#include "QtTestApp.h"
#include "TestSupport.h"
#include "TillProbeApp.h"
#include "TillProbeWindow.h"

#include "PictureBox.h"
#include "QtMessagePump.h"
#include "TextCoding.h"
#include "simulator/imager_images.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace advanced_view_test {

using namespace vxtest;
using namespace adv;

namespace {

// Fixture for the real Qt window: the Qt application and a message pump are made before any
// window, and TearDown drops the window before the pump and both before the base teardown, the
// reverse of their making.
class AdvancedViewTest : public AdvancedTest {
protected:
    void SetUp() override
    {
        AdvancedTest::SetUp();
        qtApp();
        pump = std::make_unique<QtMessagePump>();
        control.SetNumber("State", 2);
    }
    void TearDown() override
    {
        window.reset();
        pump.reset();
        AdvancedTest::TearDown();
    }
    void open()
    {
        // Each call builds a new window; processEvents lets the show events run, so visibility and
        // geometry are final before any check.
        window = std::make_unique<AdvancedWindow>(&control, &imageControl);
        window->show();
        QApplication::processEvents();
    }
    // Control hands back a plain widget; these casts rely on each id naming a widget of that type.
    QComboBox* list(int id) { return static_cast<QComboBox*>(window->Control(id)); }
    QPushButton* button(int id) { return static_cast<QPushButton*>(window->Control(id)); }
    QLineEdit* edit(int id) { return static_cast<QLineEdit*>(window->Control(id)); }
    QLabel* label(int id) { return static_cast<QLabel*>(window->Control(id)); }
    QString output() { return static_cast<QTextEdit*>(window->Control(IDC_OUTPUT))->toPlainText(); }
    // findText must find the item or the test stops; setCurrentIndex does not emit activated, so
    // the signal is emitted by hand as a user's choice would emit it.
    void pick(int id, const QString& text)
    {
        const int index = list(id)->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        list(id)->setCurrentIndex(index);
        emit list(id)->activated(index);
    }
    // Entries that open a submenu are bracketed, so a submenu can be told from a plain action of
    // the same text.
    std::vector<QString> menuTexts(QMenu* menu)
    {
        std::vector<QString> texts;
        for (QAction* action : menu->actions())
            texts.push_back(action->menu() ? "[" + action->text() + "]" : action->text());
        return texts;
    }
    QMenu* topMenu(int index) { return m_menu(index); }
    QMenu* m_menu(int index) { return window->MenuBar()->actions().at(index)->menu(); }
    // Counts exact matches only: "Open(Lane 1)" does not count "Open(Lane 2)".
    int count(const std::string& call)
    {
        const auto all = control.Calls();
        return static_cast<int>(std::count(all.begin(), all.end(), call));
    }

    // The controller's model; writing to it changes nothing on screen until show() copies it to
    // the widgets.
    AdvancedViewModel& shown() { return window->Controller().Model(); }
    // The model's state on the widgets.
    void show()
    {
        window->SyncToWidgets();
        QApplication::processEvents();
    }
    QTextEdit* box(int id) { return static_cast<QTextEdit*>(window->Control(id)); }

    std::unique_ptr<QtMessagePump> pump;
    std::unique_ptr<AdvancedWindow> window;
};

// The space the label's text needs, laid out as the label lays it out.
QSize needed(const QLabel* label)
{
    // The label's text is measured with its own font and alignment inside its content width, with
    // a height of 10000 so the height is never what limits it; word wrap is added only when the
    // label wraps.
    const QRect room = label->contentsRect();
    const int flags = static_cast<int>(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
    return label->fontMetrics().boundingRect(QRect(0, 0, room.width(), 10000), flags, label->text()).size();
}

TEST_F(AdvancedViewTest, TheFrameWithTheScannerLayout)
{
    addEntry("Lane 1");
    open();
    EXPECT_EQ(window->windowTitle(), "TillProbe - Advanced View");
    // The window has a fixed size in the scanner layout; the output box spans 661 pixels here,
    // against 515 when the preview stands beside it.
    EXPECT_EQ(window->size(), QSize(970, 707));
    EXPECT_FALSE(window->Control(IDC_COMBO_DEVICETYPE)->isEnabled());
    EXPECT_EQ(list(IDC_COMBO_DEVICETYPE)->currentText(), "Scanner");
    EXPECT_EQ(label(IDC_STATIC_DATACOUNT)->text(), "DataCount   :   0");
    pick(IDC_COMBO_DEVICENAME, "Lane 1");
    // The device info keeps CRLF line ends, including after the last line.
    EXPECT_EQ(label(IDC_STATIC_DEVICEINFO)->text(), "Auto Detect = False\r\nPort = COM3\r\n");
    EXPECT_TRUE(label(IDC_STATIC_DEVICEINFOTITLE)->isVisible());
    EXPECT_TRUE(label(IDC_STATIC_DEVICEINFOTITLE)->font().bold());
    EXPECT_EQ(edit(IDC_EDIT_CLAIMTIMEOUT)->text(), "10000");
    EXPECT_EQ(label(IDC_STATIC_SPECIFICTITLE)->text(), "Scanner Specific Properties");
    for (const int id : {IDC_BTN_SCANDATA, IDC_BTN_SCANDATALABEL, IDC_BTN_SCANDATATYPE, IDC_BTN_SETDECODEDATA,
                         IDC_EDIT_SCANDATA, IDC_BTN_GETALLPROPS, IDC_BTN_CHECKHEALTH})
        EXPECT_TRUE(window->Control(id)->isVisible()) << id;
    for (const int id : {IDC_BTN_CAPAIM, IDC_BTN_FRAMEDATA, IDC_PREVIEW, IDC_BTN_VIEWIMAGE, IDC_BTN_GETDEVICEENABLE,
                         IDC_BTN_OUTPUTID, IDC_BTN_CLEAROUTPUT, IDC_BTN_HELP})
        EXPECT_FALSE(window->Control(id)->isVisible()) << id;
    EXPECT_EQ(window->Control(IDC_OUTPUT)->geometry(), QRect(286, 471, 661, 151));
    EXPECT_EQ(button(IDC_BTN_CLAIM)->text(), "Cl&aimDevice");
    EXPECT_EQ(button(IDC_BTN_OPEN)->toolTip(), "Click to Open the connection");
    // Titles in blue on the face, other statics black on it.
    EXPECT_EQ(label(IDC_GROUP_PROPERTIES)->palette().color(QPalette::WindowText), QColor(14, 71, 136));
    EXPECT_EQ(label(IDC_STATIC_STATUS)->palette().color(QPalette::Window), QColor(224, 223, 228));
    EXPECT_EQ(window->Control(IDC_OUTPUT)->palette().color(QPalette::Base), QColor(Qt::white));
    const QImage shot = grabAndKeep(window.get(), "tillprobe-advanced-scanner");
    EXPECT_TRUE(hasColour(shot, label(IDC_GROUP_PROPERTIES)->geometry().translated(0, 24), QColor(14, 71, 136)));
}

TEST_F(AdvancedViewTest, TheMenuHasNoSoftwareRevisionNorMenuCommandAndRaiseErrorEventOnlyWhenEnabled)
{
    open();
    // English gets the menu bar named "Menu166"; French gets "Menu217" in the next test.
    EXPECT_EQ(window->MenuBar()->objectName(), "Menu166");
    EXPECT_EQ(menuTexts(topMenu(0)), (std::vector<QString>{"Re-Enable DataEvent", "E&xit    Alt+X"}));
    EXPECT_EQ(menuTexts(topMenu(1)), (std::vector<QString>{"[Do an Image Command]", "Do a Serial Command  ",
                                                            "Command Timeout"}));
    QMenu* images = topMenu(1)->findChild<QMenu*>("ImageCommands");
    ASSERT_NE(images, nullptr);
    EXPECT_EQ(menuTexts(images), (std::vector<QString>{"DIO_GET_BMP_IMAGE", "DIO_GET_JPEG_IMAGE",
                                                        "DIO_GET_TIFFBIN_IMAGE", "DIO_GET_TIFFGRAY_IMAGE"}));
    EXPECT_EQ(window->MenuAction(ID_DIO_GETSWREV), nullptr);
    EXPECT_EQ(window->MenuAction(ID_DIO_MENUCOMMAND), nullptr);
    EXPECT_EQ(menuTexts(topMenu(2)), (std::vector<QString>{"&Basic View                 Alt+B",
                                                            "&Configuration Utility  Alt+C"}));
    EXPECT_EQ(menuTexts(topMenu(3)), (std::vector<QString>{"TillProbe Help       F1", "Abo&ut TillProbe    Alt+U"}));
    // The check mark of "Re-Enable DataEvent" follows each choice.
    QAction* reEnable = window->MenuAction(ID_FILE_REENABLEDATAEVENT);
    ASSERT_TRUE(reEnable->isCheckable());
    // The action is checkable, so each trigger flips both the check mark and the model's
    // reEnableDataEvent flag.
    reEnable->trigger();
    EXPECT_TRUE(reEnable->isChecked());
    EXPECT_TRUE(window->Controller().Model().reEnableDataEvent);
    reEnable->trigger();
    EXPECT_FALSE(reEnable->isChecked());
    EXPECT_FALSE(window->Controller().Model().reEnableDataEvent);
    // The window is destroyed before the ini file is changed, so the next open reads the new
    // contents.
    window.reset();

    std::string ini = readFile("resultsProperty.ini");
    // 13 is the length of "[ErrorEvent]" with its newline, so the new key goes on the line right
    // after the section header.
    ini.insert(ini.find("[ErrorEvent]\n") + 13, "Enable=10\n");
    // Binary mode writes the text back without any line-end conversion.
    std::ofstream("resultsProperty.ini", std::ios::binary | std::ios::trunc) << ini;
    open();
    images = topMenu(1)->findChild<QMenu*>("ImageCommands");
    ASSERT_NE(images, nullptr);
    EXPECT_EQ(menuTexts(images).back(), "Raise Error Event");
    ASSERT_NE(window->MenuAction(ID_DIO_RAISEERROREVENT), nullptr);
}

TEST_F(AdvancedViewTest, FrenchGetsMenu217WithoutTheImageCommandsSubmenu)
{
    // The language is chosen through LANG, and the French strings file is copied into the working
    // directory before the window is built.
    setenv("LANG", "fr_FR.UTF-8", 1);
    std::filesystem::copy_file(programDirectory() + "/TillProbeFrench.strings", "TillProbeFrench.strings");
    open();
    EXPECT_EQ(window->MenuBar()->objectName(), "Menu217");
    EXPECT_EQ(window->MenuAction(ID_FILE_EXIT)->text(), "&Quitter    Alt+X");
    EXPECT_NE(window->MenuAction(ID_DIO_IMAGECOMMANDS), nullptr);
    EXPECT_NE(window->MenuAction(ID_DIO_SERIALCOMMAND), nullptr);
    for (const int absent : {ID_DIO_BMP, ID_DIO_JPEG, ID_DIO_RAISEERROREVENT, ID_DIO_COMMANDTIMEOUT, ID_DIO_GETSWREV})
        EXPECT_EQ(window->MenuAction(absent), nullptr) << absent;
    EXPECT_EQ(topMenu(1)->findChild<QMenu*>("ImageCommands"), nullptr);
    // The plain image entry does nothing.
    control.ClearCalls();
    // Without its submenu, the image entry triggers no device call and leaves the device type as
    // it was.
    window->MenuAction(ID_DIO_IMAGECOMMANDS)->trigger();
    EXPECT_TRUE(control.Calls().empty());
    EXPECT_EQ(list(IDC_COMBO_DEVICETYPE)->currentText(), "Scanner");
}

TEST_F(AdvancedViewTest, EachMethodLayoutOnScreen)
{
    open();
    const struct {
        const char* method;
        const char* name;
        std::vector<int> shown;
        std::vector<int> hidden;
    } cases[] = {
        {"CompareFWVersion", "comparefwversion", {IDC_EDIT_FIRMWAREPATH, IDC_BTN_BROWSE, IDC_BTN_APPLY},
         {IDC_EDIT_STATISTICS, IDC_BTN_STATAPPLY, IDC_EDIT_METHODPLACEHOLDER}},
        {"ResetStatistics", "resetstatistics", {IDC_EDIT_STATISTICS, IDC_BTN_STATAPPLY},
         {IDC_EDIT_FIRMWAREPATH, IDC_BTN_BROWSE, IDC_BTN_APPLY, IDC_EDIT_METHODPLACEHOLDER}},
        {"RetrieveStatistics", "retrievestatistics", {IDC_EDIT_STATISTICS, IDC_BTN_STATAPPLY},
         {IDC_EDIT_FIRMWAREPATH, IDC_BTN_APPLY}},
        {"UpdateFW", "updatefw", {IDC_EDIT_FIRMWAREPATH, IDC_BTN_BROWSE, IDC_BTN_APPLY}, {IDC_EDIT_STATISTICS}},
        {"UpdateStatistics", "updatestatistics", {IDC_EDIT_STATISTICS, IDC_BTN_STATAPPLY}, {IDC_BTN_APPLY}},
        {"Select method", "select", {IDC_EDIT_METHODPLACEHOLDER, IDC_BTN_BROWSE, IDC_BTN_APPLY},
         {IDC_EDIT_FIRMWAREPATH, IDC_EDIT_STATISTICS, IDC_BTN_STATAPPLY}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        pick(IDC_COMBO_METHOD, c.method);
        for (const int id : c.shown)
            EXPECT_TRUE(window->Control(id)->isVisible()) << id;
        for (const int id : c.hidden)
            EXPECT_FALSE(window->Control(id)->isVisible()) << id;
        grabAndKeep(window.get(), std::string("tillprobe-advanced-method-") + c.name);
    }
    // With "Select method" chosen last, Apply is shown but left disabled.
    EXPECT_FALSE(window->Control(IDC_BTN_APPLY)->isEnabled());

    // The firmware path's prompt goes when the edit gains the focus.
    pick(IDC_COMBO_METHOD, "UpdateFW");
    EXPECT_EQ(edit(IDC_EDIT_FIRMWAREPATH)->text(), "Enter file path here");
    EXPECT_TRUE(window->Control(IDC_BTN_APPLY)->isEnabled());
    // The window is activated first so that setFocus delivers a focus-in event to the edit, which
    // clears the prompt.
    window->activateWindow();
    edit(IDC_EDIT_FIRMWAREPATH)->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(edit(IDC_EDIT_FIRMWAREPATH)->text(), "");

    // A firmware update in progress (its Apply left the button off): another
    // firmware method does not turn it on.
    window->Controller().Model().at(IDC_BTN_APPLY).enabled = false;
    control.SetNumber("State", 3);
    pick(IDC_COMBO_METHOD, "CompareFWVersion");
    EXPECT_FALSE(window->Control(IDC_BTN_APPLY)->isEnabled());
}

TEST_F(AdvancedViewTest, TheClaimEditTakesDigitsAndMinusOnlyAndEscapeKeepsTheView)
{
    addEntry("Lane 1");
    open();
    pick(IDC_COMBO_DEVICENAME, "Lane 1");
    window->activateWindow();
    QLineEdit* timeout = edit(IDC_EDIT_CLAIMTIMEOUT);
    timeout->setFocus();
    timeout->clear();
    // Letters and the space are refused, so "12ab 3-" leaves "123-".
    QTest::keyClicks(timeout, "12ab 3-");
    EXPECT_EQ(timeout->text(), "123-");
    // A shifted 5 is refused while the keypad 4 is taken, so only 4 is added.
    QTest::keyClick(timeout, Qt::Key_5, Qt::ShiftModifier);
    QTest::keyClick(timeout, Qt::Key_4, Qt::KeypadModifier);
    EXPECT_EQ(timeout->text(), "123-4");
    QTest::keyClick(timeout, Qt::Key_Backspace);
    QTest::keyClick(timeout, Qt::Key_Backspace);
    EXPECT_EQ(timeout->text(), "123");
    // Escape in the edit must not close the view.
    QTest::keyClick(timeout, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_TRUE(window->isVisible());

    // Enter presses the focused button.
    button(IDC_BTN_OPEN)->setFocus();
    // Return presses the focused button, so Open is called exactly once with the chosen name.
    QTest::keyClick(button(IDC_BTN_OPEN), Qt::Key_Return);
    EXPECT_EQ(count("Open(Lane 1)"), 1);
    EXPECT_EQ(output(), "Open   :    OPOS_SUCCESS");
    button(IDC_BTN_CLAIM)->setFocus();
    QTest::keyClick(button(IDC_BTN_CLAIM), Qt::Key_Return);
    // The claim uses the timeout typed above, 123, and starts the data-count timer at 10 ms.
    EXPECT_EQ(count("ClaimDevice(123)"), 1);
    EXPECT_TRUE(window->DataCountTimer()->isActive());
    EXPECT_EQ(window->DataCountTimer()->interval(), 10);
}

TEST_F(AdvancedViewTest, TheCloseBoxClosesAnOpenDeviceOnceAndEndsTheView)
{
    addEntry("Lane 1");
    open();
    pick(IDC_COMBO_DEVICENAME, "Lane 1");
    button(IDC_BTN_OPEN)->click();
    button(IDC_BTN_CLAIM)->click();
    ASSERT_TRUE(window->DataCountTimer()->isActive());
    control.ClearCalls();
    // Closing stops the data-count timer, closes the device exactly once, and asks for no switch
    // of view.
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->DataCountTimer()->isActive());
    EXPECT_EQ(count("Close()"), 1);
    EXPECT_FALSE(window->SwitchRequested());

    // While a firmware update runs the close box is refused.
    open();
    control.SetNumber("State", 3);
    QString message;
    // The message box is read by its label named "1192" and closed at once, so window->close() can
    // return.
    whenModalOpens([&](QWidget* dialog) {
        if (auto* text = dialog->findChild<QLabel*>("1192"))
            message = text->text();
        dialog->close();
    });
    window->close();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(message, "Update Firmware in progress. Please wait.");
}

TEST_F(AdvancedViewTest, ThePreviewShowsTheLastImageBesideANarrowerOutputBox)
{
    open();
    const std::string bmp = vxsim::imagerImage(vxsim::ImageFormat::bmp);
    CAdvancedValidation& controller = window->Controller();
    // The BMP bytes stand as the last image received, so ShowLastImage has something to draw in
    // the preview.
    controller.m_lastImage.assign(bmp.begin(), bmp.end());
    controller.ShowLastImage();
    controller.AppendOutput("OPOS_SUCCESS");
    // The controller changed only the model; SyncToWidgets puts the preview and the narrower
    // output box on screen.
    window->SyncToWidgets();
    auto* preview = static_cast<CPictureBox*>(window->Control(IDC_PREVIEW));
    EXPECT_TRUE(preview->isVisible());
    EXPECT_TRUE(preview->HasImage());
    EXPECT_TRUE(button(IDC_BTN_VIEWIMAGE)->isVisible());
    EXPECT_TRUE(button(IDC_BTN_VIEWIMAGE)->isEnabled());
    EXPECT_EQ(window->Control(IDC_OUTPUT)->geometry(), QRect(286, 471, 515, 151));
    grabAndKeep(window.get(), "tillprobe-advanced-preview");

    // "View full image" opens the image in its own dialog.
    QString title;
    // The full image opens as a modal dialog, found here by its object name.
    whenModalOpens([&](QWidget* dialog) {
        title = dialog->objectName();
        dialog->close();
    });
    button(IDC_BTN_VIEWIMAGE)->click();
    EXPECT_EQ(title, "CDispImage");
}

TEST_F(AdvancedViewTest, AddDeviceFromAnotherProcessRefillsTheListAndTheDropDownRebuildsIt)
{
    // With no device configured, the list holds only the entry "No device exist".
    open();
    ASSERT_EQ(list(IDC_COMBO_DEVICENAME)->itemText(0), "No device exist");
    addEntry("Lane 1");
    // Another process announces the added device; the view learns of it through its event loop,
    // hence the polling with processEvents.
    const std::string broadcast = programDirectory() + "/tillprobe_broadcast ADD_DEVICE 1 1";
    ASSERT_EQ(std::system(broadcast.c_str()), 0);
    // No device chosen: the list is filled at once.
    EXPECT_TRUE(waitUntil([&] {
        QApplication::processEvents();
        return list(IDC_COMBO_DEVICENAME)->count() == 2;
    }));
    EXPECT_EQ(list(IDC_COMBO_DEVICENAME)->itemText(1), "Lane 1");
    EXPECT_TRUE(list(IDC_COMBO_DEVICENAME)->isEnabled());

    // A device chosen: the next drop-down rebuilds the list.
    pick(IDC_COMBO_DEVICENAME, "Lane 1");
    addEntry("Lane 2");
    ASSERT_EQ(std::system(broadcast.c_str()), 0);
    // With a device chosen the list is not touched; the view only raises m_bRefreshDeviceList and
    // keeps two entries until the next drop-down.
    EXPECT_TRUE(waitUntil([&] {
        QApplication::processEvents();
        return window->Controller().m_bRefreshDeviceList;
    }));
    EXPECT_EQ(list(IDC_COMBO_DEVICENAME)->count(), 2);
    // Opening the drop-down rebuilds the list, adding "Lane 2" as the third entry.
    list(IDC_COMBO_DEVICENAME)->showPopup();
    list(IDC_COMBO_DEVICENAME)->hidePopup();
    EXPECT_EQ(list(IDC_COMBO_DEVICENAME)->count(), 3);
    EXPECT_EQ(list(IDC_COMBO_DEVICENAME)->itemText(2), "Lane 2");
}

TEST_F(AdvancedViewTest, TheWaitKeepsTheViewShownButTakesNoInput)
{
    open();
    bool enabledDuring = true;
    bool visibleDuring = false;
    // The zero-delay timer can run only inside Wait's own event loop, so it records the window's
    // state in the middle of the wait: shown but disabled, and enabled again once Wait returns.
    QTimer::singleShot(0, window.get(), [&] {
        enabledDuring = window->isEnabled();
        visibleDuring = window->isVisible();
    });
    window->Wait(20);
    EXPECT_FALSE(enabledDuring);
    EXPECT_TRUE(visibleDuring);
    EXPECT_TRUE(window->isEnabled());
}

class SwitchTest : public AdvancedViewTest {};

TEST_F(SwitchTest, TheAdvancedViewEntryOpensTheAdvancedViewAndBasicViewLeadsBack)
{
    // Both libraries are registered and the fixture's pump is dropped before the application is
    // made, so the application's own Run drives the views.
    ASSERT_EQ(controltest::RegisterLibrary("libVXOPOSScanner.so"), S_OK);
    ASSERT_EQ(controltest::RegisterLibrary("libVXOPOSImageScanner.so"), S_OK);
    pump.reset();
    CTillProbeApp app;
    ASSERT_TRUE(app.IsFirstCopy());
    std::vector<QString> shown;
    // Each modal handler arms the handler for the next view before triggering the menu action that
    // opens it; the chain goes Basic, Advanced, Basic, then Exit, which makes Run return.
    whenModalOpens([&](QWidget* basic) {
        shown.push_back(basic->windowTitle());
        whenModalOpens([&](QWidget* advanced) {
            shown.push_back(advanced->windowTitle());
            // While the Advanced View is shown the Basic window is gone, and while the Basic View
            // is shown again the Advanced View is gone.
            EXPECT_EQ(app.Window(), nullptr);
            EXPECT_EQ(app.ShownView(), advanced);
            whenModalOpens([&](QWidget* basicAgain) {
                shown.push_back(basicAgain->windowTitle());
                EXPECT_EQ(app.AdvancedView(), nullptr);
                EXPECT_EQ(app.ShownView(), basicAgain);
                app.Window()->MenuAction(probe::ID_FILE_EXIT)->trigger();
            });
            QAction* basicView = app.AdvancedView()->MenuAction(ID_VIEW_BASIC);
            EXPECT_EQ(basicView->shortcut(), QKeySequence("Alt+B"));
            basicView->trigger();
        });
        QAction* advancedView = app.Window()->MenuAction(probe::ID_VIEW_ADVANCED);
        EXPECT_EQ(advancedView->shortcut(), QKeySequence("Alt+A"));
        advancedView->trigger();
    });
    EXPECT_EQ(app.Run(), 0);
    EXPECT_EQ(shown, (std::vector<QString>{"TillProbe - Basic View", "TillProbe - Advanced View",
                                           "TillProbe - Basic View"}));
}

}  // namespace

TEST_F(AdvancedViewTest, EveryStatusTextFitsTheStatusLineInEachLanguage)
{
    for (const bool french : {false, true}) {
        SCOPED_TRACE(french ? "French" : "English");
        if (french) {
            setenv("LANG", "fr_FR.UTF-8", 1);
            std::filesystem::copy_file(programDirectory() + "/TillProbeFrench.strings", "TillProbeFrench.strings",
                                       std::filesystem::copy_options::overwrite_existing);
        } else {
            setenv("LANG", "en_US.UTF-8", 1);
        }
        // The window is rebuilt for each language, so the new LANG and strings file are read.
        window.reset();
        open();
        auto* status = label(IDC_STATIC_STATUS);
        const UINT texts[] = {kStrSynchronizing, kStrPerformingDirectIO, kProcessingImage, kImageSaved, kImageFailed,
                              kClaiming,         probe::kOpening,        CAdvancedValidation::kGettingAllProperties};
        for (const UINT id : texts) {
            const std::string text = T(id);
            SCOPED_TRACE(text);
            ASSERT_FALSE(text.empty());
            shown().at(IDC_STATIC_STATUS).text = text;
            show();
            // The texts are Latin-1 bytes, so they are compared through fromLatin1 rather than as
            // UTF-8.
            ASSERT_EQ(status->text(), QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
            const QSize need = needed(status);
            // Each busy text must fit the label's content rectangle, as measured by needed().
            EXPECT_LE(need.width(), status->contentsRect().width());
            EXPECT_LE(need.height(), status->contentsRect().height());
            // Nothing else stands on the status line.
            for (QWidget* other : status->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (other != status && other->isVisible()) {
                    EXPECT_FALSE(other->geometry().intersects(status->geometry())) << other->objectName().toStdString();
                }
            }
            if (id == kStrSynchronizing)
                grabAndKeep(window.get(), french ? "tillprobe-advanced-status-synchronizing-french"
                                                 : "tillprobe-advanced-status-synchronizing");
        }
    }
}

// What a line painted, in order, while the log lives.
class PaintLog : public QObject {
public:
    // Installs itself as an event filter on the line; the line must outlive the log, since the
    // destructor removes the filter again.
    explicit PaintLog(QLabel* line) : m_line(line) { line->installEventFilter(this); }
    ~PaintLog() override { m_line->removeEventFilter(this); }
    std::vector<QString> painted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The text is recorded at each paint event, so the log holds what was painted, not only
        // what was set.
        if (watched == m_line && event->type() == QEvent::Paint)
            painted.push_back(m_line->text());
        // Returning false lets every event, paints included, reach the label as before.
        return false;
    }

private:
    QLabel* m_line;
};

// A handler that calls the device shows its busy text before the call that
// may hold the window up: the text is painted, not only set.
TEST_F(AdvancedViewTest, EachBlockingHandlerPaintsItsBusyTextBeforeTheCallThatHoldsIt)
{
    addEntry("Lane 1");
    struct Row {
        const char* handler;
        const char* call;  // the call that blocks
        std::string busy;
    };
    // DuringCall runs the hook when the control receives the named call; the snapshot taken then
    // shows what had been painted before the blocking call started. The hook is removed after each
    // press so it cannot fire for a later row.
    const auto check = [&](const Row& row, QLabel* line, const std::function<void()>& press) {
        SCOPED_TRACE(row.handler);
        PaintLog log(line);
        bool called = false;
        std::vector<QString> before;
        control.DuringCall(row.call, [&] {
            called = true;
            before = log.painted;
        });
        press();
        control.DuringCall(row.call, nullptr);
        ASSERT_TRUE(called);
        QStringList seen;
        for (const QString& text : before)
            seen << "\"" + text + "\"";
        EXPECT_NE(std::find(before.begin(), before.end(), QString::fromStdString(row.busy)), before.end())
            << "painted before " << row.call << ": " << seen.join(", ").toStdString();
    };

    // The Basic View's Verify, on its progress line.
    {
        // The Basic View lives only in this block; its device is closed at the end so the Advanced
        // View starts with nothing open.
        TillProbeWindow basic(&control, &imageControl);
        basic.show();
        QApplication::processEvents();
        auto* devices = static_cast<QComboBox*>(basic.Control(probe::IDC_COMBO_DEVICE));
        const int index = devices->findText("Lane 1");
        ASSERT_GE(index, 0);
        devices->setCurrentIndex(index);
        emit devices->activated(index);
        check({"Verify", "Open", probe::T(probe::kOpening)},
              static_cast<QLabel*>(basic.Control(probe::IDC_PROGRESS_LINE)),
              [&] { QTest::mouseClick(basic.Control(probe::IDC_BTN_VERIFY), Qt::LeftButton); });
        basic.Controller().CloseDevice();
    }

    // The Advanced View's, on its status line.
    open();
    pick(IDC_COMBO_DEVICENAME, "Lane 1");
    QLabel* status = label(IDC_STATIC_STATUS);
    check({"Open", "Open", T(probe::kOpening)}, status, [&] { QTest::mouseClick(button(IDC_BTN_OPEN), Qt::LeftButton); });
    check({"ClaimDevice", "ClaimDevice", T(kClaiming)}, status,
          [&] { QTest::mouseClick(button(IDC_BTN_CLAIM), Qt::LeftButton); });
    check({"DIO_GET_BMP_IMAGE", "DirectIO", T(kStrPerformingDirectIO)}, status,
          [&] { window->MenuAction(ID_DIO_BMP)->trigger(); });
    // Getting all properties starts with the DeviceEnabled read, so that read is the call that
    // blocks.
    check({"Get all properties", "get DeviceEnabled", T(CAdvancedValidation::kGettingAllProperties)}, status,
          [&] { QTest::mouseClick(button(IDC_BTN_GETALLPROPS), Qt::LeftButton); });
    // Each busy text is gone once its handler returned.
    EXPECT_EQ(status->text(), "");
}

TEST_F(AdvancedViewTest, EveryCaptionHasRoomInsideItsButton)
{
    addEntry("Lane 1");
    open();
    pick(IDC_COMBO_DEVICENAME, "Lane 1");
    EXPECT_EQ(captionsWithoutRoom(window.get(), kCaptionMargin), std::vector<std::string>{});
    grabAndKeep(window.get(), "tillprobe-advanced-captions");
    // The image scanner's rows, which this view's device list never offers.
    window->Controller().ShowImageScannerLayout();
    show();
    EXPECT_EQ(captionsWithoutRoom(window.get(), kCaptionMargin), std::vector<std::string>{});
}

TEST_F(AdvancedViewTest, ALabelOfThreeLinesShowsWholeInTheScanDataBoxesAndAFourthScrolls)
{
    open();
    const auto showLabel = [&](const std::string& label) {
        shown().at(IDC_EDIT_SCANDATA).text = "]E0" + label;
        shown().at(IDC_EDIT_SCANDATALABEL).text = label;
        show();
    };
    // "[CR][LF]" is literal text; each real "\n" starts a new block, giving three lines here and
    // four below.
    showLabel("ONE[CR][LF]\nTWO[CR][LF]\nTHREE");
    grabAndKeep(window.get(), "tillprobe-advanced-three-line-label");
    for (const int id : {IDC_EDIT_SCANDATA, IDC_EDIT_SCANDATALABEL}) {
        QTextEdit* edit = box(id);
        SCOPED_TRACE(id);
        ASSERT_EQ(edit->document()->blockCount(), 3);
        // The whole document lies inside the box, without scrolling, and
        // the box has no room for part of a fourth line: whole lines only.
        const qreal document = edit->document()->size().height();
        EXPECT_LE(document, edit->viewport()->height());
        // The room left below the document is less than half a line spacing, so no part of a
        // fourth line can show.
        EXPECT_LT(edit->viewport()->height() - document, edit->fontMetrics().lineSpacing() / 2.0);
        // A scroll bar maximum of 0 means the document needs no scrolling.
        EXPECT_EQ(edit->verticalScrollBar()->maximum(), 0);
        // Nothing else stands on the box.
        for (QWidget* other : edit->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (other != edit && other->isVisible()) {
                EXPECT_FALSE(other->geometry().intersects(edit->geometry())) << other->objectName().toStdString();
            }
        }
    }
    // A fourth line scrolls.
    showLabel("ONE[CR][LF]\nTWO[CR][LF]\nTHREE[CR][LF]\nFOUR");
    for (const int id : {IDC_EDIT_SCANDATA, IDC_EDIT_SCANDATALABEL}) {
        QTextEdit* edit = box(id);
        SCOPED_TRACE(id);
        ASSERT_EQ(edit->document()->blockCount(), 4);
        // With four lines the box scrolls but still shows the top line first.
        EXPECT_GT(edit->verticalScrollBar()->maximum(), 0);
        EXPECT_EQ(edit->verticalScrollBar()->value(), 0);
    }
    grabAndKeep(window.get(), "tillprobe-advanced-four-line-label");
}

TEST_F(AdvancedViewTest, TheStatisticsXmlIsIndentedByNarrowTabs)
{
    open();
    // Six lines start with tabs, from <Event> to </Event>, one to three tabs deep; the final count
    // checks that each of them was measured.
    shown().output = "<UPOSStat version=\"1.13.0\">\r\n\t<Event>\r\n\t\t<Parameter>\r\n\t\t\t<Name>U_GoodScanCount</Name>"
                     "\r\n\t\t\t<Value>3</Value>\r\n\t\t</Parameter>\r\n\t</Event>\r\n</UPOSStat>";
    show();
    QTextEdit* output = box(IDC_OUTPUT);
    const qreal space = output->fontMetrics().horizontalAdvance(' ');
    int checked = 0;
    for (QTextBlock block = output->document()->begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        int tabs = 0;
        while (tabs < text.size() && text[tabs] == '\t')
            ++tabs;
        if (tabs == 0)
            continue;
        SCOPED_TRACE(text.toStdString());
        const QTextLine line = block.layout()->lineAt(0);
        // The indent is the x position after the leading tabs minus the position of the line's
        // start.
        const qreal indent = line.cursorToX(tabs) - line.cursorToX(0);
        // At most four blanks a level.
        EXPECT_LE(indent, tabs * 4 * space + 1);
        EXPECT_GT(indent, 0);
        // A narrow tab keeps each line unwrapped.
        EXPECT_EQ(block.layout()->lineCount(), 1);
        ++checked;
    }
    EXPECT_EQ(checked, 6);
    grabAndKeep(window.get(), "tillprobe-advanced-statistics-xml");
}

TEST_F(AdvancedViewTest, FrenchTrueAndFalseWordsComeFromTheStringsFileAndStillDriveTheSetters)
{
    setenv("LANG", "fr_FR.UTF-8", 1);
    std::filesystem::copy_file(programDirectory() + "/TillProbeFrench.strings", "TillProbeFrench.strings",
                               std::filesystem::copy_options::overwrite_existing);
    open();
    QComboBox* enable = list(IDC_COMBO_DEVICEENABLE);
    ASSERT_EQ(enable->count(), 2);
    EXPECT_EQ(enable->itemText(0), "Vrai");
    EXPECT_EQ(enable->itemText(1), "Faux");

    for (const int entry : {0, 1}) {
        control.ClearCalls();
        // Entry 0 ("Vrai") must write DeviceEnabled=1 and entry 1 ("Faux") must write 0, so the
        // setter follows the list position rather than the English word.
        shown().at(IDC_COMBO_DEVICEENABLE).selection = entry;
        window->Controller().OnButtonSetDeviceenable();
        window->SyncToWidgets();
        const std::vector<std::string> made = control.Calls();
        ASSERT_FALSE(made.empty());
        EXPECT_EQ(made.front(), entry == 0 ? "put DeviceEnabled=1" : "put DeviceEnabled=0");
        const std::vector<std::string> lines = entries(shown().output);
        ASSERT_FALSE(lines.empty());
        // The log line must begin with the French label, converted to Latin-1, followed by the
        // chosen word.
        EXPECT_EQ(lines.front().rfind(Latin1FromUtf8("Définir DeviceEnable  :  ") + (entry == 0 ? "Vrai" : "Faux"), 0), 0u)
            << lines.front();
    }
}

}  // namespace advanced_view_test
