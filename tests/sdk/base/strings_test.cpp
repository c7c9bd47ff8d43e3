// String and system helpers.
#include "base/StringUtils.h"

#include "platform/error.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace strings_test {
namespace {

// Covers zero, a negative value and both ends of a 32-bit int. The minimum is written as
// -2147483647 - 1 because 2147483648 does not fit in an int.
TEST(IntToString, SignedDecimal)
{
    const std::pair<int, const char*> cases[] = {
        {0, "0"}, {-1, "-1"}, {1167, "1167"}, {2147483647, "2147483647"}, {-2147483647 - 1, "-2147483648"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(intToString(value), text);
    }
}

// splitString appends the pieces between delimiters and returns how many delimiters it found, not
// how many pieces. keepEmpty decides whether empty pieces are appended.
TEST(SplitString, PiecesAndDelimiterCount)
{
    struct Case {
        const char* text;
        const char* delimiter;
        bool keepEmpty;
        int count;
        std::vector<std::string> pieces;
    };
    // Text with no delimiter, empty text, or an empty delimiter gives count 0 and no pieces, not
    // the whole text. In the "aaa" row, the match at 0 gives piece "" and the search resumes at
    // index 2, so "a" is the last piece and the count is 1. The CR LF rows show the delimiter is
    // matched as a whole string, not as a set of characters.
    const Case cases[] = {
        {"a,b,,c", ",", false, 3, {"a", "b", "c"}},
        {"a,b,,c", ",", true, 3, {"a", "b", "", "c"}},
        {"a,", ",", false, 1, {"a"}},
        {"a,", ",", true, 1, {"a", ""}},
        {",a", ",", false, 1, {"a"}},
        {",", ",", true, 1, {"", ""}},
        {"abc", ",", true, 0, {}},  // no delimiter: no pieces, not the whole text
        {"", ",", true, 0, {}},
        {"abc", "", true, 0, {}},
        {"mode: app\r\nboot: 1\r\n", "\r\n", false, 2, {"mode: app", "boot: 1"}},
        {"a\rb\nc", "\r\n", false, 0, {}},
        {"aaa", "aa", true, 1, {"", "a"}},  // each search starts after the previous match
        {"x--y----z", "--", false, 3, {"x", "y", "z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" at \"" << c.delimiter << '"');
        std::vector<std::string> pieces;
        EXPECT_EQ(splitString(c.text, c.delimiter, pieces, c.keepEmpty), c.count);
        EXPECT_EQ(pieces, c.pieces);
    }
}

// Entries already in the vector are kept, because splitString pushes behind them instead of
// clearing it.
TEST(SplitString, AppendsToWhatTheVectorHolds)
{
    std::vector<std::string> pieces = {"before"};
    EXPECT_EQ(splitString("x;y", ";", pieces, false), 1);
    EXPECT_EQ(pieces, (std::vector<std::string>{"before", "x", "y"}));
}

// Each line is split at the first occurrence of the separator's first character. The key is
// everything before it, and one blank after it is dropped if present. Lines without that character
// are skipped, and a repeated key keeps its first value, as the two "a" lines show.
TEST(ParseKeyValuePairs, KeyBeforeTheFirstSeparatorValueAfterOneBlank)
{
    using Map = std::map<std::string, std::string>;
    EXPECT_EQ(parseKeyValuePairs({"mode: app", "mode2:app", "boot-date:", "nothing here"}, ":"),
              (Map{{"mode", "app"}, {"mode2", "app"}, {"boot-date", ""}}));
    // "time: 12:30:01" keeps its later colons in the value, because only the first colon splits
    // the line.
    EXPECT_EQ(parseKeyValuePairs({"time: 12:30:01", "a:  two blanks", ": no key", "a: second"}, ":"),
              (Map{{"time", "12:30:01"}, {"a", " two blanks"}, {"", "no key"}}));
    EXPECT_EQ(parseKeyValuePairs({"k=v"}, "=="), (Map{{"k", "v"}}));  // one character of the separator
    // An empty separator yields no pairs at all.
    EXPECT_TRUE(parseKeyValuePairs({"k:v"}, "").empty());
}

// The text is cut at CR LF following the splitString rules. Text with no CR LF at all therefore
// gives nothing, while a piece after the last CR LF ("b: 2") is still parsed. Empty lines add no
// pair.
TEST(ParseKeyValueText, LinesEndedByCrLf)
{
    using Map = std::map<std::string, std::string>;
    struct Case {
        const char* text;
        Map pairs;
    };
    // A bare LF does not end a line, so "1\nb: 2" becomes a single value.
    const Case cases[] = {
        {"Serial: S123\r\nApp Version: 1.02\r\n", {{"Serial", "S123"}, {"App Version", "1.02"}}},
        {"a: 1\r\n\r\nb: 2", {{"a", "1"}, {"b", "2"}}},
        {"a: 1\nb: 2\r\n", {{"a", "1\nb: 2"}}},
        {"single: line", {}},  // no CR LF at all: nothing
        {"", {}},
        {"\r\n", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseKeyValueText(c.text), c.pairs) << c.text;
    }
}

// stringToWString widens each byte as an unsigned value from 0 to 255, one wide character per
// byte. wstringToString narrows each character back by keeping its low byte, so 0x1234 becomes
// 0x34.
TEST(WideConversions, CharacterByCharacterRoundTrip)
{
    std::string all;
    for (int value = 0; value < 256; ++value) {
        all.push_back(static_cast<char>(value));
    }
    const std::wstring wide = stringToWString(all);
    ASSERT_EQ(wide.size(), 256u);
    for (int value = 0; value < 256; ++value) {
        EXPECT_EQ(static_cast<int>(wide[value]), value);
    }
    EXPECT_EQ(wstringToString(wide), all);
    // A path with backslashes and dots survives the round trip unchanged.
    EXPECT_EQ(convertToString(convertToWString("\\\\.\\COM3")), "\\\\.\\COM3");
    EXPECT_EQ(convertToWString("COM3"), L"COM3");
    EXPECT_EQ(wstringToString(std::wstring(1, static_cast<wchar_t>(0x1234))), "\x34");
}

// Four threads each take 2000 names. All 8000 must be distinct and contain only decimal digits, so
// the generator has to stay unique under concurrent calls.
TEST(GenerateUniqueName, DigitsOnlyAndNeverTheSameTwice)
{
    constexpr int kPerThread = 2000;
    std::vector<std::wstring> names[4];
    std::vector<std::thread> threads;
    for (auto& list : names) {
        threads.emplace_back([&list] {
            for (int i = 0; i < kPerThread; ++i) {
                list.push_back(generateUniqueName());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<std::wstring> distinct;
    for (const auto& list : names) {
        for (const auto& name : list) {
            ASSERT_FALSE(name.empty());
            ASSERT_EQ(name.find_first_not_of(L"0123456789"), std::wstring::npos) << wstringToString(name);
            distinct.insert(name);
        }
    }
    EXPECT_EQ(distinct.size(), 4u * kPerThread);

    const std::wstring mine = generateUniqueName();
    // rfind with position 0 returning 0 tests for a prefix: a name starts with the calling
    // thread's id in decimal.
    EXPECT_EQ(mine.rfind(stringToWString(std::to_string(GetCurrentThreadId())), 0), 0u);
}

// For each code, the expected text is the platform's message cut before its first CR, so
// getSystemErrorString has to drop the line end. A code the platform has no message for gives the
// fixed "Unknown Error!" text.
TEST(SystemErrorString, SystemTextWithoutLineEndOrUnknown)
{
    for (DWORD code : {ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND, ERROR_DEVICE_NOT_CONNECTED}) {
        const char* system = platform::systemErrorText(code);
        ASSERT_NE(system, nullptr) << code;
        std::string expected(system);
        expected = expected.substr(0, expected.find('\r'));
        const std::wstring text = getSystemErrorString(code);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text, stringToWString(expected)) << code;
        EXPECT_EQ(text.find_first_of(L"\r\n"), std::wstring::npos);
    }
    EXPECT_EQ(getSystemErrorString(0x2000ABCDu), L"Unknown Error!");
}

}  // namespace
}  // namespace strings_test
