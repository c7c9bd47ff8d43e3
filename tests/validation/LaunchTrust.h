// Who may have made the files by which each dialog program starts the
// other: rows of what lies in the working folder (configPath.txt, the
// folders it leads through, links, the program, who owns each and who may
// write to it), and what the launch must do with them: start the program;
// start nothing and say it does not exist; or start nothing, say which file
// was refused and why, and say the same in its trace.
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
#include "LanguageManager.h"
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
enum class PlantKind { Folder, Program, Link };
enum class LaunchOutcome { Started, Missing, Refused };

// One thing a row puts down. Paths are relative to the working folder:
// "{row}" is the row's own folder, "{program}" the program's name.
struct LaunchPlant {
    PlantKind kind;
    const char* path;
    LaunchOwner owner;
    mode_t mode;                  // not for a link
    const char* target = nullptr;  // a link's target, made absolute
};

struct LaunchTrustRow {
    const char* name;
    // The folder configPath.txt names (a plant's path); none: no
    // configPath.txt, the bare name is started from the working folder.
    const char* configFolder;
    LaunchOwner configOwner;
    mode_t configMode;
    std::vector<LaunchPlant> plants;
    // The working folder's mode while the row runs (made 0700).
    mode_t workingMode;
    LaunchOutcome outcome;
    // A refusal is traced and told as "<file> <reason>": the file is
    // configPath.txt when `configRefused`, else the program as the launch
    // names it; in the reason "{user}", "{other}", "{row}" and "{working}"
    // stand for the uids and the folders.
    bool configRefused;
    const char* reason;
};

