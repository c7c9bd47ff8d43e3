// A French user's TillProbe: each screen started in English and in French
// (the shipped strings file, Qt's own French), and every text of the French
// one that is still its English text is a name every language keeps (the
// OPOS names, the program's, the user's data) or a word French shares. The
// captions keep their room in both languages; the French screens are kept
// as pictures.
#include "AdvancedStrings.h"
#include "AdvancedTestSupport.h"
#include "AdvancedWindow.h"
#include "CDispImage.h"
#include "DialogLook.h"
#include "ProbeStrings.h"
#include "QtMessagePump.h"
#include "LanguageScreens.h"
#include "QtTestApp.h"
#include "QtTranslations.h"
#include "TestSupport.h"
#include "TextCoding.h"
#include "TillProbeWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>

namespace french_screens_test {

using namespace vxtest;

namespace {

using Texts = std::map<std::string, QString>;

// Kept in every language: the OPOS names of methods, properties, events and
// error loci the view shows, the programs' and the user's own names, and
// numbers.
const std::set<QString> kNames = {
    "&Open", "Cl&aimDevice", "&ReleaseDevice", "Clos&e", "CheckHealth", "ClearInput", "ClearInputProperties",
    "ClearOutput", "CheckHealthText", "ResultCode", "CAPCompareFWVersion", "Claimed", "OpenResult", "OutputID",
    "PowerState", "State", "ResultCodeExtended", "CODescription", "COVersion", "SODescription", "CAPUpdateFW",
    "CAPPowerReporting", "CAPStatisticsReporting", "CAPUpdateStatistics", "DeviceDescription", "DataCount",
    "SOVersion", "DeviceName", "ScanData", "ScanDataLabel", "ScanDataType", "StartSession", "StopSession",
    "CAPAim", "CAPDecodeData", "CAPHostTriggered", "CAPIlluminate", "CAPImageData", "CAPImageQuality",
    "CAPVideoData", "BitsPerPixel", "FrameData", "FrameType", "ImageHeight", "ImageLength", "ImageType",
    "ImageWidth", "CompareFWVersion", "ResetStatistics", "RetrieveStatistics", "UpdateFW", "UpdateStatistics",
    "DirectIO", "Direct&IO", "OPOS_EL_INPUT",
    // The DataCount line as the start and the refresh write it.
    "DataCount   :   0", "DataCount   :  0",
    // The program, the device category, the user's device and its time-out.
    "TillProbe", "Scanner", "Lane 1", "10000", "15", "30",
};
// Words and signs French shares: Qt's OK, the preview dialog's title, the
// unit of the claim time-out, the browse button, and the hidden buttons
// that carry a key (F1, Alt+X, Alt+U) and are never shown.
const std::set<QString> kSameInFrench = {"OK", "Image", "ms", "...", "F1", "&x", "&u"};

std::set<QString> allowed()
{
    std::set<QString> all = kNames;
    all.insert(kSameInFrench.begin(), kSameInFrench.end());
    return all;
}

class FrenchScreensTest : public AdvancedTest {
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
        pump.reset();
        setenv("LANG", "en_US.UTF-8", 1);
        InstallQtTranslations();
        AdvancedTest::TearDown();
    }
    // Every screen in one language, from the same registry and files.
    std::map<std::string, Texts> screens(bool french)
    {
        LanguageScreens shown("tillprobe", "TillProbeFrench.strings", french);
        const auto pickLane = [](QWidget* list) {
            auto* devices = static_cast<QComboBox*>(list);
            devices->setCurrentIndex(devices->findText("Lane 1"));
            emit devices->activated(devices->currentIndex());
        };
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\OLEforRetail\\ServiceOPOS");
        {
            TillProbeWindow basic(&control, &imageControl);
            basic.show();
            shown.take(&basic, "basic-no-device");
            CAboutDlg about(&basic);
            about.show();
            shown.take(&about, "about");
        }
        addEntry("Lane 1");
        {
            TillProbeWindow basic(&control, &imageControl);
            basic.show();
            QApplication::processEvents();
            pickLane(basic.Control(probe::IDC_COMBO_DEVICE));
            QTest::mouseClick(basic.Control(probe::IDC_BTN_VERIFY), Qt::LeftButton);
            QMetaObject::invokeMethod(basic.CountdownTimer(), "timeout");
            shown.take(&basic, "basic-reading");
            basic.Controller().CloseDevice();
        }
        {
            AdvancedWindow advanced(&control, &imageControl);
            advanced.show();
            QApplication::processEvents();
            pickLane(advanced.Control(adv::IDC_COMBO_DEVICENAME));
            shown.take(&advanced, "advanced");
            shown.takeModal([&] { advanced.MenuAction(adv::ID_DIO_SERIALCOMMAND)->trigger(); }, "serial-command");
            shown.takeModal([&] { advanced.Controller().OnCommandTimeout(); }, "command-timeout");
            shown.takeModal([&] { control.FireErrorEvent(111, 0, 2, 12); }, "error-event");
            static_cast<QLineEdit*>(advanced.Control(adv::IDC_EDIT_CLAIMTIMEOUT))->clear();
            shown.takeModal([&] { QTest::mouseClick(advanced.Control(adv::IDC_BTN_CLAIM), Qt::LeftButton); },
                            "message");
            CDispImage image(&advanced);
            image.show();
            shown.take(&image, "full-image");
        }
        return shown.screens;
    }

