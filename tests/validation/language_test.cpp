// The language module: the program's texts, a French strings file over
// them with a fallback per id, and the choice by the user's language.
#include "LanguageManager.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace language_test {
namespace {

// Each test starts from the singleton's reset state, with three program texts as the English
// fallback and no strings file on disk.
class LanguageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // LC_ALL and LC_MESSAGES take precedence over LANG in locale lookup, so clearing them
        // leaves the LANG each test sets to pick the language.
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        // The manager is a process-wide singleton, so texts and a loaded language would otherwise
        // carry over from earlier tests.
        language().ResetForTesting();
        language().SetProgramStrings({{32790, "-- Select --"}, {32809, "Improper value set"}, {32908, "True"}});
        std::filesystem::remove("TillSetupFrench.strings");
    }
    void TearDown() override { std::filesystem::remove("TillSetupFrench.strings"); }
    static CLanguageManager& language() { return CLanguageManager::GetInstance(); }
};

void writeFile(const std::string& path, const std::string& text)
{
    // Binary mode writes the bytes exactly, so CR LF and the UTF-8 bytes reach the reader
    // unchanged.
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST_F(LanguageTest, APartialFrenchFileFallsBackPerIdAndAnUnknownIdIsEmpty)
{
    setenv("LANG", "fr_FR.UTF-8", 1);
    writeFile("TillSetupFrench.strings", "32790\t-- S\xC3\xA9lectionner --\n32908\tVrai\\tx\\\\y\\nz\r\n");
    EXPECT_TRUE(language().ChooseUserLanguage("TillSetupFrench.strings", "TillSetupFrenchDll"));
    EXPECT_TRUE(language().IsLanguageLoaded());
    EXPECT_EQ(language().CurrentName(), "TillSetupFrenchDll");
    EXPECT_EQ(language().GetString(32790), "-- S\xC3\xA9lectionner --");
    EXPECT_EQ(language().GetString(32908), "Vrai\tx\\y\nz");
    // 32809 is absent from the file, so the program's own text is used; id 1 is in neither, so the
    // result is empty.
    EXPECT_EQ(language().GetString(32809), "Improper value set");
    EXPECT_EQ(language().GetString(1), "");
}

TEST_F(LanguageTest, FrenchWithoutAFileGivesEnglishAndOtherLanguagesFreeTheFile)
{
    setenv("LANG", "fr_FR.UTF-8", 1);
    // With French chosen but no file, the call still returns true, nothing is loaded and the
    // current name is "check".
    EXPECT_TRUE(language().ChooseUserLanguage("TillSetupFrench.strings", "TillSetupFrenchDll"));
    EXPECT_FALSE(language().IsLanguageLoaded());
    EXPECT_EQ(language().CurrentName(), "check");
    EXPECT_EQ(language().GetString(32790), "-- Select --");

    writeFile("TillSetupFrench.strings", "32790\tChoisir\n");
    language().ChooseUserLanguage("TillSetupFrench.strings", "TillSetupFrenchDll");
    EXPECT_EQ(language().GetString(32790), "Choisir");
    // fr_CA does not load the file either. Each locale is chosen twice so that a repeat call from
    // the unloaded state is covered too.
    for (const char* locale : {"fr_CA.UTF-8", "en_US.UTF-8", "C"}) {
        setenv("LANG", locale, 1);
        language().ChooseUserLanguage("TillSetupFrench.strings", "TillSetupFrenchDll");
        language().ChooseUserLanguage("TillSetupFrench.strings", "TillSetupFrenchDll");
        EXPECT_FALSE(language().IsLanguageLoaded()) << locale;
        EXPECT_EQ(language().GetString(32790), "-- Select --") << locale;
    }
    // With the file already let go by the other languages, FreeLanguageDll returns 0.
    EXPECT_EQ(language().FreeLanguageDll(), 0);
}

TEST_F(LanguageTest, TheStringsReaderSkipsBadLinesAndKeepsTheFirstOfAnId)
{
    // The leading UTF-8 byte order mark is skipped, so the first line still yields id 1.
    const auto table = CLanguageManager::ParseStrings("\xEF\xBB\xBF" "1\tone\n"
                                                      "no tab here\n"
                                                      "x2\tnot a number\n"
                                                      "\tno id\n"
                                                      "70000\ttoo big\n"
                                                      "1\tsecond one\n"
                                                      "3\tkeeps \\q and ends in \\");
    // Dropped: the line with no tab, the non-numeric id, the empty id and 70000; the repeat of id
    // 1 is ignored. An unknown escape and a trailing backslash stay as written, and the last line
    // needs no newline.
    EXPECT_EQ(table, (CLanguageManager::StringTable{{1, "one"}, {3, "keeps \\q and ends in \\"}}));
}

TEST_F(LanguageTest, TextsAreCutTo1023BytesOnACharacterBoundary)
{
    std::string longText(1022, 'a');
    longText += "\xC3\xA9\xC3\xA9";
    language().SetProgramStrings({{5, longText}, {6, std::string(2000, 'b')}});
    // 1022 'a' plus the first two-byte é is 1024 bytes, so a cut at 1023 would split that é; both
    // é go and 1022 bytes remain, while plain ASCII is cut at exactly 1023.
    EXPECT_EQ(language().GetString(5), std::string(1022, 'a'));
    EXPECT_EQ(language().GetString(6), std::string(1023, 'b'));
}

}  // namespace language_test
