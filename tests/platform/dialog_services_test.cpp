// What the dialog programs ask of the system: the version, the MS-DOS
// device names of the serial ports, the user's language, private-profile
// values and starting another program.
#include "SerialTestPeer.h"
#include "TestSupport.h"

#include "platform/error.h"
#include "platform/file_trust.h"
#include "platform/profile.h"
#include "platform/serial.h"
#include "platform/shell.h"
#include "platform/sysinfo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace dialog_services_test {
namespace {

// Splits a list of NUL-ended names that ends with one more NUL; count covers that final NUL. The
// loop stops one byte short, so the final NUL never adds an empty name. For "A\0B\0\0" with count
// 5, i runs 0 to 3 and pushes "A" at 1 and "B" at 3. A count of 1 gives no names.
std::vector<std::string> splitMultiString(const char* data, DWORD count)
{
    std::vector<std::string> names;
    std::string current;
    for (DWORD i = 0; i + 1 < count; ++i) {
        if (data[i] == '\0') {
            names.push_back(current);
            current.clear();
        } else {
            current.push_back(data[i]);
        }
    }
    return names;
}

// Written in binary mode, so "\r\n" reaches the file unchanged. The temporary stream closes at the
// end of the statement, so the file is complete before any later line reads it.
void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST(SystemInfo, VersionIsTheNtFamilyAndRefusesAWrongSize)
{
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
    // The call above has already filled the structure. Changing only the size field to 12 shows
    // that this size alone makes the call fail.
    info.dwOSVersionInfoSize = 12;
    EXPECT_FALSE(GetVersionExA(&info));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(SystemInfo, DosDevicesNameEverySerialPortThatOpens)
{
    // Kept alive for the whole test, because the check below needs some listed port to be virtual
    // and to open.
    vxtest::SerialTestPeer peer("dosdev");
    std::vector<char> buffer(65535);
    // A null name asks for every device name as one list. The count includes both closing NULs,
    // which the next two lines check.
    const DWORD count = QueryDosDeviceA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    ASSERT_GT(count, 0u);
    EXPECT_EQ(buffer[count - 1], '\0');
    EXPECT_EQ(buffer[count - 2], '\0');
    // The names must equal the ports listSerialPorts reports, in the same order and with no
    // extras.
    const auto names = splitMultiString(buffer.data(), count);
    std::vector<std::string> expected;
    std::string virtualName;
    for (const auto& port : platform::listSerialPorts()) {
        expected.push_back(port.comName);
        // If several ports are virtual, the last one listed is the one used below.
        if (port.isVirtual)
            virtualName = port.comName;
    }
    EXPECT_EQ(names, expected);
    ASSERT_FALSE(virtualName.empty());

    // The name found here is the port "\\.\COMn" opens.
    HANDLE port = CreateFileA(("\\\\.\\" + virtualName).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    CloseHandle(port);

    char target[256];
    ASSERT_GT(QueryDosDeviceA(virtualName.c_str(), target, sizeof target), 0u);
    // rfind with a start position of 0 finds the prefix only at the start, so this checks that the
    // target begins with "\Device\".
    EXPECT_EQ(std::string(target).rfind("\\Device\\", 0), 0u);
    // A name that is not one of the listed ports gives no target.
    EXPECT_EQ(QueryDosDeviceA("COM999", target, sizeof target), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A buffer of 1 cannot hold the list and its two closing NULs, so the call fails instead of
    // writing part of the list.
    EXPECT_EQ(QueryDosDeviceA(nullptr, buffer.data(), 1), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(SystemInfo, LanguageComesFromTheFirstLocaleVariableSet)
{
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        LANGID expected;
    };
    // The variables are consulted in the order LC_ALL, LC_MESSAGES, LANG, and a set but empty
    // variable counts as unset (last case). fr_FR with an encoding or with a modifier gives the
    // same id, so only the language and territory count. fr_CA gives a different id, and "C",
    // empty and en_US all give 1033.
    const Case cases[] = {
        {nullptr, nullptr, "fr_FR.UTF-8", 1036},
        {nullptr, nullptr, "fr_FR@euro", 1036},
        {nullptr, nullptr, "fr_CA.UTF-8", 0x0C0C},
        {nullptr, nullptr, "en_US.UTF-8", 1033},
        {nullptr, nullptr, "C", 1033},
        {nullptr, nullptr, "", 1033},
        {nullptr, "fr_FR.UTF-8", "en_US.UTF-8", 1036},
        {"en_US.UTF-8", "fr_FR.UTF-8", "fr_FR.UTF-8", 1033},
        {"", "", "fr_FR", 1036},
    };
    for (const Case& c : cases) {
        for (const auto& [name, value] : {std::pair{"LC_ALL", c.lcAll}, std::pair{"LC_MESSAGES", c.lcMessages},
                                          std::pair{"LANG", c.lang}}) {
            // Each case sets or unsets all three variables, so nothing from the previous case
            // leaks in.
            if (value != nullptr)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
        EXPECT_EQ(GetUserDefaultLangID(), c.expected)
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " " << c.lang;
    }
}

TEST(PrivateProfile, ReadsTheFirstMatchWithoutCaseAndCutsToTheBuffer)
{
    // The file mixes "\r\n" and "\n" endings, a ";" comment line, spaces around key and value, a
    // key given twice, and a second section whose name differs only in case.
    writeFile("r.ini",
              "; results\r\n"
              "[ResultCode]\r\n"
              "  106 =  Illegal  \r\n"
              "107=NoHardware\r\n"
              "106=second\r\n"
              "quoted=\"  spaced  \"\r\n"
              "[resultcode]\n"
              "108=from the second section\n"
              "[TimeOut]\n"
              "time=30\n");
    char buffer[1224];
    struct Case {
        const char* section;
        const char* key;
        const char* def;
        std::string expected;
    };
    // Section and key names match without regard to case. The first "106" wins over the later one,
    // spaces around a value are cut, and quotes are removed while the spaces inside them are kept.
    // "108" gives its default because only the first section whose name matches is searched. A
    // default loses its trailing spaces, and a null default gives an empty string.
    const Case cases[] = {
        {"ResultCode", "106", "106", "Illegal"},
        {"RESULTCODE", "107", "107", "NoHardware"},
        {"ResultCode", "quoted", "", "  spaced  "},
        {"ResultCode", "108", "108", "108"},
        {"timeout", "TIME", "10", "30"},
        {"TimeOut", "missing", "10", "10"},
        {"Nowhere", "time", "10", "10"},
        {"ResultCode", "999", "keep trailing  ", "keep trailing"},
        {"ResultCode", "999", nullptr, ""},
    };
    for (const Case& c : cases) {
        const DWORD n = GetPrivateProfileStringA(c.section, c.key, c.def, buffer, sizeof buffer, "r.ini");
        EXPECT_EQ(std::string(buffer), c.expected) << c.section << "/" << c.key;
        // The answer is the number of characters copied, without the NUL.
        EXPECT_EQ(n, c.expected.size());
    }
    // A file that does not exist gives the default, 4 characters.
    EXPECT_EQ(GetPrivateProfileStringA("ResultCode", "106", "dflt", buffer, sizeof buffer, "missing.ini"), 4u);
    EXPECT_STREQ(buffer, "dflt");

    // A 1300-character value does not fit in the 1224-byte buffer.
    writeFile("long.ini", "[S]\nk=" + std::string(1300, 'x') + "\n");
    // The last byte is set to a non-NUL first, so the checks below prove that the call itself
    // wrote the NUL at index 1223.
    buffer[1223] = 'x';
    // The value is cut to the buffer size minus one, 1223 characters plus the NUL. With a size of
    // 4 it is cut to 3.
    EXPECT_EQ(GetPrivateProfileStringA("S", "k", "", buffer, sizeof buffer, "long.ini"), 1223u);
    EXPECT_EQ(std::string(buffer), std::string(1223, 'x'));
    EXPECT_EQ(GetPrivateProfileStringA("S", "k", "", buffer, 4, "long.ini"), 3u);
    EXPECT_STREQ(buffer, "xxx");
}

TEST(Shell, OpenStartsAProgramDetachedAndReportsMissingOnes)
{
    vxtest::TempDir dir;
    const std::string marker = dir.file("started");
    const std::string program = dir.file("stand-in");
    // The script writes its arguments and working directory to a temporary file, then renames it
    // to the marker. The marker therefore appears only when complete, and the polling below never
    // reads half a line.
    writeFile(program, "#!/bin/sh\necho \"$@\" \"$(pwd)\" > '" + marker + ".tmp'\nmv '" + marker + ".tmp' '" +
                           marker + "'\n");
    ::chmod(program.c_str(), 0755);

    // The program is started with dir as its working directory. The test never waits on the
    // process, only on the marker it leaves. A result above 32 means success.
    HINSTANCE result = ShellExecuteA(nullptr, "open", program.c_str(), "one two", dir.path().c_str(), SW_SHOWNORMAL);
    EXPECT_GT(reinterpret_cast<std::uintptr_t>(result), 32u);
    ASSERT_TRUE(vxtest::waitUntil([&] { return std::filesystem::exists(marker); }));
    // echo joins "one two" and the working directory with single spaces.
    EXPECT_EQ(vxtest::readFile(marker), "one two " + dir.path().string() + "\n");

    // A bare name is looked up in the current directory.
    std::filesystem::remove(marker);
    std::filesystem::copy_file(program, "bare-stand-in");
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    info.lpVerb = "open";
    info.lpFile = "bare-stand-in";
    info.nShow = SW_SHOWNORMAL;
    EXPECT_TRUE(ShellExecuteExA(&info));
    EXPECT_GT(reinterpret_cast<std::uintptr_t>(info.hInstApp), 32u);
    ASSERT_TRUE(vxtest::waitUntil([&] { return std::filesystem::exists(marker); }));

    // A missing program gives SE_ERR_FNF from ShellExecuteA. The Ex form answers FALSE and sets
    // ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ShellExecuteA(nullptr, "open", "no-such-program", nullptr, nullptr, 1)),
              static_cast<std::uintptr_t>(SE_ERR_FNF));
    info.lpFile = "no-such-program";
    EXPECT_FALSE(ShellExecuteExA(&info));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // The file is written without chmod, so it has no execute permission and starting it is
    // refused.
    writeFile("plain.txt", "not a program");
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ShellExecuteA(nullptr, "open", "plain.txt", nullptr, nullptr, 1)),
              static_cast<std::uintptr_t>(SE_ERR_ACCESSDENIED));
    // A verb other than "open" gives SE_ERR_NOASSOC, even for a file that runs.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ShellExecuteA(nullptr, "print", program.c_str(), nullptr, nullptr, 1)),
              static_cast<std::uintptr_t>(SE_ERR_NOASSOC));
}

namespace {

// Standard output sent to a file while it lives: what a started program
// inherits prints there.
class StdoutTo {
public:
    // Stdio buffers are flushed first, so earlier output goes to the old target. A close-on-exec
    // copy of descriptor 1 is kept for the destructor, then the file is placed at descriptor 1.
    explicit StdoutTo(const std::string& path)
    {
        std::fflush(stdout);
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(file, 0) << path;
        // The copy goes to the lowest free descriptor from 3 up, so it never lands on 0, 1 or 2.
        // Close-on-exec keeps it out of started programs.
        m_saved = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
        EXPECT_GE(m_saved, 0);
        // dup2 does not carry close-on-exec over to descriptor 1. The file was opened with
        // O_CLOEXEC, yet descriptor 1 is still inherited by a started program.
        EXPECT_EQ(::dup2(file, 1), 1);
        ::close(file);
    }
    // Flushes what was printed into the file, puts the saved descriptor back at 1, and closes the
    // saved copy.
    ~StdoutTo()
    {
        std::fflush(stdout);
        ::dup2(m_saved, 1);
        ::close(m_saved);
    }
    // Copying is deleted because two copies would restore and close the same saved descriptor
    // twice.
    StdoutTo(const StdoutTo&) = delete;
    StdoutTo& operator=(const StdoutTo&) = delete;

private:
    int m_saved = -1;
};

}  // namespace

// A judged program is the file judged: whatever is put at its path after
// the judgement and before the start is never started. A binary starts from
// its descriptor, and a script whose path no longer leads to it is read
// through its descriptor.
TEST(Shell, AJudgedProgramIsTheFileJudgedWhateverItsPathNamesByThen)
{
    vxtest::TempDir dir;
    // A canonical base keeps links out of every path the cases build.
    const std::string base = std::filesystem::canonical(dir.path()).string();
    const auto makeScript = [](const std::string& path, const std::string& says) {
        writeFile(path, "#!/bin/sh\necho " + says + "\n");
        ::chmod(path.c_str(), 0755);
    };
    // A system binary that prints a known line and needs no arguments.
    const std::string binary = "/bin/uname";
    // The three ways the judged path is changed between the judgement and the start.
    enum class Change { RenamedOver, Removed, FolderReplaced };
    struct Case {
        const char* name;
        bool script;
        Change change;
    };
    const Case cases[] = {
        {"a script, another renamed over it", true, Change::RenamedOver},
        {"a script, removed", true, Change::Removed},
        {"a script, another in a folder put in its folder's place", true, Change::FolderReplaced},
        {"a binary, a script renamed over it", false, Change::RenamedOver},
        {"a binary, removed", false, Change::Removed},
        {"a binary, a script in a folder put in its folder's place", false, Change::FolderReplaced},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder and output file, so output left by an earlier case cannot
        // satisfy a later one.
        const std::string folder = base + "/case" + std::to_string(++round);
        const std::string program = folder + "/prog";
        const std::string output = base + "/output" + std::to_string(round);
        std::filesystem::create_directory(folder);
        if (c.script)
            makeScript(program, "judged");
        else
            std::filesystem::copy_file(binary, program);
        // The judgement is taken here, before the change. Its program handle, not the path, is
        // what gets started.
        const platform::FileTrust judged = platform::checkFileTrust(program, platform::FileUse::Program);
        ASSERT_TRUE(judged.trusted()) << judged.refusal;
        switch (c.change) {
        case Change::RenamedOver:
            // The path now names a new file that prints "swapped", while the judged file still
            // exists but has no name.
            makeScript(program + ".new", "swapped");
            ASSERT_EQ(::rename((program + ".new").c_str(), program.c_str()), 0);
            break;
        case Change::Removed:
            ASSERT_EQ(::unlink(program.c_str()), 0);
            break;
        case Change::FolderReplaced:
            // The whole folder is moved aside, and a new folder at the old path holds a script
            // that prints "swapped".
            ASSERT_EQ(::rename(folder.c_str(), (folder + ".old").c_str()), 0);
            std::filesystem::create_directory(folder);
            makeScript(program, "swapped");
            break;
        }
        {
            // The redirection lasts only for the start. The started program keeps the output file
            // as its standard output after the test's own descriptor 1 is restored.
            StdoutTo redirected(output);
            EXPECT_GT(reinterpret_cast<std::uintptr_t>(platform::startJudgedProgram(judged.program)), 32u);
        }
        // Every case must print what the judged file prints: "judged" for the script, or uname's
        // output for the binary, never "swapped".
        const std::string expected = c.script ? "judged\n" : "Linux\n";
        // Polled, because the program runs detached and may finish after the start returns.
        EXPECT_TRUE(vxtest::waitUntil([&] { return vxtest::readFile(output) == expected; }))
            << "printed: " << vxtest::readFile(output);
    }

    // A program file of the system's, started the same way; a file that
    // may not run, and no program at all.
    const platform::FileTrust system = platform::checkFileTrust("/bin/true", platform::FileUse::Program);
    ASSERT_TRUE(system.trusted()) << system.refusal;
    // /bin/true prints nothing, so only the start result is checked.
    EXPECT_GT(reinterpret_cast<std::uintptr_t>(platform::startJudgedProgram(system.program)), 32u);
    writeFile(dir.file("plain"), "not a program");
    ::chmod(dir.file("plain").c_str(), 0644);
    // The trust check accepts a file without execute permission, but starting it is refused with
    // SE_ERR_ACCESSDENIED.
    const platform::FileTrust plain = platform::checkFileTrust(dir.file("plain"), platform::FileUse::Program);
    ASSERT_TRUE(plain.trusted()) << plain.refusal;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(platform::startJudgedProgram(plain.program)),
              static_cast<std::uintptr_t>(SE_ERR_ACCESSDENIED));
    // No judged program at all gives SE_ERR_FNF.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(platform::startJudgedProgram(nullptr)),
              static_cast<std::uintptr_t>(SE_ERR_FNF));
}