    std::unique_ptr<QtMessagePump> pump;
};

}  // namespace

TEST_F(FrenchScreensTest, EveryScreenStartedInFrenchShowsNoEnglishTextButNamesAndSharedWords)
{
    const std::map<std::string, Texts> english = screens(false);
    const std::map<std::string, Texts> french = screens(true);
    ASSERT_EQ(french.size(), english.size());
    for (const auto& [name, texts] : french) {
        SCOPED_TRACE(name);
        EXPECT_GT(texts.size(), 1u);
        EXPECT_EQ(untranslated(english.at(name), texts, allowed()), std::vector<std::string>{});
    }
    // The menus are compared too, every text counted: each text of a view's
    // French menu stands where one of the English menu does, except the
    // Advanced View's plain image-command entry, which stands where the
    // English menu has its submenu; that one is no English menu text.
    const auto isMenuText = [](const std::string& place) {
        return place.find("QMenuBar") != std::string::npos && place.find(" tip") == std::string::npos;
    };
    for (const auto& [screen, expected, unpaired] :
         {std::tuple<std::string, int, int>{"basic-no-device", 8, 0}, {"advanced", 12, 1}}) {
        SCOPED_TRACE(screen);
        std::set<QString> englishMenu;
        for (const auto& [place, shown] : english.at(screen))
            if (isMenuText(place))
                englishMenu.insert(shown);
        int menuTexts = 0;
        int alone = 0;
        for (const auto& [place, shown] : french.at(screen))
            if (isMenuText(place)) {
                ++menuTexts;
                if (english.at(screen).count(place) == 0) {
                    ++alone;
                    EXPECT_EQ(englishMenu.count(shown), 0u) << place;
                }
            }
        EXPECT_EQ(menuTexts, expected);
        EXPECT_EQ(alone, unpaired);
    }
    // The items a French user met in English: spot checks of the words.
    const auto text = [&](const std::string& screen, const QString& part) {
        for (const auto& [place, shown] : french.at(screen))
            if (shown.contains(part))
                return true;
        return false;
    };
    EXPECT_TRUE(text("basic-no-device", "Aucun appareil"));
    EXPECT_TRUE(text("basic-reading", "-- Choisir --"));
    EXPECT_TRUE(text("basic-reading", QString::fromUtf8("Lisez les données dans les 10 secondes")));
    EXPECT_EQ(french.at("basic-no-device").at("title"), "TillProbe - Vue de base");
    EXPECT_EQ(french.at("advanced").at("title"), QString::fromUtf8("TillProbe - Vue avancée"));
    EXPECT_TRUE(text("about", QString::fromUtf8("Tous droits réservés")));
    EXPECT_TRUE(text("advanced", QString::fromUtf8("Détection auto = Faux")));
    EXPECT_TRUE(text("message", QString::fromUtf8("réserver l'appareil")));
    EXPECT_TRUE(text("error-event", "Reprendre la saisie"));
    EXPECT_TRUE(text("serial-command", "Envoyer"));
}

