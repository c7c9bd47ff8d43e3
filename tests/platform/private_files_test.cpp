// The user's run-time files: which runtime directory is trusted, links
// planted where our files go, descriptors another user published, the
// modes of what a run creates, and the log-file open.
#include "SerialTestPeer.h"
#include "DebugCapture.h"
#include "TestSupport.h"
#include "UserPermissions.h"

#include "linux/internal/lock_file_name.h"

#include "platform/debug.h"
#include "platform/error.h"
#include "platform/registry.h"
#include "platform/runtime.h"
#include "platform/serial.h"
#include "platform/sync.h"
#include "platform/window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace private_files_test {

namespace fs = std::filesystem;

namespace {

using vxtest::DebugCapture;

// What lstat sees at a path: its kind and mode, "missing" when nothing.
std::string modeOf(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return "missing";
    // Kinds are checked in this order, so a FIFO, socket or device reads as "other"; because lstat
    // is used, a symbolic link reports itself and never its target, which the link tests depend
    // on.
    const char* kind = S_ISDIR(info.st_mode) ? "dir" : S_ISLNK(info.st_mode) ? "link" : S_ISREG(info.st_mode) ? "file" : "other";
    char mode[8];
    // Only the permission and special bits (07777) are printed, as four octal digits, so a private
    // folder reads "dir 0700" and a Linux symbolic link "link 0777".
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return std::string(kind) + " " + mode;
}

// Lists a folder's entry names, without "." and "..", and never throws: a missing or unreadable
// folder gives an empty list, and an error part-way gives what was read until then.
std::vector<std::string> entriesOf(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overloads keep construction and increment from throwing; the loop ends at the
    // end of the folder or at the first error.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

// Points the runtime directory somewhere for one scope.
class RuntimeAt {
public:
    // Keeps the variable's current text so the destructor can put it back; setenv with 1 replaces
    // any value already there.
    explicit RuntimeAt(const std::string& path) : m_saved(std::getenv("VX_RUNTIME_DIR"))
    {
        ::setenv("VX_RUNTIME_DIR", path.c_str(), 1);
    }
    // Puts the saved text back when the scope ends, so the next case or test sees the earlier
    // runtime directory.
    ~RuntimeAt() { ::setenv("VX_RUNTIME_DIR", m_saved.c_str(), 1); }

private:
    std::string m_saved;
};

TEST(RuntimeDirectory, UsedOnlyWhenItIsTheUsersPrivateFolder)
{
    vxtest::TempDir temp;
    const std::string base = temp.path().string();
    ::mkdir((base + "/own").c_str(), 0700);
    ::mkdir((base + "/others").c_str(), 0700);
    // Only root can give a folder to another uid, so the "owned by another uid" case exists only
    // when running as root.
    const bool root = vxtest::runningAsRoot();
    if (root) {
        ASSERT_EQ(::chown((base + "/others").c_str(), vxtest::kOtherUid, vxtest::kOtherUid), 0);
    }
    ::mkdir((base + "/open").c_str(), 0700);
    ::chmod((base + "/open").c_str(), 0777);
    ::mkdir((base + "/linked-to").c_str(), 0700);
    // A link to a 0700 folder the user owns; it must be refused all the same, because the path
    // itself is a link.
    fs::create_symlink(base + "/linked-to", base + "/link");
    std::ofstream(base + "/plain-file") << "not a folder";

    // One candidate runtime directory, with the verdict and the refusal reason expected for it.
    struct Case {
        const char* name;
        std::string path;
        std::string reason;  // empty: used
        std::string inspected;  // the folder that must stay empty when refused
    };
    // Only the first two cases are accepted; "new" does not exist yet and must come out created
    // with mode 0700.
    std::vector<Case> cases = {
        {"missing: created 0700", base + "/new", "", ""},
        {"the user's own 0700", base + "/own", "", ""},
        {"mode 0777", base + "/open", "is open to group or others (mode 0777)", base + "/open"},
        {"a link to the user's own folder", base + "/link", "is a symbolic link", base + "/linked-to"},
        {"a file", base + "/plain-file", "is not a directory", ""},
        {"cannot be made (below a file)", base + "/plain-file/run", "cannot be created: Not a directory", ""},
    };
    // The message names uid 0 because this case is added only when running as root.
    if (root)
        cases.push_back({"owned by another uid", base + "/others",
                         "is owned by uid " + std::to_string(vxtest::kOtherUid) + ", not by uid 0", base + "/others"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Captures debug output for this case alone, so the count of "runtime directory" lines
        // below covers only this iteration.
        DebugCapture debug;
        RuntimeAt runtime(c.path);
        // Cleared so that the GetLastError below reflects CreateEventA and not an earlier call.
        SetLastError(0);
        const std::string used = platform::runtimeDirectory();
        // A call that needs the folder: a machine-wide name.
        HANDLE event = CreateEventA(nullptr, TRUE, FALSE, "Global\\vx-private-files");
        // Read at once, before RegisterWindowMessageA can change the last error.
        const DWORD eventError = GetLastError();
        // Registered in every case, accepted or refused, so the message number is checked whatever
        // the folder's verdict.
        const UINT message = RegisterWindowMessageA("VX_PRIVATE_FILES");
        if (c.reason.empty()) {
            EXPECT_EQ(used, c.path);
            // An accepted folder is left, or made, with mode exactly 0700.
            EXPECT_EQ(modeOf(c.path), "dir 0700");
            EXPECT_NE(event, nullptr);
            EXPECT_TRUE(debug.with("runtime directory").empty());
            // Once accepted, the event's files are made in the folder, so it cannot be empty.
            EXPECT_FALSE(entriesOf(c.path).empty()) << "its files are made there";
        } else {
            EXPECT_EQ(used, "");
            EXPECT_EQ(event, nullptr);
            EXPECT_EQ(eventError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
            const auto lines = debug.with("runtime directory");
            // Both runtimeDirectory and CreateEventA consult the folder, yet the refusal is logged
            // exactly once.
            ASSERT_EQ(lines.size(), 1u) << "said once, however often it is asked for";
            // The exact text: the path, "refused: it", the case's reason, then a newline.
            EXPECT_EQ(lines[0], "platform: runtime directory " + c.path + " refused: it " + c.reason + "\n");
            if (!c.inspected.empty()) {
                // For a refused folder that exists, or a link's target, nothing may be written
                // into it.
                EXPECT_TRUE(entriesOf(c.inspected).empty()) << "nothing is created there";
            }
        }
        // 0xC000 is the bottom of the range RegisterWindowMessage hands out for registered names;
        // it must hold whether or not the folder was accepted.
        EXPECT_GE(message, 0xC000u) << "message numbers stay within the process";
        if (event != nullptr)
            CloseHandle(event);
    }
    // The plain file comes through both the "a file" and the "below a file" cases with its text
    // unchanged.
    EXPECT_EQ(vxtest::readFile(base + "/plain-file"), "not a folder");
}

// The layer's own files in the runtime directory and next to the registry:
// a link planted at their place is never followed, so its target neither
// appears nor changes.
TEST(PrivateFiles, LinksPlantedWhereOurFilesGoAreNotFollowed)
{
    vxtest::TempDir temp;
    // A runtime directory of its own: the files it replaces by links hold
    // what the rest of the process has registered (message numbers).
    RuntimeAt ownRuntime(temp.file("run"));
    // Asked after RuntimeAt, so it resolves to the temp folder's "run", made on first use.
    const std::string runtime = platform::runtimeDirectory();
    // An empty answer would mean the folder was refused and none of the files below would be
    // written.
    ASSERT_FALSE(runtime.empty());
    // The COM table lives beside the registry file, so its folder is made here before a link is
    // planted in it.
    const std::string tableFolder = fs::path(platform::registryPath()).parent_path().string();
    fs::create_directories(tableFolder);
    struct Case {
        const char* name;
        std::string at;
    };
    // Each place is one the layer writes: the gate that guards global names, one name's mark file,
    // the table of registered message names, and the serial-port table.
    const Case cases[] = {
        {"the names' gate", runtime + "/global-names.gate"},
        {"a machine-wide name's mark", runtime + "/" + platform::globalLockFileName("vx-planted")},
        {"the message numbers", runtime + "/window-messages"},
        {"the COM table", tableFolder + "/serial-ports"},
    };
    // Makes every RegisterWindowMessageA name new, so each pass has to write the message file
    // instead of finding the name already there.
    int names = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A dangling link must not cause its target to be created, and a link to an existing file
        // must not change that file.
        for (const bool targetExists : {false, true}) {
            const std::string target = temp.file(std::string("target-") + (targetExists ? "kept" : "absent"));
            // Removed first so a target left by an earlier case counts neither as kept nor as
            // created.
            fs::remove(target);
            if (targetExists)
                std::ofstream(target) << "the victim's data";
            // Clears whatever sits at the place, an earlier link or the layer's own file, before
            // planting the link.
            fs::remove(c.at);
            fs::create_symlink(target, c.at);

            // These three calls reach every file in the list; their results are not what is
            // tested, so the event may well be null.
            HANDLE event = CreateEventA(nullptr, TRUE, FALSE, "Global\\vx-planted");
            RegisterWindowMessageA(("VX_PLANTED_" + std::to_string(names++)).c_str());  // a new name reaches the file
            (void)platform::listSerialPorts();

            if (targetExists)
                EXPECT_EQ(vxtest::readFile(target), "the victim's data");
            else
                EXPECT_FALSE(fs::exists(target));
            // The link itself is still in place, not replaced by a regular file of the layer's.
            EXPECT_EQ(modeOf(c.at), "link 0777");
            if (event != nullptr)
                CloseHandle(event);
        }
        // Clears the last link so later cases and tests find the place free.
        fs::remove(c.at);
    }
}

// After one use of each feature, every folder the run made is 0700 and every file 0600.
TEST(PrivateFiles, FilesOfARunAreTheUsersAlone)
{
    vxtest::TempDir temp;
    ::setenv("VX_SYSFS_ROOT", temp.path().c_str(), 1);  // no real ports
    // Does not exist yet, so the registry must create both "config" and the folder below it, and
    // both are checked as 0700.
    const std::string registryFolder = temp.file("config/varnex");
    platform::setRegistryPath(registryFolder + "/registry.db");
    // Read after setRegistryPath, from the environment the test runs in; its files are created by
    // the calls below.
    const std::string runtime = platform::runtimeDirectory();
    // A virtual port under the sysfs root; listSerialPorts then finds exactly one port and writes
    // the serial-ports table.
    vxtest::SerialTestPeer port("modes");

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Modes", 0, nullptr, 0, 0, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD one = 1;
    // Writing a value creates the database file and, as checked below, its -wal and -shm
    // companions.
    ASSERT_EQ(RegSetValueExA(key, "One", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one), ERROR_SUCCESS);
    RegCloseKey(key);
    // Exactly one port, the peer's, which also leaves the serial-ports file next to the registry.
    ASSERT_EQ(platform::listSerialPorts().size(), 1u);
    // The event writes the names' gate and the mark file for "vx-modes" in the runtime directory.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, "Global\\vx-modes");
    ASSERT_NE(event, nullptr);
    // A new name reaches the window-messages file.
    RegisterWindowMessageA("VX_MODES");

    EXPECT_EQ(modeOf(runtime), "dir 0700");
    EXPECT_EQ(modeOf(runtime + "/global-names.gate"), "file 0600");
    EXPECT_EQ(modeOf(runtime + "/" + platform::globalLockFileName("vx-modes")), "file 0600");
    EXPECT_EQ(modeOf(runtime + "/window-messages"), "file 0600");
    EXPECT_EQ(modeOf(temp.file("config")), "dir 0700");
    EXPECT_EQ(modeOf(registryFolder), "dir 0700");
    EXPECT_EQ(modeOf(registryFolder + "/registry.db"), "file 0600");
    EXPECT_EQ(modeOf(registryFolder + "/registry.db-wal"), "file 0600");
    EXPECT_EQ(modeOf(registryFolder + "/registry.db-shm"), "file 0600");
    EXPECT_EQ(modeOf(registryFolder + "/serial-ports"), "file 0600");
    CloseHandle(event);
}

// A descriptor or socket of a virtual port that is not the user's own (or a
// link in place of the descriptor) is not a port of the user's.
TEST(PrivateFiles, PortsPublishedByAnotherUserAreNotListed)
{
    vxtest::TempDir temp;
    ::setenv("VX_SYSFS_ROOT", temp.path().c_str(), 1);
    {
        // A live port whose descriptor is moved aside and replaced by a link to it.
        vxtest::SerialTestPeer port("linked");
        const std::string aside = temp.file("descriptor");
        // rename keeps the same file and its lock, so the only difference between the two listings
        // below is the link.
        ASSERT_EQ(::rename(port.descriptorPath().c_str(), aside.c_str()), 0);  // still locked: alive
        fs::create_symlink(aside, port.descriptorPath());
        EXPECT_TRUE(platform::listSerialPorts().empty()) << "a link in place of a descriptor";
        // fs::remove deletes the link, not the descriptor it points to.
        fs::remove(port.descriptorPath());
        ASSERT_EQ(::rename(aside.c_str(), port.descriptorPath().c_str()), 0);
        // Back in its place the very same file is listed again, so the refusal above came from the
        // link alone.
        EXPECT_EQ(platform::listSerialPorts().size(), 1u) << "the same descriptor in its place";
    }
    // chown to another uid needs root; the link case above runs for every user.
    if (!vxtest::runningAsRoot())
        GTEST_SKIP() << "giving files to another user needs root";
    // The descriptor and the socket of a port are each given away in turn, the other left as it
    // was.
    for (const bool descriptor : {true, false}) {
        SCOPED_TRACE(descriptor ? "descriptor of another uid" : "socket of another uid");
        vxtest::SerialTestPeer port(descriptor ? "foreign-descriptor" : "foreign-socket");
        // Listed before the chown, so the empty listing below is caused by the ownership alone.
        ASSERT_EQ(platform::listSerialPorts().size(), 1u);
        const std::string& file = descriptor ? port.descriptorPath() : port.socketPath();
        ASSERT_EQ(::chown(file.c_str(), vxtest::kOtherUid, vxtest::kOtherUid), 0);
        EXPECT_TRUE(platform::listSerialPorts().empty());
        // While the file is foreign the port cannot be opened by name either.
        EXPECT_EQ(CreateFileA("\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        // Given back to uid 0, the test's own uid here, the port is listed again.
        ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
        EXPECT_EQ(platform::listSerialPorts().size(), 1u);
    }
}

// The log file: never through a link, never anything but a regular file,
// emptied only when it is the user's own.
TEST(AppendFile, OpensOnlyARegularFileAndEmptiesOnlyTheUsersOwn)
{
    vxtest::TempDir temp;
    const std::string victim = temp.file("victim");
    struct Case {
        const char* name;
        // Puts something at the path before the open, or leaves it empty.
        std::function<void(const std::string& path)> plant;
        bool opens;
        std::string before;  // the file's text before the open ("" for none)
        std::string after;   // after the open and one appended line
    };
    // Only an absent path or the user's own regular file opens; any link, even a dangling one, a
    // FIFO and a folder are refused.
    const std::vector<Case> cases = {
        {"nothing there: created", [](const std::string&) {}, true, "", "line\n"},
        {"the user's own file: emptied", [](const std::string& p) { std::ofstream(p) << "old\n"; }, true, "old\n",
         "line\n"},
        {"a link to a file", [&](const std::string& p) { fs::create_symlink(victim, p); }, false, "", ""},
        {"a dangling link", [&](const std::string& p) { fs::create_symlink(temp.file("nowhere"), p); }, false, "", ""},
        {"a FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, false, "", ""},
        {"a folder", [](const std::string& p) { fs::create_directory(p); }, false, "", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset on every pass so that a write through an earlier case's link would show.
        std::ofstream(victim, std::ios::trunc) << "the victim's data\n";
        // A fresh name per case, so each plant starts from an empty path.
        const std::string path = temp.file("scanningsdk" + std::to_string(n++) + ".log");
        c.plant(path);
        platform::AppendFile file;
        // Under the true argument the user's own file is emptied: its "old\n" is gone afterwards.
        EXPECT_EQ(file.open(path, true), c.opens);
        // After a failed open the file stays unusable, so append fails too.
        EXPECT_EQ(file.append("line\n"), c.opens);
        if (c.opens) {
            EXPECT_EQ(vxtest::readFile(path), c.after);
        }
        EXPECT_EQ(vxtest::readFile(victim), "the victim's data\n");
        // The dangling link's target is never created, in any case.
        EXPECT_FALSE(fs::exists(temp.file("nowhere")));
    }
    // Handing a file to another uid needs root, so this part runs only then.
    if (!vxtest::runningAsRoot())
        return;
    // Another user's file is written to, never emptied.
    const std::string theirs = temp.file("theirs.log");
    std::ofstream(theirs) << "their lines\n";
    ASSERT_EQ(::chown(theirs.c_str(), vxtest::kOtherUid, vxtest::kOtherUid), 0);
    platform::AppendFile file;
    ASSERT_TRUE(file.open(theirs, true));
    EXPECT_TRUE(file.append("line\n"));
    // Appended after the text already there, which stays whole.
    EXPECT_EQ(vxtest::readFile(theirs), "their lines\nline\n");
}

}  // namespace
}  // namespace private_files_test