// A launcher script finds the files that lie beside it by `dirname "$0"`:
// a judged script is told the path the judgement reached it by, every
// link on the way resolved, whichever way it was named.
TEST(Shell, AJudgedScriptIsToldThePathItWasJudgedAt)
{
    vxtest::TempDir dir;
    const std::string base = std::filesystem::canonical(dir.path()).string();
    const std::string marker = base + "/argv0";
    // The script writes its "$0" through a temporary file and a rename, so the marker appears only
    // when complete.
    const auto makeScript = [&](const std::string& path) {
        writeFile(path, "#!/bin/sh\nprintf '%s\\n' \"$0\" > '" + marker + ".tmp' && mv '" + marker + ".tmp' '" +
                            marker + "'\n");
        ::chmod(path.c_str(), 0755);
    };
    std::filesystem::create_directories(base + "/opt/tool");
    makeScript(base + "/opt/tool/launch");
    std::filesystem::create_directory(base + "/bin");
    // The link is relative, so it resolves from bin, not from the working directory.
    std::filesystem::create_symlink("../opt/tool/launch", base + "/bin/launch");
    // An absolute link to the folder, so the link sits in the middle of a path rather than at its
    // end.
    std::filesystem::create_symlink(base + "/opt/tool", base + "/current");
    std::filesystem::create_directory(base + "/home");
    makeScript(base + "/home/launch");
    ::chmod((base + "/home").c_str(), 0700);

    struct Case {
        const char* name;
        std::string judged;
        std::string expected;
    };
    // Whatever links or ".." the judged path holds, the script must see the path with all of them
    // resolved.
    const Case cases[] = {
        {"a script in a folder others may read", base + "/opt/tool/launch", base + "/opt/tool/launch"},
        {"a link to it in another folder", base + "/bin/launch", base + "/opt/tool/launch"},
        {"a link to its folder", base + "/current/launch", base + "/opt/tool/launch"},
        {"a path through the folder above", base + "/bin/../opt/tool/launch", base + "/opt/tool/launch"},
        {"the user's own script in a folder only the user may enter", base + "/home/launch", base + "/home/launch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed before each start, so the wait sees only this case's output.
        std::filesystem::remove(marker);
        const platform::FileTrust judged = platform::checkFileTrust(c.judged, platform::FileUse::Program);
        ASSERT_TRUE(judged.trusted()) << judged.refusal;
        EXPECT_GT(reinterpret_cast<std::uintptr_t>(platform::startJudgedProgram(judged.program)), 32u);
        ASSERT_TRUE(vxtest::waitUntil([&] { return std::filesystem::exists(marker); }));
        EXPECT_EQ(vxtest::readFile(marker), c.expected + "\n");
    }
}

}  // namespace dialog_services_test
