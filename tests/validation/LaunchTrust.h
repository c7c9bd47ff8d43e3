// Who may have made the files by which each dialog program starts the
// other: rows of what lies in the working folder (configPath.txt, the
// folder it names, the program there or in the working folder itself, who
// owns each and who may write to it), and what the launch must do with
// them: start the program, or start nothing, show its "does not exist"
// message and say in its trace which file it refused and why.
//
// "The user" is the effective user of the test; "another user" is
// kOtherUid. Rows with files of root's or of another user's need chown,
// that is root: without it they are left out and the test says so by
// skipping at its end. Running as root, a file of root's is also the
// user's own; the check's own tests cover a plain user meeting root's
// files.
// Header only: the programs of both utilities' tests include it.
#pragma once

#include "../platform/UserPermissions.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vxtest {

enum class LaunchOwner { User, Root, Other };

struct LaunchTrustRow {
    const char* name;
    // configPath.txt naming the row's folder; none when configMode is 0.
    LaunchOwner configOwner;
    mode_t configMode;
    // The row's folder, and the program in it (or, without configPath.txt,
    // in the working folder). A link: the program's name is a symbolic link
    // to a good copy of it in the same folder.
    LaunchOwner folderOwner;
    mode_t folderMode;
    LaunchOwner programOwner;
    mode_t programMode;
    bool programIsLink;
    // The working folder's mode while the row runs (made 0700).
    mode_t workingMode;
    // What must happen: the program started, or the refusal traced as
    // "<file> <reason>": the file is configPath.txt when `configRefused`,
    // else the program as the launch names it; in the reason "{user}",
    // "{other}", "{folder}" and "{working}" stand for the uids and the
    // folders.
    bool started;
    bool configRefused;
    const char* reason;
};

inline const std::vector<LaunchTrustRow>& launchTrustRows()
{
    using O = LaunchOwner;
    static const std::vector<LaunchTrustRow> rows = {
        {"another user's configPath.txt", O::Other, 0644, O::User, 0755, O::User, 0755, false, 0700, false, true,
         "is owned by uid {other}, not by uid {user}"},
        {"a configPath.txt its group and others may write", O::User, 0666, O::User, 0755, O::User, 0755, false, 0700,
         false, true, "is writable by group or others (mode 0666)"},
        {"another user's program behind a good configPath.txt", O::User, 0644, O::User, 0755, O::Other, 0755, false,
         0700, false, false, "is owned by uid {other}, not by uid {user} or root"},
        {"a program others may write", O::User, 0644, O::User, 0755, O::User, 0757, false, 0700, false, false,
         "is writable by group or others (mode 0757)"},
        {"a program its group may write", O::User, 0644, O::User, 0755, O::User, 0775, false, 0700, false, false,
         "is writable by group or others (mode 0775)"},
        {"a program in a folder others may write", O::User, 0644, O::User, 0777, O::User, 0755, false, 0700, false,
         false, "is in folder {folder}, which is writable by group or others (mode 0777)"},
        {"a program in another user's folder", O::User, 0644, O::Other, 0755, O::User, 0755, false, 0700, false,
         false, "is in folder {folder}, which is owned by uid {other}, not by uid {user} or root"},
        {"a link to the user's own program", O::User, 0644, O::User, 0755, O::User, 0755, true, 0700, true, false, ""},
        {"a bare name in a working folder others may write", O::User, 0, O::User, 0755, O::User, 0755, false, 0777, false,
         false, "is in folder {working}, which is writable by group or others (mode 0777)"},
        {"a bare name in a sticky working folder others may write", O::User, 0, O::User, 0755, O::User, 0755, false, 01777,
         false, false, "is in folder {working}, which is writable by group or others (mode 1777)"},
        {"the user's own configPath.txt and program", O::User, 0600, O::User, 0700, O::User, 0700, false, 0700, true,
         false, ""},
        {"the user's own program in a sticky folder others may write", O::User, 0644, O::User, 01777, O::User, 0755,
         false, 0700, true, false, ""},
        {"a program of root's in a folder only root may write", O::User, 0644, O::Root, 0755, O::Root, 0755, false,
         0700, true, false, ""},
        {"a bare name in the user's own working folder", O::User, 0, O::User, 0755, O::User, 0755, false, 0700, true, false,
         ""},
    };
    return rows;
}

inline uid_t launchUid(LaunchOwner owner)
{
    switch (owner) {
    case LaunchOwner::User:
        return ::geteuid();
    case LaunchOwner::Root:
        return 0;
    case LaunchOwner::Other:
        break;
    }
    return kOtherUid;
}

// Whether this process can give a file to root and to another user.
inline bool canGiveFilesAway()
{
    const std::string probe = "chown-probe";
    std::ofstream(probe) << "";
    const bool can = ::chown(probe.c_str(), kOtherUid, kOtherUid) == 0 && ::chown(probe.c_str(), 0, 0) == 0;
    std::filesystem::remove(probe);
    return can;
}

inline bool needsChown(const LaunchTrustRow& row)
{
    const bool config = row.configMode != 0 && launchUid(row.configOwner) != ::geteuid();
    return config || launchUid(row.folderOwner) != ::geteuid() || launchUid(row.programOwner) != ::geteuid();
}

