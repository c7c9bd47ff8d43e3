// Gives every test case the surroundings tests/isolate gives a program: a
// working folder of its own (a case folder under the folder the program
// started in), a registry file and COM table of its own, and the
// environment as it was before the case. The case folder goes when the case
// ends, with whatever the case wrote there by relative names. The runtime
// directory stays the program's: what the process keeps for its whole life
// (registered message numbers, its broadcast socket) is kept in it. A
// program run directly, all its cases in one process, then behaves as when
// each case runs alone: no case finds the files, ports, keys or variables
// an earlier one left behind, and a second run finds none of the first's.
// Run directly, outside tests/isolate, the program makes that runtime
// directory itself, so that it never shares the user's default one (and the
// virtual devices, locks and sockets other runs left in it), with Qt's
// runtime folder inside it when the session names none, and removes it when
// it exits.
//
// The SDK's default logger makes its "scanningsdk.log" in the folder the
// program started in, when the library loads (vxtest::startFolder() names
// that folder), and keeps it open. tests/isolate prints a failed program's
// log and removes it with its folder; run directly, a program that passed
// removes the log it made, and one that failed keeps it and names it.
//
// A process started by a case (a second process of a cross-process test)
// inherits the case's folders through the environment and keeps them.

#include "TestSupport.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

extern char** environ;

namespace {

constexpr const char* kCaseFolder = "VX_TEST_CASE_FOLDER";
// A registry path that can never be opened: its folder would lie inside a
// device file.
constexpr const char* kNoRegistry = "/dev/null/no-case-folder/registry.db";

std::map<std::string, std::string> environmentNow()
{
    std::map<std::string, std::string> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    return variables;
}

class FreshCase : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo&) override
    {
        m_saved = environmentNow();
        static std::atomic<unsigned> counter{0};
        std::error_code error;
        const std::filesystem::path base = vxtest::startFolder();
        if (base.empty())
            error = std::make_error_code(std::errc::no_such_file_or_directory);
        while (!error) {
            auto candidate = base / ("case-" + std::to_string(counter++));
            if (::mkdir(candidate.c_str(), 0700) == 0) {
                m_folder = candidate;
                break;
            }
            if (errno != EEXIST)
                error.assign(errno, std::generic_category());
        }
        if (!m_folder.empty() && ::chdir(m_folder.c_str()) != 0) {
            error.assign(errno, std::generic_category());
            removeFolder();
        }
        if (m_folder.empty()) {
            // Without a folder of its own the case would run on the registry
            // the environment names: in a program run by hand, the user's
            // own. It fails instead, before its body runs, and whatever its
            // fixture's constructor does finds no registry at all.
            ::setenv("VX_REGISTRY", kNoRegistry, 1);
            platform::setRegistryPath(kNoRegistry);
            GTEST_FAIL() << "no case folder could be made or entered in " << base << " (" << error.message()
                         << "): the case does not run, so as to leave the registry the environment names alone";
        }
        const std::string registry = (m_folder / "registry.db").string();
        ::setenv("VX_REGISTRY", registry.c_str(), 1);
        ::setenv(kCaseFolder, m_folder.c_str(), 1);
        platform::setRegistryPath(registry);
    }

    void OnTestEnd(const testing::TestInfo&) override
    {
        for (const auto& [name, value] : environmentNow()) {
            if (m_saved.count(name) == 0)
                ::unsetenv(name.c_str());
        }
        for (const auto& [name, value] : m_saved)
            ::setenv(name.c_str(), value.c_str(), 1);
        // Back to the path the environment names, the file closed.
        platform::setRegistryPath("");
        removeFolder();
    }

private:
    // Back to the folder the program started in (wherever the case went),
    // and the case folder removed.
    void removeFolder()
    {
        if (m_folder.empty())
            return;
        std::error_code ignored;
        std::filesystem::current_path(vxtest::startFolder(), ignored);
        std::filesystem::remove_all(m_folder, ignored);
        m_folder.clear();
    }

    std::map<std::string, std::string> m_saved;
    std::filesystem::path m_folder;
};

// The folder a program run directly made for its runtime directories.
std::string& ownRuntimeFolder()
{
    static std::string folder;
    return folder;
}

void removeOwnRuntimeFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(ownRuntimeFolder(), ignored);
}

bool named(const char* variable)
{
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// As tests/isolate: the platform's runtime directory "run" and Qt's "xdg"
// in one temporary folder. Qt, when the session names no runtime folder,
// makes one of its own under the temporary folder and keeps it.
void useOwnRuntimeDirectories()
{
    const bool platformRuntime = !named("VX_RUNTIME_DIR");
    const bool qtRuntime = !named("XDG_RUNTIME_DIR");
    if (!platformRuntime && !qtRuntime)
        return;
    std::error_code error;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (error)
        return;
    std::string pattern = (temporary / "vxtest-run.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return;  // the platform then refuses or uses its default, and says so
    ownRuntimeFolder() = pattern;
    std::atexit(removeOwnRuntimeFolder);
    if (platformRuntime)
        ::setenv("VX_RUNTIME_DIR", (pattern + "/run").c_str(), 1);
    if (const std::string xdg = pattern + "/xdg"; qtRuntime && ::mkdir(xdg.c_str(), 0700) == 0)
        ::setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
}

// The SDK log this process made in the folder it started in, if it made one.
class StartFolderLog : public testing::EmptyTestEventListener {
public:
    void OnTestProgramStart(const testing::UnitTest&) override
    {
        m_path = vxtest::startFolder() / "scanningsdk.log";
        if (vxtest::startFolder().empty() || ::lstat(m_path.c_str(), &m_file) != 0 || !S_ISREG(m_file.st_mode) ||
            !openHere(m_file))
            m_path.clear();
    }

    void OnTestProgramEnd(const testing::UnitTest& unit) override
    {
        struct stat now {};
        if (m_path.empty() || ::lstat(m_path.c_str(), &now) != 0 || now.st_dev != m_file.st_dev ||
            now.st_ino != m_file.st_ino)
            return;
        if (unit.Passed())
            ::unlink(m_path.c_str());
        else
            std::printf("The SDK log of this run stays: %s\n", m_path.c_str());
    }

private:
    // Whether this process holds the file open (as the SDK's default logger
    // does from the moment the library loads): a file of that name that
    // some other program made is left alone.
    static bool openHere(const struct stat& file)
    {
        std::error_code error;
        for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
             it.increment(error)) {
            struct stat opened {};
            if (::stat(it->path().c_str(), &opened) == 0 && opened.st_dev == file.st_dev &&
                opened.st_ino == file.st_ino)
                return true;
        }
        return false;
    }

    std::filesystem::path m_path;
    struct stat m_file {};
};

const bool installed = [] {
    if (const char* inherited = std::getenv(kCaseFolder); inherited != nullptr && *inherited != '\0')
        return false;
    useOwnRuntimeDirectories();
    testing::UnitTest::GetInstance()->listeners().Append(new FreshCase);
    testing::UnitTest::GetInstance()->listeners().Append(new StartFolderLog);
    return true;
}();

}  // namespace
