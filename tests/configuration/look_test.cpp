// What a user of TillSetup types and reads: a device name kept to what the
// registry can hold, the auto-detect words and Qt's own buttons in French,
// and the window's place on the screen.
#include "ConfigDialogs.h"
#include "ConfigTestSupport.h"
#include "ConfigWindowSupport.h"
#include "ConfigurationWindow.h"
#include "QtTestApp.h"
#include "QtTranslations.h"
#include "TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <filesystem>

namespace look_test {

using namespace vxtest;
using namespace ctl;

namespace {

// Each test starts in English with Qt's translations installed. Each ends by closing the window,
// deleting the device entries these tests may add, and putting LANG and the translations back to
// English, so a French test does not carry over into the next one.
class SetupLookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        startInEnglish();
        InstallQtTranslations();
    }
    void TearDown() override
    {
        // The window is closed before its device entries are deleted.
        window.reset();
        // These are the entry names the tests below may create, including the one with a character
        // the registry could not hold.
        for (const char* name : {"Till\xE9", "Till?\xE9", "Caisse"})
            deleteKeyTree(devicePath(name));
        setenv("LANG", "en_US.UTF-8", 1);
        // InstallQtTranslations runs again after LANG changes, as it does in french(), so the
        // installed translations follow the language now set.
        InstallQtTranslations();
    }
    void french()
    {
        // LANG is set first, then the French strings file is copied into the working folder, then
        // translations are reinstalled. overwrite_existing lets a second call in one test succeed.
        setenv("LANG", "fr_FR.UTF-8", 1);
        std::filesystem::copy_file(programDirectory() + "/TillSetupFrench.strings", "TillSetupFrench.strings",
                                   std::filesystem::copy_options::overwrite_existing);
        InstallQtTranslations();
    }
    void open() { window = vxtest::openConfigurationWindow(); }
    // Unchecked cast: the id must name a combo box.
    QComboBox* combo(int id) { return static_cast<QComboBox*>(window->Control(id)); }
    void pick(int id, const QString& text) { vxtest::pickEntry(combo(id), text); }
    // Typed one character at a time, as a keyboard sends them (QTest maps
    // only ASCII to keys).
    void type(QLineEdit* edit, const QString& text)
    {
        for (const QChar c : text) {
            // Key code 0 with the character as the event's text, so characters QTest cannot map
            // still pass through the line edit's own key handling and any filter on it.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(edit, &press);
            QApplication::sendEvent(edit, &release);
        }
    }
    // Closes the next modal dialog (the flow's message) with Enter.
    void answerModal()
    {
        // The handler is armed before the click that opens the modal message. It records the
        // message label's text, presses Return, and calls done(0) if the dialog is still open, so
        // the modal loop always ends.
        whenModalOpens([this](QWidget* dialog) {
            if (auto* label = dialog->findChild<QLabel*>("IDC_MSGTEXT"))
                message = label->text();
            QTest::keyClick(dialog, Qt::Key_Return);
            if (dialog->isVisible())
                static_cast<QDialog*>(dialog)->done(0);
        });
    }

    std::unique_ptr<ConfigurationWindow> window;
    // The last message text seen by answerModal; empty until a modal opens.
    QString message;
};

}  // namespace

TEST_F(SetupLookTest, ANameTakesOnlyWhatTheRegistryCanHold)
{
    open();
    auto* name = static_cast<QLineEdit*>(window->Control(IDC_ENTERDEVICENAME));
    name->clear();
    name->setFocus();
    type(name, QString::fromUtf8("Till€é"));
    // The euro sign is refused as it is typed, while é is kept, so the field already holds only
    // what the registry entry name can hold.
    EXPECT_EQ(name->text(), QString::fromUtf8("Tillé"));

    answerModal();
    static_cast<QAbstractButton*>(window->Control(IDC_ADDBUTTON))->click();
    QApplication::processEvents();
    EXPECT_EQ(message, "Device added successfully");
    EXPECT_TRUE(keyExists(devicePath("Till\xE9")));
    // This rules out a key written under a name in which a character became '?'.
    EXPECT_FALSE(keyExists(devicePath("Till?\xE9")));
}