// What one row puts in the working folder, taken away again (the working
// folder's mode too) when it ends.
class LaunchScene {
public:
    LaunchScene(const LaunchTrustRow& row, const std::string& program, int index)
        : m_program(program), m_working(std::filesystem::current_path().string())
    {
        const std::string tag = std::to_string(index);
        m_folder = std::filesystem::absolute("trust-" + tag).string();
        marker = std::filesystem::absolute("trust-started-" + tag).string();
        struct stat working {};
        ::stat(".", &working);
        m_workingMode = working.st_mode & 07777;

        std::filesystem::create_directory(m_folder);
        const bool bare = row.configMode == 0;
        const std::string programPath = bare ? program : m_folder + "/" + program;
        startPath = bare ? program : programPath;
        if (row.programIsLink) {
            makeProgram(m_folder + "/real-" + program);
            std::filesystem::create_symlink(m_folder + "/real-" + program, programPath);
        } else {
            makeProgram(programPath);
            give(programPath, row.programOwner, row.programMode);
        }
        give(m_folder, row.folderOwner, row.folderMode);
        if (!bare) {
            std::ofstream("configPath.txt") << m_folder << "/\nsecond line\n";
            give("configPath.txt", row.configOwner, row.configMode);
        }
        ::chmod(".", row.workingMode);

        std::string file = row.configRefused ? std::string("configPath.txt") : startPath;
        std::string reason = row.reason;
        replace(reason, "{other}", std::to_string(kOtherUid));
        replace(reason, "{user}", std::to_string(::geteuid()));
        replace(reason, "{folder}", m_folder);
        replace(reason, "{working}", m_working);
        refusal = row.started ? "" : file + " " + reason;
    }
    ~LaunchScene()
    {
        ::chmod(".", m_workingMode);
        std::error_code ignored;
        std::filesystem::permissions(m_folder, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(m_folder, ignored);
        std::filesystem::remove("configPath.txt", ignored);
        std::filesystem::remove(m_program, ignored);
        std::filesystem::remove(marker, ignored);
    }
    LaunchScene(const LaunchScene&) = delete;
    LaunchScene& operator=(const LaunchScene&) = delete;

    std::string marker;     // made by the program when it runs
    std::string startPath;  // the program as the launch names it
    std::string refusal;    // the trace's text when refused, "" when started

private:
    // A stand-in program that makes the marker when it runs.
    void makeProgram(const std::string& path)
    {
        std::ofstream(path) << "#!/bin/sh\necho started > '" << marker << ".tmp' && mv '" << marker << ".tmp' '"
                            << marker << "'\n";
        ::chmod(path.c_str(), 0755);
    }
    static void give(const std::string& path, LaunchOwner owner, mode_t mode)
    {
        const uid_t uid = launchUid(owner);
        if (uid != ::geteuid()) {
            EXPECT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
        }
        EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
    }
    static void replace(std::string& text, const std::string& from, const std::string& to)
    {
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }

    std::string m_program;
    std::string m_working;
    std::string m_folder;
    mode_t m_workingMode = 0700;
};

// How a test drives one launch handler and sees what it did.
struct LaunchProbe {
    std::string program;                                      // "TillSetup" or "TillProbe"
    std::string noProgramMessage;                             // the "does not exist" message
    std::function<void()> press;                              // runs the handler
    // What the handler asked its host to start since the last press (the
    // host starts it too).
    std::function<std::vector<std::string>()> launched;
    std::function<std::vector<std::string>()> messages;       // shown since the last press
    std::function<std::string()> trace;                       // the program's whole trace
};

// The trace's lines that say a file was refused.
inline std::vector<std::string> refusedLines(const std::string& trace)
{
    std::vector<std::string> lines;
    std::istringstream text(trace);
    for (std::string line; std::getline(text, line);)
        if (line.find("Refused") != std::string::npos)
            lines.push_back(line);
    return lines;
}

// Runs every row through `probe`'s handler.
inline void checkLaunchTrust(const LaunchProbe& probe)
{
    const bool chown = canGiveFilesAway();
    int left = 0;
    int index = 0;
    for (const LaunchTrustRow& row : launchTrustRows()) {
        SCOPED_TRACE(row.name);
        ++index;
        if (needsChown(row) && !chown) {
            ++left;
            continue;
        }
        LaunchScene scene(row, probe.program, index);
        const std::size_t before = refusedLines(probe.trace()).size();
        probe.press();
        std::vector<std::string> refused = refusedLines(probe.trace());
        refused.erase(refused.begin(), refused.begin() + static_cast<std::ptrdiff_t>(before));
        if (row.started) {
            EXPECT_EQ(probe.launched(), std::vector<std::string>{scene.startPath});
            EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(scene.marker); }) &&
                        readFile(scene.marker) == "started\n");
            EXPECT_TRUE(probe.messages().empty());
            EXPECT_EQ(refused, std::vector<std::string>{});
        } else {
            EXPECT_EQ(probe.messages(), std::vector<std::string>{probe.noProgramMessage});
            // Nothing was asked to start: a started program would have been
            // asked of the host before the handler returned.
            EXPECT_EQ(probe.launched(), std::vector<std::string>{});
            EXPECT_EQ(refused.size(), 1u) << "wanted: " << scene.refusal;
            if (!refused.empty()) {
                EXPECT_NE(refused.front().find(scene.refusal), std::string::npos)
                    << refused.front() << "\nwanted: " << scene.refusal;
            }
        }
    }
    if (left != 0) {
        GTEST_SKIP() << left << " of " << launchTrustRows().size()
                     << " rows need files of root's or of another user's, and this process cannot chown (not root)";
    }
}

}  // namespace vxtest
