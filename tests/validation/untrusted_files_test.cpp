// The results file, the strings file and configPath.txt lie in the working
// folder, which another user may share: a FIFO, a link (to /dev/zero, to a file of the
// victim's) or a huge file there never hangs or swells the program; it
// starts with its own defaults and says why on the debugger output.
#include "../platform/DebugCapture.h"
#include "ConfigPath.h"
#include "IniFile.h"
#include "LanguageManager.h"
#include "PlantedFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace untrusted_files_test {

using vxtest::finishes;
using vxtest::Planted;
using vxtest::plant;

namespace {

// Everything the debugger output got while `capture` lived, as one text.
std::string said(vxtest::DebugCapture& capture)
{
    std::string all;
    for (const std::string& text : capture.texts())
        all += text;
    return all;
}

// What may be found under the file's name.
const std::vector<vxtest::Planted> kPlanted = {
    {"a FIFO", "is not a regular file"},
    {"a link to /dev/zero", "is a symbolic link"},
    {"a link to a good file", "is a symbolic link"},
    {"a file past the limit", "more than 1048576"},
};

}  // namespace

TEST(UntrustedFiles, AResultsFileThatIsNoPlainFileGivesTheDefaultsAndSaysWhy)
{
    const std::string good = "[ResultCode]\n106=Illegal\n[TimeOut]\ntime=3\n";
    int round = 0;
    for (const Planted& what : kPlanted) {
        SCOPED_TRACE(what.name);
        // A folder per case: the reason is said once per file and reason.
        const std::string folder = "case" + std::to_string(++round);
        std::filesystem::create_directory(folder);
        const std::string path = std::filesystem::absolute(folder + "/resultsProperty.ini").string();
        plant(what, path, good);
        vxtest::DebugCapture lines;
        CIniFile ini(path, 1224);
        std::string code;
        std::string countdown;
        ASSERT_TRUE(finishes(
            [&] {
                ini.Read("ResultCode", "106", code, "106");
                ini.Read("TimeOut", "time", countdown, "10");
            },
            path));
        EXPECT_EQ(code, "106");
        EXPECT_EQ(countdown, "10");
        const std::string text = said(lines);
        EXPECT_NE(text.find(path), std::string::npos) << text;
        EXPECT_NE(text.find(what.why), std::string::npos) << text;
    }
    // A plain file of the user's is read as ever.
    std::filesystem::remove("resultsProperty.ini");
    std::ofstream("resultsProperty.ini") << good;
    CIniFile ini("resultsProperty.ini", 1224);
    std::string code;
    ini.Read("ResultCode", "106", code, "106");
    EXPECT_EQ(code, "Illegal");
}

TEST(UntrustedFiles, AStringsFileThatIsNoPlainFileLeavesTheProgramsOwnTexts)
{
    CLanguageManager& language = CLanguageManager::GetInstance();
    const std::string good = "32790\tS\xC3\xA9lectionner\n";
    for (const Planted& what : kPlanted) {
        SCOPED_TRACE(what.name);
        language.ResetForTesting();
        language.SetProgramStrings({{32790, "-- Select --"}});
        const std::string path = std::filesystem::absolute("TillProbeFrench.strings").string();
        plant(what, path, good);
        vxtest::DebugCapture lines;
        bool found = false;
        ASSERT_TRUE(finishes([&] { found = language.LoadLanguageDll(path, "MultiLanguage"); }, path));
        EXPECT_TRUE(found);  // something is there, and it is not used
        EXPECT_FALSE(language.IsLanguageLoaded());
        EXPECT_EQ(language.GetString(32790), "-- Select --");
        const std::string text = said(lines);
        EXPECT_NE(text.find(path), std::string::npos) << text;
        EXPECT_NE(text.find(what.why), std::string::npos) << text;
    }
    language.ResetForTesting();
}

TEST(UntrustedFiles, AConfigPathThatIsNoPlainFileIsRefusedWithTheReason)
{
    const std::string good = "/opt/varnex/\r\nsecond line\n";
    for (const Planted& what : kPlanted) {
        SCOPED_TRACE(what.name);
        plant(what, "configPath.txt", good, kConfigPathLimit);
        ConfigPathLine line;
        ASSERT_TRUE(finishes([&] { line = ReadConfigPath("configPath.txt"); }, "configPath.txt"));
        EXPECT_FALSE(line.read);
        EXPECT_EQ(line.folder, "");
        const std::string why = what.name == std::string("a file past the limit") ? "more than 8192" : what.why;
        EXPECT_EQ(line.refusal.rfind("configPath.txt ", 0), 0u) << line.refusal;
        EXPECT_NE(line.refusal.find(why), std::string::npos) << line.refusal;
    }
    // A missing file is no refusal; a plain one gives its first line.
    std::filesystem::remove("configPath.txt");
    std::filesystem::remove("good-target");
    EXPECT_EQ(ReadConfigPath("configPath.txt").refusal, "");
    EXPECT_FALSE(ReadConfigPath("configPath.txt").read);
    std::ofstream("configPath.txt", std::ios::binary) << good;
    const ConfigPathLine line = ReadConfigPath("configPath.txt");
    EXPECT_TRUE(line.read);
    EXPECT_EQ(line.folder, "/opt/varnex/");
    EXPECT_EQ(line.refusal, "");
    std::filesystem::remove("configPath.txt");
}

}  // namespace untrusted_files_test
