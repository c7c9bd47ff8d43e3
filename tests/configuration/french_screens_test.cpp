// A French user's TillSetup: each screen started in English and in French
// (the shipped strings file, Qt's own French), and every text of the French
// one that is still its English text is a name every language keeps or a
// word French shares. The captions keep their room in both languages; the
// French screens are kept as pictures.
#include "ConfigDialogs.h"
#include "ConfigTestSupport.h"
#include "ConfigWindowSupport.h"
#include "ConfigurationWindow.h"
#include "LanguageScreens.h"
#include "QtTestApp.h"
#include "QtTranslations.h"
#include "Strings.h"
#include "TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

namespace french_screens_test {

using namespace vxtest;
using namespace ctl;

namespace {

using Texts = std::map<std::string, QString>;

// Kept in every language: the program's name, the device category, the
// ports, the time-outs and aim modes as the registry stores them (the
// service object reads them so), and the user's device. Shared with French:
// Qt's OK, "Port" and the help button's sign.
const std::set<QString> kAllowed = {
    "TillSetup", "Scanner", "COM1", "COM3", "HID1", "10000", "300000", "OFF", "Concurrent", "Interlaced",
    "Caisse", "OK", "Port", "?",
};

class SetupFrenchScreensTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        startInEnglish();
        deleteEntries();
    }
    void TearDown() override
    {
        deleteEntries();
        for (const char* name : {"TillSetupFrench.strings", "TillSetup.html"})
            std::filesystem::remove(name);
        setenv("LANG", "en_US.UTF-8", 1);
        InstallQtTranslations();
    }
    QAbstractButton* button(ConfigurationWindow& window, int id)
    {
        return static_cast<QAbstractButton*>(window.Control(id));
    }

    std::map<std::string, Texts> screens(bool french)
    {
        CLanguageManager::GetInstance().ResetForTesting();
        LanguageScreens shown("tillsetup", "TillSetupFrench.strings", french);
        deleteEntries();
        makeEntry("Caisse", "COM3");
        std::ofstream("TillSetup.html") << "<html></html>";
        std::unique_ptr<ConfigurationWindow> window = openConfigurationWindow();
        shown.take(window.get(), "add-mode");
        // Each menu open, as a user reads it (its texts are the window's).
        if (french) {
            std::function<void(QMenu*, const std::string&)> picture = [&](QMenu* menu, const std::string& name) {
                menu->popup(window->mapToGlobal(QPoint(0, 0)));
                QApplication::processEvents();
                grabAndKeep(menu, "tillsetup-menu-" + name + "-french");
                for (QAction* item : menu->actions())
                    if (item->menu() != nullptr)
                        picture(item->menu(), name + "-" + std::to_string(menu->actions().indexOf(item)));
                menu->hide();
            };
            for (QAction* top : window->MenuBar()->actions())
                picture(top->menu(), std::to_string(window->MenuBar()->actions().indexOf(top)));
        }
        shown.takeModal([&] { button(*window, IDC_ADDBUTTON)->click(); }, "message");
        shown.takeModal([&] { window->MenuAction(ID_HELP_ABOUT)->trigger(); }, "about");
        button(*window, IDC_EDITREMOVERADIO)->click();
        auto* devices = static_cast<QComboBox*>(window->Control(IDC_DEVICENAMECOMBO));
        devices->showPopup();  // lists the devices again
        devices->hidePopup();
        pickEntry(devices, "Caisse");
        shown.take(window.get(), "edit-mode");
        shown.takeModal([&] { button(*window, IDC_REMOVE)->click(); }, "confirmation");
        QLineEdit* timeout = static_cast<QComboBox*>(window->Control(IDC_TIMEOUTCOMBO))->lineEdit();
        timeout->setFocus();
        timeout->selectAll();
        QTest::keyClicks(timeout, "20000");
        shown.takeModal([&] { button(*window, IDC_ADDDEVICERADIO)->click(); }, "save-prompt");
        // The help window's title (its page is the help file's).
        window->MenuAction(ID_HELP_HELPDOCVIEW)->trigger();
        QApplication::processEvents();
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == "HelpWindow" && top->isVisible())
                shown.screens["help"]["title"] = top->windowTitle();
        window.reset();
        return shown.screens;
    }
};

}  // namespace

TEST_F(SetupFrenchScreensTest, EveryScreenStartedInFrenchShowsNoEnglishTextButNamesAndSharedWords)
{
    const std::map<std::string, Texts> english = screens(false);
    const std::map<std::string, Texts> french = screens(true);
    ASSERT_EQ(french.size(), english.size());
    for (const auto& [name, texts] : french) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(texts.empty());
        EXPECT_EQ(untranslated(english.at(name), texts, kAllowed), std::vector<std::string>{});
    }
    // The French menu: no item marked "F" for French any more, and each
    // text stands where one of the English menu does, so that the texts
    // above were compared.
    int menuTexts = 0;
    for (const auto& [place, text] : french.at("add-mode")) {
        if (place.find("QMenuBar") == std::string::npos || place.find(" tip") != std::string::npos)
            continue;
        ++menuTexts;
        EXPECT_FALSE(text.contains(QRegularExpression("F\\b"))) << text.toStdString();
        EXPECT_EQ(english.at("add-mode").count(place), 1u) << place;
    }
    EXPECT_EQ(menuTexts, 11);
    EXPECT_EQ(french.at("help").at("title"), "Utilitaire de configuration TillSuite");
    EXPECT_EQ(french.at("about").count("title"), 1u);
}

// In each language every key of the window is taken once: the menu bar's
// letters and the accelerators (Alt+A adds a device, Alt+M, Alt+R, Alt+U,
// Alt+X, Alt+Y). Alt+A then does its work: with no name typed in, Add
// Device asks for one.
TEST_F(SetupFrenchScreensTest, InEachLanguageEveryKeyIsTakenOnceAndAltAAddsADevice)
{
    for (const bool french : {false, true}) {
        SCOPED_TRACE(french ? "in French" : "in English");
        CLanguageManager::GetInstance().ResetForTesting();
        LanguageScreens language("tillsetup", "TillSetupFrench.strings", french);
        std::unique_ptr<ConfigurationWindow> window = openConfigurationWindow();
        ASSERT_EQ(window->MenuBar()->objectName(), french ? "Menu167" : "Menu151");
        EXPECT_EQ(keyClashes(window.get()), std::vector<std::string>{});

        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 30000));  // generous, for a busy machine
        QString shown;
        whenModalOpens([&](QWidget* dialog) {
            if (auto* text = dialog->findChild<QLabel*>("IDC_MSGTEXT"))
                shown = text->text();
            static_cast<QDialog*>(dialog)->done(0);
        });
        QTest::keyClick(window.get(), Qt::Key_A, Qt::AltModifier);
        QApplication::processEvents();
        EXPECT_EQ(shown, QString::fromStdString(T(str::kMsgSpecifyName)));
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

// Each French text stands for a text of the program: an id it does not have
// would never be shown.
TEST(SetupFrenchStrings, EachTextOfTheShippedFileIsAProgramText)
{
    const CLanguageManager::StringTable french =
        CLanguageManager::ParseStrings(readFile(programDirectory() + "/TillSetupFrench.strings"));
    EXPECT_GT(french.size(), 50u);
    for (const auto& [id, text] : french)
        EXPECT_EQ(tillSetupStrings().count(id), 1u) << id << " " << text;
}

}  // namespace french_screens_test
