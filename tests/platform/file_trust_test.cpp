// Which files someone else could have made or changed: a settings file is
// read only when it is the user's own and nobody else may write to it; a
// program starts only when it is the user's or root's, nobody else may
// write to it, and nobody else may write to any folder from the root down
// to it (a sticky folder excuses only what nobody else can have put there,
// and never a bare name's own folder), links on the way included.
//
// "The user" is a plain user the check is asked about: uid 4200 when the
// test runs as root and can give files to anyone, else the test's own
// user, with the rows that need files of root's or of another user's left
// out (the test then says so by skipping at its end).
#include "platform/error.h"
#include "platform/file_trust.h"

#include "TestSupport.h"
#include "UserPermissions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace file_trust_test {
namespace {

using platform::FileUse;

enum class Who { User, Root, Other };
enum class Kind { File, Link, Fifo, Folder, Missing };

bool canChown()
{
    return vxtest::runningAsRoot();
}

uid_t uidOf(Who who)
{
    switch (who) {
    case Who::User:
        return canChown() ? 4200 : ::geteuid();
    case Who::Root:
        return 0;
    case Who::Other:
        break;
    }
    return vxtest::kOtherUid;
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// "{user}", "{other}" and "{folder}" in an expected text.
std::string expected(const std::string& text, const std::string& folder)
{
    return replaced(replaced(replaced(text, "{user}", std::to_string(uidOf(Who::User))), "{other}",
                             std::to_string(vxtest::kOtherUid)),
                    "{folder}", folder);
}

// Gives `path` (not what a link there points to) to `who` with `mode`.
void give(const std::string& path, Who who, mode_t mode)
{
    const uid_t uid = uidOf(who);
    if (uid != ::geteuid()) {
        ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
    }
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Makes a `kind` at `path`, the user's own with `mode` unless `owner` says
// otherwise. A link points to a good file of the user's beside it.
void make(const std::string& path, Kind kind, Who owner, mode_t mode)
{
    switch (kind) {
    case Kind::File:
        std::ofstream(path) << "#!/bin/sh\n";
        break;
    case Kind::Link:
        std::ofstream(path + "-target") << "#!/bin/sh\n";
        give(path + "-target", Who::User, 0755);
        std::filesystem::create_symlink(path + "-target", path);
        return;
    case Kind::Fifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
    case Kind::Folder:
        std::filesystem::create_directory(path);
        break;
    case Kind::Missing:
        return;
    }
    give(path, owner, mode);
}

struct Row {
    const char* name;
    FileUse use;
    Kind kind;
    Who owner;
    mode_t mode;
    Who folderOwner;
    mode_t folderMode;
    const char* refusal;  // "" when it serves; nullptr when nothing is there
};

TEST(FileTrust, OnlyFilesNobodyButTheUserOrRootCouldHaveMadeOrChangedServe)
{
    const auto S = FileUse::Settings;
    const auto P = FileUse::Program;
    const auto B = FileUse::ProgramByBareName;
    const std::vector<Row> rows = {
        // Settings: the user's own, written by nobody else; its folder is no matter.
        {"settings of the user's, 0644", S, Kind::File, Who::User, 0644, Who::User, 0755, ""},
        {"settings of the user's, 0600, in a folder others may write", S, Kind::File, Who::User, 0600, Who::Root, 0777,
         ""},
        {"settings of root's", S, Kind::File, Who::Root, 0644, Who::Root, 0755, "is owned by uid 0, not by uid {user}"},
        {"settings of another user's", S, Kind::File, Who::Other, 0644, Who::User, 0755,
         "is owned by uid {other}, not by uid {user}"},
        {"settings its group may write", S, Kind::File, Who::User, 0664, Who::User, 0755,
         "is writable by group or others (mode 0664)"},
        {"settings others may write", S, Kind::File, Who::User, 0606, Who::User, 0755,
         "is writable by group or others (mode 0606)"},
        {"settings behind a link", S, Kind::Link, Who::User, 0644, Who::User, 0755, "is a symbolic link"},
        {"settings that are a FIFO", S, Kind::Fifo, Who::User, 0600, Who::User, 0755, "is not a regular file"},
        {"settings that are a folder", S, Kind::Folder, Who::User, 0700, Who::User, 0755, "is not a regular file"},
        {"no settings", S, Kind::Missing, Who::User, 0, Who::User, 0755, nullptr},
        // A program a setting chose.
        {"a program of root's in root's folder", P, Kind::File, Who::Root, 0755, Who::Root, 0755, ""},
        {"the user's program in the user's folder", P, Kind::File, Who::User, 0700, Who::User, 0700, ""},
        {"another user's program", P, Kind::File, Who::Other, 0755, Who::User, 0755,
         "is owned by uid {other}, not by uid {user} or root"},
        {"a program its group may write", P, Kind::File, Who::User, 0775, Who::User, 0755,
         "is writable by group or others (mode 0775)"},
        {"a program of root's others may write", P, Kind::File, Who::Root, 0757, Who::Root, 0755,
         "is writable by group or others (mode 0757)"},
        {"a program in another user's folder", P, Kind::File, Who::User, 0755, Who::Other, 0755,
         "is in folder {folder}, which is owned by uid {other}, not by uid {user} or root"},
        {"a program in a folder others may write", P, Kind::File, Who::User, 0755, Who::Root, 0777,
         "is in folder {folder}, which is writable by group or others (mode 0777)"},
        {"a program in a folder its group may write", P, Kind::File, Who::Root, 0755, Who::Root, 0775,
         "is in folder {folder}, which is writable by group or others (mode 0775)"},
        {"the user's program in root's sticky folder", P, Kind::File, Who::User, 0755, Who::Root, 01777, ""},
        {"root's program in a sticky folder", P, Kind::File, Who::Root, 0755, Who::Root, 01777,
         "is in folder {folder}, which is writable by group or others (mode 1777)"},
        {"the user's program in another user's sticky folder", P, Kind::File, Who::User, 0755, Who::Other, 01777,
         "is in folder {folder}, which is owned by uid {other}, not by uid {user} or root"},
        {"a link of the user's to the user's program", P, Kind::Link, Who::User, 0755, Who::User, 0755, ""},
        {"a FIFO of the user's", P, Kind::Fifo, Who::User, 0700, Who::User, 0755, "is not a regular file"},
        {"a folder under the program's name", P, Kind::Folder, Who::User, 0755, Who::User, 0755,
         "is not a regular file"},
        {"no program", P, Kind::Missing, Who::User, 0, Who::User, 0755, nullptr},
        // A program by its bare name: no sticky folder excuses it.
        {"by bare name, the user's program in the user's folder", B, Kind::File, Who::User, 0755, Who::User, 0700,
         ""},
        {"by bare name, the user's program in root's sticky folder", B, Kind::File, Who::User, 0755, Who::Root, 01777,
         "is in folder {folder}, which is writable by group or others (mode 1777)"},
        {"by bare name, another user's program", B, Kind::File, Who::Other, 0755, Who::User, 0700,
         "is owned by uid {other}, not by uid {user} or root"},
    };
    vxtest::TempDir temp;
    int index = 0;
    int left = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string folder = temp.file("row-" + std::to_string(++index));
        const bool others = row.owner != Who::User || row.folderOwner != Who::User;
        if (others && !canChown()) {
            ++left;
            continue;
        }
        std::filesystem::create_directory(folder);
        const std::string path = folder + "/prog";
        make(path, row.kind, row.owner, row.mode);
        give(folder, row.folderOwner, row.folderMode);
        const platform::FileTrust trust = platform::checkFileTrust(path, row.use, uidOf(Who::User));
        EXPECT_EQ(trust.present, row.refusal != nullptr);
        EXPECT_EQ(trust.refusal, row.refusal != nullptr ? expected(row.refusal, folder) : "");
        EXPECT_EQ(trust.trusted(), row.refusal != nullptr && *row.refusal == '\0');
    }
    if (left != 0) {
        GTEST_SKIP() << left << " of " << rows.size() << " rows need files of root's or of another user's (chown needs root)";
    }
}

// What a program's path leads through, from the root down: every folder
// on the way must be the user's or root's and closed to group and others
// unless sticky (then only the user's own, or a folder of root's, may be
// taken from it); a link is followed when it is the user's or root's and
// lies where such a folder holds it, and everything it leads to is judged
// the same way.
struct Plant {
    Kind kind;         // File, Link or Folder
    const char* path;  // "{row}/..."
    Who owner;
    mode_t mode;                   // not for a link
    const char* target = nullptr;  // a link's target; "{row}" is made absolute
};

struct PathRow {
    const char* name;
    std::vector<Plant> plants;
    const char* program;  // the path asked about, "{row}/..."
    const char* refusal;  // "" when it serves; nullptr when nothing is there
};

TEST(FileTrust, EveryFolderAndLinkOnTheWayToAProgramIsJudged)
{
    const auto F = Kind::Folder;
    const auto P = Kind::File;
    const auto L = Kind::Link;
    // {row}/bin/prog, the program itself, below the folder {row}.
    const auto below = [](Who row, mode_t rowMode, Who bin, mode_t binMode, Who program) {
        return std::vector<Plant>{
            {F, "{row}", row, rowMode}, {F, "{row}/bin", bin, binMode}, {P, "{row}/bin/prog", program, 0755}};
    };
    // {row}/bin/prog, a link to {row}/lib/prog-1.0, as installs make them.
    const auto linked = [](Who link, Who lib, mode_t libMode, Who program) {
        return std::vector<Plant>{{F, "{row}", Who::Root, 0755},
                                  {F, "{row}/bin", Who::Root, 0755},
                                  {L, "{row}/bin/prog", link, 0, "{row}/lib/prog-1.0"},
                                  {F, "{row}/lib", lib, libMode},
                                  {P, "{row}/lib/prog-1.0", program, 0755}};
    };
    // {row}/prog, a link to {row}/lib/prog, in a folder {row} of `row`'s.
    const auto linkBeside = [](Who row, mode_t rowMode, Who link, Who lib, Who program) {
        return std::vector<Plant>{{F, "{row}", row, rowMode},
                                  {L, "{row}/prog", link, 0, "{row}/lib/prog"},
                                  {F, "{row}/lib", lib, 0755},
                                  {P, "{row}/lib/prog", program, 0755}};
    };
    // {row}/current, a link to the folder {row}/v2 that holds root's prog.
    const auto folderLink = [](Who link) {
        return std::vector<Plant>{{F, "{row}", Who::Root, 0755},
                                  {L, "{row}/current", link, 0, "{row}/v2"},
                                  {F, "{row}/v2", Who::Root, 0755},
                                  {P, "{row}/v2/prog", Who::Root, 0755}};
    };
    const std::vector<PathRow> rows = {
        {"the user's program below another user's folder",
         below(Who::Other, 0755, Who::User, 0755, Who::User), "{row}/bin/prog",
         "is in folder {row}, which is owned by uid {other}, not by uid {user} or root"},
        {"the user's program below a folder its group may write",
         below(Who::User, 0775, Who::User, 0755, Who::User), "{row}/bin/prog",
         "is in folder {row}, which is writable by group or others (mode 0775)"},
        {"root's program below root's folder others may write",
         below(Who::Root, 0757, Who::Root, 0755, Who::Root), "{row}/bin/prog",
         "is in folder {row}, which is writable by group or others (mode 0757)"},
        {"the user's folder in root's sticky folder",
         below(Who::Root, 01777, Who::User, 0700, Who::User), "{row}/bin/prog", ""},
        {"root's folder in root's sticky folder",
         below(Who::Root, 01777, Who::Root, 0755, Who::Root), "{row}/bin/prog", ""},
        {"another user's folder in root's sticky folder",
         below(Who::Root, 01777, Who::Other, 0755, Who::User), "{row}/bin/prog",
         "is in folder {row}, which is writable by group or others (mode 1777)"},
        {"the user's folder in a folder others may write that is not sticky",
         below(Who::Root, 0777, Who::User, 0700, Who::User), "{row}/bin/prog",
         "is in folder {row}, which is writable by group or others (mode 0777)"},
        {"root's link in root's folder to root's program", linked(Who::Root, Who::Root, 0755, Who::Root),
         "{row}/bin/prog", ""},
        {"the user's link to the user's program", linked(Who::User, Who::User, 0755, Who::User), "{row}/bin/prog", ""},
        {"root's link to the user's program", linked(Who::Root, Who::User, 0700, Who::User), "{row}/bin/prog", ""},
        {"another user's link to root's program", linked(Who::Other, Who::Root, 0755, Who::Root), "{row}/bin/prog",
         "is a symbolic link owned by uid {other}, not by uid {user} or root"},
        {"root's link to another user's program", linked(Who::Root, Who::Root, 0755, Who::Other), "{row}/bin/prog",
         "leads to {row}/lib/prog-1.0, which is owned by uid {other}, not by uid {user} or root"},
        {"root's link to a program its group may write",
         {{F, "{row}", Who::Root, 0755},
          {L, "{row}/prog", Who::Root, 0, "{row}/prog-1.0"},
          {P, "{row}/prog-1.0", Who::Root, 0775}},
         "{row}/prog", "leads to {row}/prog-1.0, which is writable by group or others (mode 0775)"},
        {"root's link into a folder anyone may write", linked(Who::Root, Who::Root, 0777, Who::Root),
         "{row}/bin/prog", "leads into folder {row}/lib, which is writable by group or others (mode 0777)"},
        {"root's link into a folder below another user's",
         {{F, "{row}", Who::Root, 0755},
          {L, "{row}/prog", Who::Root, 0, "{row}/theirs/lib/prog"},
          {F, "{row}/theirs", Who::Other, 0755},
          {F, "{row}/theirs/lib", Who::Root, 0755},
          {P, "{row}/theirs/lib/prog", Who::Root, 0755}},
         "{row}/prog", "leads into folder {row}/theirs, which is owned by uid {other}, not by uid {user} or root"},
        {"a link to a link to the user's program",
         {{F, "{row}", Who::User, 0755},
          {L, "{row}/prog", Who::User, 0, "{row}/prog-current"},
          {L, "{row}/prog-current", Who::Root, 0, "{row}/prog-1.0"},
          {P, "{row}/prog-1.0", Who::User, 0755}},
         "{row}/prog", ""},
        {"a link to another user's link",
         {{F, "{row}", Who::User, 0755},
          {L, "{row}/prog", Who::User, 0, "{row}/prog-current"},
          {L, "{row}/prog-current", Who::Other, 0, "{row}/prog-1.0"},
          {P, "{row}/prog-1.0", Who::User, 0755}},
         "{row}/prog",
         "leads to {row}/prog-current, which is a symbolic link owned by uid {other}, not by uid {user} or root"},
        {"a link taken as it is written: relative to its folder, '..' to the folder above",
         {{F, "{row}", Who::Root, 0755},
          {F, "{row}/bin", Who::Root, 0755},
          {L, "{row}/bin/prog", Who::Root, 0, "../lib/./prog-1.0"},
          {F, "{row}/lib", Who::Root, 0755},
          {P, "{row}/lib/prog-1.0", Who::Root, 0755}},
         "{row}/bin/prog", ""},
        {"a relative link into a folder others may write",
         {{F, "{row}", Who::Root, 0755},
          {F, "{row}/bin", Who::Root, 0755},
          {L, "{row}/bin/prog", Who::Root, 0, "../open/prog"},
          {F, "{row}/open", Who::Root, 0777},
          {P, "{row}/open/prog", Who::Root, 0755}},
         "{row}/bin/prog", "leads into folder {row}/open, which is writable by group or others (mode 0777)"},
        {"root's link to a folder on the way", folderLink(Who::Root), "{row}/current/prog", ""},
        {"another user's link to a folder on the way", folderLink(Who::Other), "{row}/current/prog",
         "is in folder {row}/current, which is a symbolic link owned by uid {other}, not by uid {user} or root"},
        {"the user's link in root's sticky folder", linkBeside(Who::Root, 01777, Who::User, Who::User, Who::User),
         "{row}/prog", ""},
        {"root's link in root's sticky folder, which anyone could have linked there",
         linkBeside(Who::Root, 01777, Who::Root, Who::Root, Who::Root), "{row}/prog", "is in folder {row}, which is writable by group or others (mode 1777)"},
        {"links that lead round in a ring",
         {{F, "{row}", Who::User, 0755},
          {L, "{row}/prog", Who::User, 0, "{row}/other"},
          {L, "{row}/other", Who::User, 0, "{row}/prog"}},
         "{row}/prog", "leads through more than 40 symbolic links"},
        {"a link that leads nowhere", {{F, "{row}", Who::User, 0755}, {L, "{row}/prog", Who::User, 0, "{row}/gone"}},
         "{row}/prog", nullptr},
        {"a folder on the way that is not there", {{F, "{row}", Who::User, 0755}}, "{row}/gone/prog", nullptr},
        {"a file on the way where a folder should be",
         {{F, "{row}", Who::User, 0755}, {P, "{row}/file", Who::User, 0755}}, "{row}/file/prog", nullptr},
    };
    vxtest::TempDir temp;
    int index = 0;
    int left = 0;
    for (const PathRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string folder = temp.file("tree-" + std::to_string(++index));
        const auto placed = [&](const std::string& path) { return replaced(path, "{row}", folder); };
        bool others = false;
        for (const Plant& plant : row.plants)
            others = others || plant.owner != Who::User;
        if (others && !canChown()) {
            ++left;
            continue;
        }
        for (const Plant& plant : row.plants) {
            const std::string path = placed(plant.path);
            if (plant.kind == Kind::Folder)
                std::filesystem::create_directory(path);
            else if (plant.kind == Kind::File)
                std::ofstream(path) << "#!/bin/sh\n";
            else
                std::filesystem::create_symlink(placed(plant.target), path);
        }
        // Deepest first, so that every plant could be made.
        for (auto plant = row.plants.rbegin(); plant != row.plants.rend(); ++plant) {
            const std::string path = placed(plant->path);
            if (plant->kind == Kind::Link) {
                const uid_t uid = uidOf(plant->owner);
                if (uid != ::geteuid()) {
                    ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
                }
            } else {
                give(path, plant->owner, plant->mode);
            }
        }
        const platform::FileTrust trust = platform::checkFileTrust(placed(row.program), FileUse::Program, uidOf(Who::User));
        EXPECT_EQ(trust.present, row.refusal != nullptr);
        EXPECT_EQ(trust.refusal, row.refusal != nullptr ? expected(replaced(row.refusal, "{row}", folder), folder) : "");
    }
    if (left != 0) {
        GTEST_SKIP() << left << " of " << rows.size() << " rows need files of root's or of another user's (chown needs root)";
    }
}

// The working folder is named by its absolute path in a refusal.
TEST(FileTrust, ABareNameIsJudgedInTheWorkingFolderNamedByItsPath)
{
    const std::string here = std::filesystem::current_path().string();
    std::ofstream("prog") << "#!/bin/sh\n";
    ::chmod("prog", 0755);
    struct stat saved {};
    ASSERT_EQ(::stat(".", &saved), 0);
    EXPECT_TRUE(platform::checkFileTrust("prog", FileUse::ProgramByBareName).trusted());
    ASSERT_EQ(::chmod(".", 0777), 0);
    const platform::FileTrust open = platform::checkFileTrust("prog", FileUse::ProgramByBareName);
    ::chmod(".", saved.st_mode & 07777);
    EXPECT_EQ(open.refusal, "is in folder " + here + ", which is writable by group or others (mode 0777)");
}

// A bare name is taken from the working folder, which is judged with every
// folder above it like the folder of any program: a sticky folder above it
// serves (the working folder itself must be closed), one others may write
// or another user's does not.
TEST(FileTrust, EveryFolderAboveTheWorkingFolderOfABareNameIsJudged)
{
    struct Case {
        const char* name;
        Who aboveOwner;
        mode_t aboveMode;
        const char* refusal;  // "" when it serves
    };
    const std::vector<Case> cases = {
        {"a sticky folder above", Who::User, 01777, ""},
        {"a folder above others may write", Who::User, 0777,
         "is in folder {folder}, which is writable by group or others (mode 0777)"},
        {"another user's folder above", Who::Other, 0755,
         "is in folder {folder}, which is owned by uid {other}, not by uid {user} or root"},
    };
    vxtest::TempDir temp;
    const std::filesystem::path back = std::filesystem::current_path();
    int index = 0;
    int left = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.aboveOwner != Who::User && !canChown()) {
            ++left;
            continue;
        }
        const std::string above = temp.file("above-" + std::to_string(++index));
        const std::string work = above + "/work";
        std::filesystem::create_directory(above);
        std::filesystem::create_directory(work);
        std::ofstream(work + "/prog") << "#!/bin/sh\n";
        give(work + "/prog", Who::User, 0755);
        give(work, Who::User, 0700);
        give(above, c.aboveOwner, c.aboveMode);
        ASSERT_EQ(::chdir(work.c_str()), 0);
        const platform::FileTrust trust = platform::checkFileTrust("prog", FileUse::ProgramByBareName, uidOf(Who::User));
        ASSERT_EQ(::chdir(back.c_str()), 0);
        EXPECT_TRUE(trust.present);
        EXPECT_EQ(trust.refusal, expected(c.refusal, above));
    }
    if (left != 0) {
        GTEST_SKIP() << left << " of " << cases.size() << " cases need files of another user's (chown needs root)";
    }
}

