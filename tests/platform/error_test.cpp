// Last error, the errno mapping and the system error texts.

#include "platform/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

namespace error_test {
namespace {

// The name is only for failure messages, since errno constants print as bare numbers.
struct ErrnoCase {
    int err;
    const char* name;
    DWORD code;
};

// Several errno values map to the same code. EXDEV and a number that is no errno both fall to
// ERROR_GEN_FAILURE, and 0 maps to ERROR_SUCCESS.
const ErrnoCase kErrnoCases[] = {
    {0, "0", ERROR_SUCCESS},
    {ENOENT, "ENOENT", ERROR_FILE_NOT_FOUND},
    {ENOTDIR, "ENOTDIR", ERROR_PATH_NOT_FOUND},
    {ENAMETOOLONG, "ENAMETOOLONG", ERROR_PATH_NOT_FOUND},
    {EACCES, "EACCES", ERROR_ACCESS_DENIED},
    {EPERM, "EPERM", ERROR_ACCESS_DENIED},
    {EROFS, "EROFS", ERROR_ACCESS_DENIED},
    {EBADF, "EBADF", ERROR_INVALID_HANDLE},
    {ENOMEM, "ENOMEM", ERROR_NOT_ENOUGH_MEMORY},
    {EMFILE, "EMFILE", ERROR_NOT_ENOUGH_MEMORY},
    {EINVAL, "EINVAL", ERROR_INVALID_PARAMETER},
    {EEXIST, "EEXIST", ERROR_ALREADY_EXISTS},
    {EBUSY, "EBUSY", ERROR_BUSY},
    {ENOSPC, "ENOSPC", ERROR_DISK_FULL},
    {ETIMEDOUT, "ETIMEDOUT", ERROR_TIMEOUT},
    {EIO, "EIO", ERROR_DEVICE_NOT_CONNECTED},
    {ENXIO, "ENXIO", ERROR_DEVICE_NOT_CONNECTED},
    {ENODEV, "ENODEV", ERROR_DEVICE_NOT_CONNECTED},
    {EPIPE, "EPIPE", ERROR_DEVICE_NOT_CONNECTED},
    {ECONNRESET, "ECONNRESET", ERROR_DEVICE_NOT_CONNECTED},
    {ENOTCONN, "ENOTCONN", ERROR_DEVICE_NOT_CONNECTED},
    {ECONNREFUSED, "ECONNREFUSED", ERROR_DEVICE_NOT_CONNECTED},
    {EAGAIN, "EAGAIN", ERROR_IO_PENDING},
    {EWOULDBLOCK, "EWOULDBLOCK", ERROR_IO_PENDING},
    {EINTR, "EINTR", ERROR_OPERATION_ABORTED},
    {ECANCELED, "ECANCELED", ERROR_OPERATION_ABORTED},
    {ENOTTY, "ENOTTY", ERROR_NOT_SUPPORTED},
    {EOPNOTSUPP, "EOPNOTSUPP", ERROR_NOT_SUPPORTED},
    {EXDEV, "EXDEV (unlisted)", ERROR_GEN_FAILURE},
    {12345, "12345 (no such errno)", ERROR_GEN_FAILURE},
};

// Every code of types.h that the layer produces or callers compare.
const DWORD kCodesWithText[] = {
    ERROR_SUCCESS, ERROR_INVALID_FUNCTION, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
    ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE, ERROR_NOT_ENOUGH_MEMORY, ERROR_OUTOFMEMORY,
    ERROR_NOT_READY, ERROR_GEN_FAILURE, ERROR_SHARING_VIOLATION, ERROR_NOT_SUPPORTED,
    ERROR_INVALID_PARAMETER, ERROR_BROKEN_PIPE, ERROR_DISK_FULL, ERROR_INSUFFICIENT_BUFFER,
    ERROR_BUSY, ERROR_ALREADY_EXISTS, ERROR_MORE_DATA, WAIT_TIMEOUT, ERROR_NO_MORE_ITEMS,
    ERROR_NOT_OWNER, ERROR_TOO_MANY_POSTS, ERROR_OPERATION_ABORTED, ERROR_IO_INCOMPLETE,
    ERROR_IO_PENDING, ERROR_KEY_DELETED, ERROR_DEVICE_NOT_CONNECTED, ERROR_NOT_FOUND,
    ERROR_ALREADY_INITIALIZED, ERROR_INTERNAL_ERROR, ERROR_TIMEOUT, static_cast<DWORD>(E_INVALIDARG),
};

// FROM_SYSTEM is required; without it the call is refused, as
// OnlySystemTextsIntoACallersBufferAreOffered shows.
constexpr DWORD kSystemFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
const DWORD kLanguage = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);

// The buffer is prefilled with '#' and cut to the returned length, which excludes the NUL. The
// result is the text alone, and a failed call gives an empty string.
std::string formatA(DWORD code, DWORD size = 512)
{
    std::string buffer(size, '#');
    const DWORD length = FormatMessageA(kSystemFlags, nullptr, code, kLanguage, buffer.data(), size, nullptr);
    buffer.resize(length);
    return buffer;
}

TEST(ErrnoMapping, MapsEachErrnoToThePlatformCode)
{
    for (const ErrnoCase& c : kErrnoCases)
        EXPECT_EQ(platform::errorFromErrno(c.err), c.code) << c.name;
}

// Each code the mapping can produce must have a text, so the mapping never yields a code that
// cannot be described.
TEST(ErrnoMapping, EveryMappedCodeHasASystemText)
{
    for (const ErrnoCase& c : kErrnoCases)
        EXPECT_NE(platform::systemErrorText(platform::errorFromErrno(c.err)), nullptr) << c.name;
}

TEST(ErrnoMapping, SetLastErrorFromErrnoSetsAndAnswersTheCode)
{
    // The code is taken from errno as it stands at the call.
    errno = EACCES;
    EXPECT_EQ(platform::setLastErrorFromErrno(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(LastError, BelongsToEachThread)
{
    SetLastError(ERROR_ACCESS_DENIED);
    // 999 is neither of the codes the test sets, so the check shows the thread stored what it saw.
    DWORD seenByOther = 999;
    std::thread other([&] {
        seenByOther = GetLastError();
        SetLastError(ERROR_TIMEOUT);
    });
    other.join();
    // A new thread starts with ERROR_SUCCESS. The code it sets does not reach the main thread,
    // which keeps its own value.
    EXPECT_EQ(seenByOther, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(FormatMessage, EveryCodeOfTheLayerHasASystemStyleText)
{
    for (const DWORD code : kCodesWithText) {
        SCOPED_TRACE("code " + std::to_string(code));
        const std::string text = formatA(code);
        // More than 2 characters means some text comes before the closing "\r\n".
        ASSERT_GT(text.size(), 2u);
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
        // The first "\r\n" is the last two characters, so the text has exactly one line.
        EXPECT_EQ(text.find("\r\n"), text.size() - 2) << "one line only";
        EXPECT_EQ(text, platform::systemErrorText(code));
    }
}

TEST(FormatMessage, AccessDeniedHasItsText)
{
    EXPECT_EQ(formatA(ERROR_ACCESS_DENIED), "Access was denied.\r\n");
}

TEST(FormatMessage, CodesWithoutATextFailWithNotFound)
{
    const DWORD unknown[] = {4242, 4, 7, 289, 0xFFFFFFFFu, 0x80004005u};
    for (const DWORD code : unknown) {
        SCOPED_TRACE("code " + std::to_string(code));
        char buffer[64] = "untouched";
        // Cleared first, so ERROR_NOT_FOUND below can only come from this call.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(FormatMessageA(kSystemFlags, nullptr, code, kLanguage, buffer, sizeof buffer, nullptr), 0u);
        EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
        // A failed call leaves the caller's buffer as it was.
        EXPECT_STREQ(buffer, "untouched");
        EXPECT_EQ(platform::systemErrorText(code), nullptr);
    }
}

TEST(FormatMessage, ShortBufferFailsWithInsufficientBuffer)
{
    const std::string text = platform::systemErrorText(ERROR_ACCESS_DENIED);
    const auto exact = static_cast<DWORD>(text.size() + 1);  // room for the NUL
    EXPECT_EQ(formatA(ERROR_ACCESS_DENIED, exact), text);

    char buffer[64];
    // "Access was denied.\r\n" is 20 characters, so exact is 21. A size of 20 leaves no room for
    // the NUL, and the call fails instead of cutting the text.
    EXPECT_EQ(FormatMessageA(kSystemFlags, nullptr, ERROR_ACCESS_DENIED, kLanguage, buffer, exact - 1, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(FormatMessage, OnlySystemTextsIntoACallersBufferAreOffered)
{
    char buffer[64];
    // Without FORMAT_MESSAGE_FROM_SYSTEM the call is refused.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_ACCESS_DENIED, kLanguage, buffer,
                             sizeof buffer, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    constexpr DWORD kAllocateBuffer = 0x00000100u;  // not offered: the buffer would be an LPSTR*
    EXPECT_EQ(FormatMessageA(kSystemFlags | kAllocateBuffer, nullptr, ERROR_ACCESS_DENIED, kLanguage, buffer,
                             sizeof buffer, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(FormatMessage, WideTextEqualsNarrowText)
{
    for (const DWORD code : kCodesWithText) {
        wchar_t buffer[256];
        const DWORD length = FormatMessageW(kSystemFlags, nullptr, code, kLanguage, buffer, 256, nullptr);
        const std::string narrow = platform::systemErrorText(code);
        ASSERT_EQ(length, narrow.size()) << code;
        // The narrow text is widened one char at a time for the comparison, so the wide text must
        // match it character for character at the same length.
        EXPECT_EQ(std::wstring(buffer, length), std::wstring(narrow.begin(), narrow.end())) << code;
        EXPECT_EQ(buffer[length], L'\0');
    }
    wchar_t buffer[16];
    // An unknown code fails for the wide form the same way as for the narrow form.
    EXPECT_EQ(FormatMessageW(kSystemFlags, nullptr, 4242, kLanguage, buffer, 16, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
}

}  // namespace
}  // namespace error_test
