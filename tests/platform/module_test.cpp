// Loading shared libraries by path, finding exports, freeing them, and the
// file-existence test.

#include "TestSupport.h"

#include "platform/error.h"
#include "platform/module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace module_test {
namespace {

using Answer = int (*)();

std::string probePath() { return vxtest::programDirectory() + "/libvx_module_probe.so"; }

// A copy of the probe for one case alone: the class-creation cases register
// the shared file as a server, and servers stay loaded for the life of the
// process, so only a file of its own is sure to load fresh and unload.
std::string ownProbe(const vxtest::TempDir& dir)
{
    const std::string path = dir.file("libvx_module_probe.so");
    // copy_file throws if the target already exists, so ownProbe can be called only once per
    // TempDir.
    std::filesystem::copy_file(probePath(), path);
    return path;
}

// Every byte of a narrow text as one wide character, as the SDK widens paths.
std::wstring widened(const std::string& text)
{
    std::wstring wide;
    // Each byte becomes its own wchar_t with no UTF-8 decoding. A two-byte sequence therefore
    // widens to two wide characters, which the platform narrows back byte for byte.
    for (unsigned char c : text)
        wide.push_back(static_cast<wchar_t>(c));
    return wide;
}

TEST(Module, LoadsFindsAnExportAndFreesIt)
{
    vxtest::TempDir dir;
    HMODULE module = LoadLibraryW(widened(ownProbe(dir)).c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    // GetProcAddress's result is cast to the probe's signature, a function that takes nothing and
    // returns an int.
    auto answer = reinterpret_cast<Answer>(GetProcAddress(module, "vx_module_probe_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);

    // A missing export and a null name fail with different codes. Each code is checked right after
    // its call, because the next call may overwrite the last error.
    EXPECT_EQ(GetProcAddress(module, "vx_module_probe_missing"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(module, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    EXPECT_TRUE(FreeLibrary(module));
    // The single reference was dropped by the first FreeLibrary, so the handle no longer names a
    // module.
    EXPECT_FALSE(FreeLibrary(module)) << "freed already";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetProcAddress(module, "vx_module_probe_answer"), nullptr) << "a freed module is not used";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Module, EachLoadCountsAReferenceAndTheLastFreeUnloads)
{
    vxtest::TempDir dir;
    const std::string probe = ownProbe(dir);
    HMODULE first = LoadLibraryA(probe.c_str());
    HMODULE second = LoadLibraryW(widened(probe).c_str());
    ASSERT_NE(first, nullptr);
    // Two loads of one path, one narrow and one wide, give the same handle. The module's reference
    // count is now two.
    EXPECT_EQ(first, second) << "one file, one module";
    auto answer = reinterpret_cast<Answer>(GetProcAddress(first, "vx_module_probe_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    ASSERT_TRUE(FreeLibrary(first));
    // Still loaded through the second reference: its state is kept.
    answer = reinterpret_cast<Answer>(GetProcAddress(second, "vx_module_probe_answer"));
    ASSERT_NE(answer, nullptr);
    // The probe's second answer differs from its first (1042 against 42). Getting 1042 here shows
    // the file stayed mapped after the first FreeLibrary.
    EXPECT_EQ(answer(), 1042);
    ASSERT_TRUE(FreeLibrary(second));

    HMODULE again = LoadLibraryA(probe.c_str());
    ASSERT_NE(again, nullptr);
    answer = reinterpret_cast<Answer>(GetProcAddress(again, "vx_module_probe_answer"));
    ASSERT_NE(answer, nullptr);
    // Getting 42 rather than 1042 shows the last FreeLibrary unloaded the file and this load
    // mapped it afresh.
    EXPECT_EQ(answer(), 42) << "loaded afresh after the last free";
    FreeLibrary(again);
}

TEST(Module, AUtf8FolderLoadsWhenItsBytesAreWidenedOneByOne)
{
    vxtest::TempDir dir;
    // Every non-ASCII byte in this name widens to a separate wide character, so the wide path only
    // works if the platform narrows it byte for byte.
    const std::filesystem::path folder = dir.path() / "Bibliothèk-\xc3\xbc";  // UTF-8 bytes
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(probePath(), folder / "libprobe.so");
    const std::string path = (folder / "libprobe.so").string();

    // These are exact matches: a regular file reports only FILE_ATTRIBUTE_ARCHIVE and a folder
    // only FILE_ATTRIBUTE_DIRECTORY.
    EXPECT_EQ(GetFileAttributesW(widened(path).c_str()), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(GetFileAttributesW(widened(folder.string()).c_str()), FILE_ATTRIBUTE_DIRECTORY);
    HMODULE module = LoadLibraryW(widened(path).c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    EXPECT_NE(GetProcAddress(module, "vx_module_probe_answer"), nullptr);
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(Module, FailuresCarryTheirCodes)
{
    vxtest::TempDir dir;
    const std::string text = dir.file("not-a-library.so");
    // The temporary stream is flushed and closed at the end of this statement, so the file exists
    // before any case uses it.
    std::ofstream(text) << "plain text";
    // Each case gives a path, the error LoadLibraryW must leave, and the error GetFileAttributesW
    // must leave. ERROR_SUCCESS in the last column means the path exists and its attributes must
    // be valid.
    const struct {
        const char* what;
        std::string path;
        DWORD load;
        DWORD attributes;
    } cases[] = {
        {"missing file", dir.file("missing.so"), ERROR_MOD_NOT_FOUND, ERROR_FILE_NOT_FOUND},
        {"missing folder", dir.file("gone/lib.so"), ERROR_MOD_NOT_FOUND, ERROR_FILE_NOT_FOUND},
        {"a file on the way", text + "/lib.so", ERROR_MOD_NOT_FOUND, ERROR_PATH_NOT_FOUND},
        {"not a library", text, ERROR_BAD_EXE_FORMAT, ERROR_SUCCESS},
        {"a folder", dir.path().string(), ERROR_BAD_EXE_FORMAT, ERROR_SUCCESS},
        {"empty path", "", ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the last error first stops a code left by the previous case from satisfying
        // this case's check.
        SetLastError(0);
        EXPECT_EQ(LoadLibraryW(widened(c.path).c_str()), nullptr);
        EXPECT_EQ(GetLastError(), c.load);
        const DWORD attributes = GetFileAttributesW(widened(c.path).c_str());
        if (c.attributes != ERROR_SUCCESS) {
            EXPECT_EQ(attributes, INVALID_FILE_ATTRIBUTES);
            EXPECT_EQ(GetLastError(), c.attributes);
        } else {
            EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
        }
    }
    EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(FreeLibrary(nullptr));
    // The address of a stack object is not a module handle, so FreeLibrary refuses it with
    // ERROR_INVALID_HANDLE. The code left by FreeLibrary(nullptr) is not checked.
    EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(&dir)));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace module_test