inline const std::vector<LaunchTrustRow>& launchTrustRows()
{
    using O = LaunchOwner;
    using K = PlantKind;
    using R = LaunchOutcome;
    // The usual program, in the row's folder of the user's.
    const auto plain = [](O folder, mode_t folderMode, O program, mode_t programMode) {
        return std::vector<LaunchPlant>{{K::Folder, "{row}", folder, folderMode},
                                        {K::Program, "{row}/{program}", program, programMode}};
    };
    // The user's program in the user's {row}/bin, below a folder {row} of
    // `row`'s.
    const auto below = [](O row, mode_t rowMode, mode_t binMode) {
        return std::vector<LaunchPlant>{{K::Folder, "{row}", row, rowMode},
                                        {K::Folder, "{row}/bin", O::User, binMode},
                                        {K::Program, "{row}/bin/{program}", O::User, 0755}};
    };
    // A link on the path, as installs make them: {row}/bin/{program} leads
    // to {row}/lib/{program}-1.0; {row} and {row}/bin are `folders`'.
    const auto linked = [](O link, O lib, mode_t libMode, O program, O folders = O::User) {
        return std::vector<LaunchPlant>{
            {K::Folder, "{row}", folders, 0755},
            {K::Folder, "{row}/bin", folders, 0755},
            {K::Link, "{row}/bin/{program}", link, 0, "{row}/lib/{program}-1.0"},
            {K::Folder, "{row}/lib", lib, libMode},
            {K::Program, "{row}/lib/{program}-1.0", program, 0755},
        };
    };
    static const std::vector<LaunchTrustRow> rows = {
        {"another user's configPath.txt", "{row}", O::Other, 0644, plain(O::User, 0755, O::User, 0755), 0700,
         R::Refused, true, "is owned by uid {other}, not by uid {user}"},
        {"a configPath.txt its group and others may write", "{row}", O::User, 0666,
         plain(O::User, 0755, O::User, 0755), 0700, R::Refused, true, "is writable by group or others (mode 0666)"},
        {"another user's program behind a good configPath.txt", "{row}", O::User, 0644,
         plain(O::User, 0755, O::Other, 0755), 0700, R::Refused, false,
         "is owned by uid {other}, not by uid {user} or root"},
        {"a program others may write", "{row}", O::User, 0644, plain(O::User, 0755, O::User, 0757), 0700, R::Refused,
         false, "is writable by group or others (mode 0757)"},
        {"a program its group may write", "{row}", O::User, 0644, plain(O::User, 0755, O::User, 0775), 0700,
         R::Refused, false, "is writable by group or others (mode 0775)"},
        {"a program in a folder others may write", "{row}", O::User, 0644, plain(O::User, 0777, O::User, 0755), 0700,
         R::Refused, false, "is in folder {row}, which is writable by group or others (mode 0777)"},
        {"a program in another user's folder", "{row}", O::User, 0644, plain(O::Other, 0755, O::User, 0755), 0700,
         R::Refused, false, "is in folder {row}, which is owned by uid {other}, not by uid {user} or root"},
        {"the user's program below another user's folder", "{row}/bin", O::User, 0644, below(O::Other, 0755, 0755),
         0700, R::Refused, false, "is in folder {row}, which is owned by uid {other}, not by uid {user} or root"},
        {"the user's program below a folder anyone may write", "{row}/bin", O::User, 0644,
         below(O::User, 0777, 0755), 0700, R::Refused, false,
         "is in folder {row}, which is writable by group or others (mode 0777)"},
        {"another user's link to root's program", "{row}/bin", O::User, 0644,
         linked(O::Other, O::Root, 0755, O::Root), 0700, R::Refused, false,
         "is a symbolic link owned by uid {other}, not by uid {user} or root"},
        {"the user's link to another user's program", "{row}/bin", O::User, 0644,
         linked(O::User, O::User, 0755, O::Other), 0700, R::Refused, false,
         "leads to {row}/lib/{program}-1.0, which is owned by uid {other}, not by uid {user} or root"},
        {"root's link to a program in a folder anyone may write", "{row}/bin", O::User, 0644,
         linked(O::Root, O::Root, 0777, O::Root), 0700, R::Refused, false,
         "leads into folder {row}/lib, which is writable by group or others (mode 0777)"},
        {"the user's link to the user's link of another user's", "{row}/bin", O::User, 0644,
         {{K::Folder, "{row}", O::User, 0755},
          {K::Folder, "{row}/bin", O::User, 0755},
          {K::Link, "{row}/bin/{program}", O::User, 0, "{row}/opt/{program}"},
          {K::Folder, "{row}/opt", O::User, 0755},
          {K::Link, "{row}/opt/{program}", O::Other, 0, "{row}/lib/{program}-1.0"},
          {K::Folder, "{row}/lib", O::User, 0755},
          {K::Program, "{row}/lib/{program}-1.0", O::User, 0755}},
         0700, R::Refused, false,
         "leads to {row}/opt/{program}, which is a symbolic link owned by uid {other}, not by uid {user} or root"},
        {"a bare name in a working folder others may write", nullptr, O::User, 0,
         {{K::Program, "{program}", O::User, 0755}}, 0777, R::Refused, false,
         "is in folder {working}, which is writable by group or others (mode 0777)"},
        {"a bare name in a sticky working folder others may write", nullptr, O::User, 0,
         {{K::Program, "{program}", O::User, 0755}}, 01777, R::Refused, false,
         "is in folder {working}, which is writable by group or others (mode 1777)"},
        {"a good configPath.txt naming a folder without the program", "{row}", O::User, 0644,
         {{K::Folder, "{row}", O::User, 0755}}, 0700, R::Missing, false, ""},
        {"the user's link that leads nowhere", "{row}", O::User, 0644,
         {{K::Folder, "{row}", O::User, 0755}, {K::Link, "{row}/{program}", O::User, 0, "{row}/gone"}}, 0700,
         R::Missing, false, ""},
        {"the user's own configPath.txt and program", "{row}", O::User, 0600, plain(O::User, 0700, O::User, 0700),
         0700, R::Started, false, ""},
        {"the user's own program in a sticky folder others may write", "{row}", O::User, 0644,
         plain(O::User, 01777, O::User, 0755), 0700, R::Started, false, ""},
        {"the user's own folder inside a sticky folder of root's", "{row}/bin", O::User, 0644,
         below(O::Root, 01777, 0700), 0700, R::Started, false, ""},
        {"a program of root's in a folder only root may write", "{row}", O::User, 0644,
         plain(O::Root, 0755, O::Root, 0755), 0700, R::Started, false, ""},
        {"root's link in a folder of root's to root's program", "{row}/bin", O::User, 0644,
         linked(O::Root, O::Root, 0755, O::Root, O::Root), 0700, R::Started, false, ""},
        {"the user's link to the user's own build", "{row}/bin", O::User, 0644,
         linked(O::User, O::User, 0755, O::User), 0700, R::Started, false, ""},
        {"a bare name in the user's own working folder", nullptr, O::User, 0,
         {{K::Program, "{program}", O::User, 0755}}, 0700, R::Started, false, ""},
        {"a bare name that is the user's link to the user's own build", nullptr, O::User, 0,
         {{K::Folder, "{row}", O::User, 0755},
          {K::Program, "{row}/{program}", O::User, 0755},
          {K::Link, "{program}", O::User, 0, "{row}/{program}"}},
         0700, R::Started, false, ""},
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
    bool others = row.configFolder != nullptr && launchUid(row.configOwner) != ::geteuid();
    for (const LaunchPlant& plant : row.plants)
        others = others || launchUid(plant.owner) != ::geteuid();
    return others;
}

// What one row puts in the working folder, taken away again (the working
// folder's mode too) when it ends.
class LaunchScene {
public:
    LaunchScene(const LaunchTrustRow& row, const std::string& program, int index)
        : m_program(program),
          m_working(std::filesystem::current_path().string()),
          m_row("trust-" + std::to_string(index))
    {
        marker = std::filesystem::absolute("trust-started-" + std::to_string(index)).string();
        struct stat working {};
        ::stat(".", &working);
        m_workingMode = working.st_mode & 07777;

        for (const LaunchPlant& plant : row.plants) {
            const std::string path = placed(plant.path);
            m_tops.push_back(path.substr(0, path.find('/')));
            switch (plant.kind) {
            case PlantKind::Folder:
                std::filesystem::create_directory(path);
                break;
            case PlantKind::Program:
                makeProgram(path);
                programPath = m_working + "/" + path;
                break;
            case PlantKind::Link:
                std::filesystem::create_symlink(absolute(plant.target), path);
                break;
            }
        }
        // Owners and modes last, deepest first, so that every plant could be made.
        for (auto plant = row.plants.rbegin(); plant != row.plants.rend(); ++plant)
            give(placed(plant->path), plant->owner, plant->kind == PlantKind::Link ? 0 : plant->mode);

        const bool bare = row.configFolder == nullptr;
        startPath = bare ? program : absolute(row.configFolder) + "/" + program;
        if (!bare) {
            std::ofstream("configPath.txt") << absolute(row.configFolder) << "/\nsecond line\n";
            give("configPath.txt", row.configOwner, row.configMode);
        }
        ::chmod(".", row.workingMode);

        std::string reason = row.reason;
        replace(reason, "{other}", std::to_string(kOtherUid));
        replace(reason, "{user}", std::to_string(::geteuid()));
        replace(reason, "{row}", absolute("{row}"));
        replace(reason, "{working}", m_working);
        replace(reason, "{program}", program);
        refusal = row.outcome != LaunchOutcome::Refused ? ""
                  : (row.configRefused ? std::string("configPath.txt") : startPath) + " " + reason;
    }
    ~LaunchScene()
    {
        ::chmod(".", m_workingMode);
        std::error_code ignored;
        for (const std::string& top : m_tops)
            std::filesystem::remove_all(top, ignored);
        std::filesystem::remove("configPath.txt", ignored);
        std::filesystem::remove(marker, ignored);
    }
    LaunchScene(const LaunchScene&) = delete;
    LaunchScene& operator=(const LaunchScene&) = delete;

    std::string marker;       // made by the program when it runs, holding its "$0"
    std::string startPath;    // the program as the launch names it
    std::string programPath;  // where the program file lies, every link resolved
    std::string refusal;      // the trace's text when refused, "" otherwise

private:
    std::string placed(std::string path) const
    {
        replace(path, "{row}", m_row);
        replace(path, "{program}", m_program);
        return path;
    }
    std::string absolute(const std::string& path) const { return m_working + "/" + placed(path); }
    // A stand-in program that writes the name it was started by (what a
    // launcher finds its own files by) into the marker when it runs.
    void makeProgram(const std::string& path)
    {
        std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$0\" > '" << marker << ".tmp' && mv '" << marker
                            << ".tmp' '" << marker << "'\n";
        ::chmod(path.c_str(), 0755);
    }
    // `mode` 0: the owner only (a link's mode means nothing).
    static void give(const std::string& path, LaunchOwner owner, mode_t mode)
    {
        const uid_t uid = launchUid(owner);
        if (uid != ::geteuid()) {
            EXPECT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
        }
        if (mode != 0) {
            EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
        }
    }
    static void replace(std::string& text, const std::string& from, const std::string& to)
    {
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }

    std::string m_program;
    std::string m_working;
    std::string m_row;
    std::vector<std::string> m_tops;
    mode_t m_workingMode = 0700;
};

// Makes the user French, with the program's shipped strings file in the
// working folder, for a view started after it.
inline void speakFrench(const std::string& stringsFile)
{
    setenv("LANG", "fr_FR.UTF-8", 1);
    std::filesystem::copy_file(programDirectory() + "/" + stringsFile, stringsFile);
    CLanguageManager::GetInstance().ResetForTesting();
}

// A configPath.txt of the user's, naming `folder`, that its group and
// others may write; what a launch then traces and tells.
inline std::string writableConfigPath(const std::string& folder)
{
    std::ofstream("configPath.txt") << folder << "/\n";
    ::chmod("configPath.txt", 0666);
    return "configPath.txt is writable by group or others (mode 0666)";
}

// How a test drives one launch handler and sees what it did.
struct LaunchProbe {
    std::string program;            // "TillSetup" or "TillProbe"
    std::string missingMessage;     // "The TillSetup does not exist"
    std::string notStartedMessage;  // the first line of a refusal's message
    std::function<void()> press;    // runs the handler
    // What the handler asked its host to start since the last press (the
    // host starts it too).
    std::function<std::vector<std::string>()> launched;
    std::function<std::vector<std::string>()> messages;  // shown since the last press
    std::function<std::string()> trace;                  // the program's whole trace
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
        switch (row.outcome) {
        case LaunchOutcome::Started:
            EXPECT_EQ(probe.launched(), std::vector<std::string>{scene.startPath});
            // Started by where it lies, so that it finds its files beside it.
            EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(scene.marker); }));
            EXPECT_EQ(readFile(scene.marker), scene.programPath + "\n");
            EXPECT_EQ(probe.messages(), std::vector<std::string>{});
            EXPECT_EQ(refused, std::vector<std::string>{});
            break;
        case LaunchOutcome::Missing:
            EXPECT_EQ(probe.launched(), std::vector<std::string>{});
            EXPECT_EQ(probe.messages(), std::vector<std::string>{probe.missingMessage});
            EXPECT_EQ(refused, std::vector<std::string>{});
            break;
        case LaunchOutcome::Refused:
            // Nothing was asked to start: a started program would have been
            // asked of the host before the handler returned.
            EXPECT_EQ(probe.launched(), std::vector<std::string>{});
            EXPECT_EQ(probe.messages(), std::vector<std::string>{probe.notStartedMessage + "\n" + scene.refusal});
            EXPECT_EQ(refused.size(), 1u) << "wanted: " << scene.refusal;
            if (!refused.empty()) {
                EXPECT_NE(refused.front().find(scene.refusal), std::string::npos)
                    << refused.front() << "\nwanted: " << scene.refusal;
            }
            break;
        }
    }
    if (left != 0) {
        GTEST_SKIP() << left << " of " << launchTrustRows().size()
                     << " rows need files of root's or of another user's, and this process cannot chown (not root)";
    }
}

}  // namespace vxtest
