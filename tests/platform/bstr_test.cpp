/*
 * Checks the BSTR calls and helpers: the length prefix, embedded NULs, the terminator and null
 * taken as empty. Also covered are the byte-for-byte ANSI conversions, GetModuleFileNameA's
 * truncation and error codes, and findLoadedSymbol's lookup among the loaded libraries.
 */
#include "platform/bstr.h"
#include "platform/error.h"
#include "platform/module_path.h"

#include <gtest/gtest.h>

#include <string>

namespace bstr_test {
namespace {

TEST(Bstr, LengthPrefixedWithEmbeddedNulsAndNullAsEmpty)
{
    // The source has an embedded NUL and no terminator; exactly 3 characters are copied and a
    // terminating zero is added at index 3.
    const char16_t text[] = {u'a', 0, u'b'};
    BSTR string = SysAllocStringLen(text, 3);
    ASSERT_NE(string, nullptr);
    EXPECT_EQ(SysStringLen(string), 3u);
    EXPECT_EQ(string[1], 0);
    EXPECT_EQ(string[3], 0);  // terminated after the last character
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(platform::ansiFromBstr(nullptr), "");
    SysFreeString(string);
    SysFreeString(nullptr);

    BSTR copy = SysAllocString(u"hello");
    EXPECT_EQ(SysStringLen(copy), 5u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    // A null source with a length gives that many zero characters.
    BSTR zeros = SysAllocStringLen(nullptr, 4);
    EXPECT_EQ(platform::bstrView(zeros), std::u16string(4, u'\0'));
    SysFreeString(zeros);
    SysFreeString(copy);
}

TEST(Bstr, ReallocationMayTakeItsOwnCharacters)
{
    BSTR string = SysAllocString(u"abcdef");
    // The source lies inside the string being replaced, so getting "cde" shows the characters are
    // taken before the old storage goes.
    ASSERT_TRUE(SysReAllocStringLen(&string, string + 2, 3));
    EXPECT_EQ(platform::bstrView(string), u"cde");
    ASSERT_TRUE(SysReAllocStringLen(&string, nullptr, 10));
    EXPECT_EQ(SysStringLen(string), 10u);
    // Without a BSTR to replace, the call fails.
    EXPECT_FALSE(SysReAllocStringLen(nullptr, u"x", 1));
    SysFreeString(string);
}

TEST(Bstr, EveryAnsiByteRoundTripsAndWideCharactersBecomeQuestionMarks)
{
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        bytes.push_back(static_cast<char>(b));
    BSTR string = platform::bstrFromAnsi(bytes);
    ASSERT_EQ(SysStringLen(string), 256u);
    // Byte 0xE9 becomes code unit 0xE9, not a sign-extended negative value.
    EXPECT_EQ(string[0xE9], 0xE9);  // widened without the sign
    EXPECT_EQ(platform::ansiFromBstr(string), bytes);
    SysFreeString(string);

    BSTR wide = SysAllocString(u"a\u20ACb");
    // U+20AC has no single-byte form, so it becomes '?'.
    EXPECT_EQ(platform::ansiFromBstr(wide), "a?b");
    EXPECT_EQ(platform::ansiFromOleString(u"xy"), "xy");
    SysFreeString(wide);
}

TEST(ModulePath, TheProgramsPathWhenItFitsElseCutWithInsufficientBuffer)
{
    const std::string path = platform::executablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    EXPECT_NE(path.find("platform_tests"), std::string::npos);

    // One byte more than the path: the whole path and its terminator fit, and the path's length
    // comes back.
    std::string buffer(path.size() + 1, 'x');
    EXPECT_EQ(GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())), path.size());
    EXPECT_EQ(std::string(buffer.c_str()), path);

    char small[5];
    // With 5 bytes the buffer's size comes back, holding 4 characters of the path and a
    // terminator, along with ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 5u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(small), path.substr(0, 4));

    EXPECT_EQ(GetModuleFileNameA(nullptr, small, 0), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A pointer that is not a module handle gives 0 and ERROR_INVALID_HANDLE.
    EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(small), small, sizeof small), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace

}  // namespace bstr_test

#include "platform/loaded_symbol.h"

namespace bstr_test {

namespace {

TEST(LoadedSymbol, FoundOnlyWhenALoadedLibraryDefinesIt)
{
    // malloc comes from the C library loaded into this process; an unknown or null name gives
    // null.
    EXPECT_NE(platform::findLoadedSymbol("malloc"), nullptr);
    EXPECT_EQ(platform::findLoadedSymbol("vx_no_library_defines_this"), nullptr);
    EXPECT_EQ(platform::findLoadedSymbol(nullptr), nullptr);
}

}  // namespace
}  // namespace bstr_test
