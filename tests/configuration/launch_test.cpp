// Starting the validation utility through configPath.txt, and help.
#include "ConfigTestSupport.h"
#include "LaunchTrust.h"
#include "PlantedFiles.h"
#include "TestSupport.h"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace launch_test {

using namespace vxtest;
using namespace ctl;

namespace {

// A stand-in TillProbe that records where it was started from.
void makeProbe(const std::string& path, const std::string& marker)
{
    std::ofstream(path) << "#!/bin/sh\necho started > '" << marker << ".tmp' && mv '" << marker << ".tmp' '"
                        << marker << "'\n";
    ::chmod(path.c_str(), 0755);
}

class LaunchTest : public ControllerTest {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        removeFiles();
        start(RegistryApi::System());
        std::filesystem::create_directory("probe");
        folder = std::filesystem::absolute("probe").string();
        marker = std::filesystem::absolute("started").string();
        makeProbe(folder + "/TillProbe", marker);
    }
    void TearDown() override
    {
        ControllerTest::TearDown();
        removeFiles();
    }
    // What a test may leave in the working folder.
    static void removeFiles()
    {
        for (const char* name : {"configPath.txt", "TillProbe", "TillSetup.html", "TillSetupFrench.strings", "probe",
                                 "started", "started.tmp"})
            std::filesystem::remove_all(name);
        for (const auto& entry : std::filesystem::directory_iterator("."))
            if (entry.path().filename().string().rfind("ConfigurationLog", 0) == 0)
                std::filesystem::remove(entry.path());
    }
    // The program's trace: its log files in the working folder.
    static std::string trace()
    {
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator("."))
            if (entry.path().filename().string().rfind("ConfigurationLog", 0) == 0)
                all += readFile(entry.path().string());
        return all;
    }
    bool started() { return waitUntil([&] { return std::filesystem::exists(marker); }); }
    std::string folder;
    std::string marker;
};

}  // namespace

TEST_F(LaunchTest, AFolderLineEndingInASlashNamesTheProgramsFolder)
{
    std::ofstream("configPath.txt") << folder << "/\r\nsecond line\n";
    dlg().OnValidateexe();
    EXPECT_TRUE(started());
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(text(IDC_ENTERDEVICENAME), "Enter the name");
}