TEST_F(SetupLookTest, FrenchShowsTheAutoDetectWordsAndStoresTheRegistryOnes)
{
    french();
    open();
    QComboBox* autoDetect = combo(IDC_CONNECTIONCOMBO);
    // ASSERT, not EXPECT, so that itemText(1) below reads an existing entry.
    ASSERT_EQ(autoDetect->count(), 2);
    EXPECT_EQ(autoDetect->itemText(0), "Vrai");
    EXPECT_EQ(autoDetect->itemText(1), "Faux");

    pick(IDC_CONNECTIONCOMBO, "Faux");
    pick(IDC_COMPORTCOMBO, "COM3");
    auto* name = static_cast<QLineEdit*>(window->Control(IDC_ENTERDEVICENAME));
    name->clear();
    type(name, "Caisse");
    answerModal();
    static_cast<QAbstractButton*>(window->Control(IDC_ADDBUTTON))->click();
    QApplication::processEvents();
    // startsWith lets the translated message carry more text. The message is printed if the check
    // fails.
    EXPECT_TRUE(message.startsWith(QString::fromUtf8("Appareil ajouté"))) << message.toStdString();
    const auto values = storedValues(devicePath("Caisse"));
    // The stored AUTODETECT value is the English word "False" as REG_SZ, even though the user
    // picked "Faux".
    EXPECT_NE(std::find(values.begin(), values.end(), StoredValue{"AUTODETECT", REG_SZ, sz("False")}), values.end());
    EXPECT_NE(std::find(values.begin(), values.end(), StoredValue{"PORT", REG_SZ, sz("COM3")}), values.end());

    // A stored "False" reads back as the French word, with its port.
    static_cast<QAbstractButton*>(window->Control(IDC_EDITREMOVERADIO))->click();
    // Lets the switch to edit mode finish before a device is picked from its list.
    QApplication::processEvents();
    pick(IDC_DEVICENAMECOMBO, "Caisse");
    EXPECT_EQ(autoDetect->currentText(), "Faux");
    // The port box is enabled because the stored auto-detect value read back as false.
    EXPECT_TRUE(window->Control(IDC_COMPORTCOMBO)->isEnabled());
    EXPECT_EQ(combo(IDC_COMPORTCOMBO)->currentText(), "COM3");
    grabAndKeep(window.get(), "tillsetup-french-edit");
}

TEST_F(SetupLookTest, QtsOwnButtonsSpeakFrenchInTheSavePrompt)
{
    // Two passes in one test, English then French. SCOPED_TRACE labels failures with the pass. The
    // French setting of the second pass stays until TearDown.
    for (const bool inFrench : {false, true}) {
        SCOPED_TRACE(inFrench);
        if (inFrench)
            french();
        CAddDevice prompt("?", nullptr);
        QStringList shown;
        whenModalOpens([&](QWidget* dialog) {
            for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
                shown << b->text();
            grabAndKeep(dialog, inFrench ? "tillsetup-save-prompt-french" : "tillsetup-save-prompt");
            static_cast<QDialog*>(dialog)->done(0);
        });
        prompt.exec();
        // The texts are sorted so that the order of the buttons in the dialog does not matter.
        shown.sort();
        if (inFrench)
            EXPECT_EQ(shown, (QStringList{"Annuler", "Non", "Oui"}));
        else
            EXPECT_EQ(shown, (QStringList{"Cancel", "No", "Yes"}));
    }
}

TEST_F(SetupLookTest, TheMainWindowOpensInTheMiddleOfTheScreenWithItsIcon)
{
    open();
    EXPECT_TRUE(centredOnScreen(window.get()));
    EXPECT_FALSE(window->windowIcon().isNull());
}

}  // namespace look_test