// A settings file is judged as it was opened, and read only when it serves;
// a refused one says why, with access denied.
TEST(FileTrust, ASettingsFileIsReadOnlyWhenItServes)
{
    struct Case {
        const char* name;
        Kind kind;
        Who owner;
        mode_t mode;
        const char* why;  // "": read
    };
    const std::vector<Case> cases = {
        {"the user's own", Kind::File, Who::User, 0644, ""},
        {"another user's", Kind::File, Who::Other, 0644, "is owned by uid {other}, not by uid {user}"},
        {"root's", Kind::File, Who::Root, 0644, "is owned by uid 0, not by uid {user}"},
        {"its group may write", Kind::File, Who::User, 0620, "is writable by group or others (mode 0620)"},
        {"a link to the user's own", Kind::Link, Who::User, 0644, "is a symbolic link"},
        {"a FIFO of the user's", Kind::Fifo, Who::User, 0600, "is not a regular file"},
    };
    vxtest::TempDir temp;
    int index = 0;
    int left = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = temp.file("settings-" + std::to_string(++index));
        if (c.owner != Who::User && !canChown()) {
            ++left;
            continue;
        }
        make(path, c.kind, c.owner, c.mode);
        std::string text = "left over";
        std::string why;
        SetLastError(0);
        const bool read = platform::readSettingsFile(path, 64, &text, &why, uidOf(Who::User));
        if (*c.why == '\0') {
            EXPECT_TRUE(read) << why;
            EXPECT_EQ(text, "#!/bin/sh\n");
        } else {
            EXPECT_FALSE(read);
            EXPECT_EQ(text, "");
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
            EXPECT_EQ(why, expected(c.why, ""));
        }
    }
    if (left != 0) {
        GTEST_SKIP() << left << " of " << cases.size() << " cases need files of root's or of another user's (chown needs root)";
    }
}

}  // namespace
}  // namespace file_trust_test