TEST_F(LaunchTest, WithoutTheFinalSlashTheBareNameIsTried)
{
    std::ofstream("configPath.txt") << folder << "\n";
    dlg().OnValidateexe();
    EXPECT_EQ(host.messages, (std::vector<Shown>{{"The TillProbe does not exist", 0}}));
    EXPECT_FALSE(std::filesystem::exists(marker));
    makeProbe("TillProbe", marker);
    host.messages.clear();
    dlg().OnValidateexe();
    EXPECT_TRUE(started());
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(LaunchTest, WithNeitherFileTheMessageSaysSoAndTheFormIsReset)
{
    setText(IDC_ENTERDEVICENAME, "half typed");
    dlg().OnValidateexe();
    EXPECT_EQ(host.messages, (std::vector<Shown>{{"The TillProbe does not exist", 0}}));
    EXPECT_EQ(text(IDC_ENTERDEVICENAME), "Enter the name");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// configPath.txt lies in the working folder, which another user may share:
// a FIFO or a link to /dev/zero there neither freezes nor swells the
// window; the bare name is tried, and the trace and the message say why
// the file was refused.
TEST_F(LaunchTest, AConfigPathThatIsNoPlainFileIsRefusedWithItsReasonInTheTrace)
{
    writeValue("SOFTWARE\\OLEforRetail\\ServiceInfo\\Varnex\\Debugger", "Application", REG_SZ, "1");
    refuseEachHostileConfigPath(
        folder + "/\n",
        [&] {
            host.messages.clear();
            dlg().OnValidateexe();
        },
        [&](const std::string& refusal) {
            EXPECT_EQ(host.messages, (std::vector<Shown>{{"The TillProbe was not started:\n" + refusal, 0}}));
            EXPECT_TRUE(host.launched.empty());
        },
        trace);
}

// Another user of the working folder, or of the folder configPath.txt
// names, chooses nothing: only a configPath.txt of the user's own and a
// program of the user's or root's that nobody else may change are followed.
TEST_F(LaunchTest, OnlyFilesNobodyElseCouldHaveMadeOrChangedChooseTheProgram)
{
    writeValue("SOFTWARE\\OLEforRetail\\ServiceInfo\\Varnex\\Debugger", "Application", REG_SZ, "1");
    checkLaunchTrust({"TillProbe", "The TillProbe does not exist", "The TillProbe was not started:",
                      [&] {
                          host.messages.clear();
                          host.launched.clear();
                          dlg().OnValidateexe();
                      },
                      [&] { return host.launched; },
                      [&] {
                          std::vector<std::string> texts;
                          for (const Shown& shown : host.messages)
                              texts.push_back(shown.text);
                          return texts;
                      },
                      trace});
}

// A French user is told in French that TillProbe was not started, with the
// file and its reason as the trace has them; a TillProbe that is not there
// still "does not exist".
TEST_F(LaunchTest, ARefusalIsToldInFrench)
{
    speakFrench("TillSetupFrench.strings");
    start(RegistryApi::System());
    const std::string refusal = writableConfigPath(folder);
    dlg().OnValidateexe();
    EXPECT_EQ(host.messages,
              (std::vector<Shown>{{"TillProbe n'a pas \xC3\xA9t\xC3\xA9 d\xC3\xA9marr\xC3\xA9 :\n" + refusal, 0}}));
    std::filesystem::remove("configPath.txt");
    host.messages.clear();
    dlg().OnValidateexe();
    EXPECT_EQ(host.messages, (std::vector<Shown>{{"TillProbe est introuvable", 0}}));
    EXPECT_TRUE(host.launched.empty());
}

TEST_F(LaunchTest, HelpIsShownRaisedOrReportedMissing)
{
    dlg().OnCommand(ID_HELP_HELPDOCVIEW);
    EXPECT_EQ(host.messages, (std::vector<Shown>{{"TillSetup help file does not exists", 0}}));
    std::ofstream("TillSetup.html") << "<html></html>";
    dlg().OnHelpButton();
    EXPECT_EQ(host.helpOpened.size(), 1u);
    EXPECT_EQ(host.raised, (std::vector<std::string>{"TillSuite Configuration Utility"}));
    host.helpOpen = true;
    dlg().OnHelpButton();
    EXPECT_EQ(host.helpOpened.size(), 1u);
    dlg().OnClose();
    EXPECT_EQ(host.ended, (std::vector<int>{0}));
    EXPECT_EQ(host.closedTitles, (std::vector<std::string>{"TillSuite Configuration Utility"}));
}

TEST_F(LaunchTest, KeysOfTheMainDialog)
{
    // Escape does nothing; letters on a button are swallowed; Enter presses
    // the focused control.
    EXPECT_TRUE(dlg().PreTranslateKey(0x1B, false, IDC_ADDBUTTON, ""));
    EXPECT_TRUE(host.ended.empty());
    EXPECT_TRUE(dlg().PreTranslateKey('A', false, IDC_ADDBUTTON, ""));
    EXPECT_FALSE(dlg().PreTranslateKey('A', false, IDC_ENTERDEVICENAME, ""));
    EXPECT_TRUE(dlg().PreTranslateKey('Y', false, IDC_EDITREMOVERADIO, ""));
    EXPECT_TRUE(dlg().PreTranslateKey(0x0D, false, IDC_ADDBUTTON, ""));
    EXPECT_EQ(host.lastMessage(), "Please specify a device name");
    EXPECT_TRUE(dlg().PreTranslateKey('X', false, IDC_COMPORTCOMBO, ""));
    EXPECT_FALSE(dlg().PreTranslateKey('C', false, IDC_COMPORTCOMBO, "-- Select --"));
    EXPECT_FALSE(dlg().PreTranslateKey(0x63, false, IDC_COMPORTCOMBO, "COM"));  // numeric pad 3
    EXPECT_FALSE(dlg().PreTranslateKey(0x08, false, IDC_COMPORTCOMBO, "COM123"));
}

}  // namespace launch_test