// In each language every key of both views is taken once: the menu bar's
// letters, the menu entries' keys (Alt+A, Alt+B, Alt+C, Alt+U, Alt+X) and
// the buttons' letters. The keys that lead from one view to the other then
// do their work: Alt+A in the Basic View, Alt+B in the Advanced View.
TEST_F(FrenchScreensTest, InEachLanguageEveryKeyOfTheViewsIsTakenOnceAndTheViewKeysLeadToTheOtherView)
{
    const auto press = [](QDialog& view, Qt::Key key) {
        view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view, 30000));  // generous, for a busy machine
        QTest::keyClick(&view, key, Qt::AltModifier);
        QApplication::processEvents();
    };
    // The view, shown, takes each key once and leaves for the other view on
    // `key`.
    const auto check = [&](auto& view, const char* menu, Qt::Key key) {
        view.show();
        QApplication::processEvents();
        ASSERT_EQ(view.MenuBar()->objectName(), menu);
        EXPECT_EQ(keyClashes(&view), std::vector<std::string>{});
        press(view, key);
        EXPECT_TRUE(view.SwitchRequested());
        EXPECT_FALSE(view.isVisible());
    };
    for (const bool french : {false, true}) {
        SCOPED_TRACE(french ? "in French" : "in English");
        LanguageScreens language("tillprobe", "TillProbeFrench.strings", french);
        {
            AdvancedWindow advanced(&control, &imageControl);
            check(advanced, french ? "Menu217" : "Menu166", Qt::Key_B);
        }
        TillProbeWindow basic(&control, &imageControl);
        check(basic, french ? "Menu216" : "Menu129", Qt::Key_A);
    }
}

// The file dialogs name their files in the user's language: the firmware
// file's (Browse) and the output log's (Save).
TEST_F(FrenchScreensTest, TheFileDialogsNameTheirFilesInTheUsersLanguage)
{
    struct Case {
        bool french;
        QStringList firmware;
        QStringList output;
    };
    const Case cases[] = {
        {false, {"Binary Files (*.bin)", "Text Files (*.txt)", "Moc Files (*.moc *.mocf)"}, {"TextFiles (*.txt)"}},
        {true, {"Fichiers binaires (*.bin)", "Fichiers texte (*.txt)", "Fichiers Moc (*.moc *.mocf)"},
         {"Fichiers texte (*.txt)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.french ? "in French" : "in English");
        LanguageScreens language("tillprobe", "TillProbeFrench.strings", c.french);
        AdvancedWindow advanced(&control, &imageControl);
        advanced.show();
        QApplication::processEvents();
        const auto filters = [&](int button) {
            QStringList shown{"no file dialog"};
            whenModalOpens([&](QWidget* dialog) {
                if (auto* files = qobject_cast<QFileDialog*>(dialog))
                    shown = files->nameFilters();
                static_cast<QDialog*>(dialog)->reject();
            });
            advanced.Controller().OnCommand(button);
            QApplication::processEvents();
            return shown;
        };
        EXPECT_EQ(filters(adv::IDC_BTN_BROWSE), c.firmware);
        EXPECT_EQ(filters(adv::IDC_BTN_SAVELOG), c.output);
    }
}

// Each French text stands for a text of the program (an id it does not have
// would never be shown), and each is within ISO-8859-1, the form the
// Advanced View shows its texts in.
TEST(FrenchStrings, EachTextOfTheShippedFileIsAProgramTextWithinIso88591)
{
    const CLanguageManager::StringTable french =
        CLanguageManager::ParseStrings(readFile(programDirectory() + "/TillProbeFrench.strings"));
    EXPECT_GT(french.size(), 200u);
    for (const auto& [id, text] : french) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(adv::programStrings().count(id) != 0 || probeDialogStrings().count(id) != 0);
        EXPECT_EQ(Utf8FromLatin1(Latin1FromUtf8(text)), text);
    }
}

}  // namespace french_screens_test
