// Whether a file that someone else could have made or changed may be acted
// on: read as the user's own settings, or started as a program.
//
// A folder others share (the working folder, a folder a settings file
// names, any folder above them) lets them plant or change files there, or
// rename a folder of the user's away and put another in its place; a
// settings file decides what is started, and a program runs with the
// user's rights. So each is used only when nobody but the user (and, for a
// program, root) could have written it where it lies. A settings file is
// never read through a link and only a regular file serves; a program may
// be reached through links that pass the same judgement as the folders.
//
// Thread safety: every call may run on any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace platform {

// A user of the system, by number.
using UserId = unsigned int;
constexpr UserId kRootUser = 0;

// The effective user of this process: the one whose files are its own.
UserId effectiveUser();

enum class FileUse {
    // A file whose text the program acts on: owned by the user, and
    // writable by neither its group nor others.
    Settings,
    // A program started from a folder that the user's settings name: a
    // regular file owned by the user or root and writable by neither its
    // group nor others. Every folder from the root down to it must be the
    // user's or root's and closed to group and others, unless it is sticky:
    // then only an entry nobody else can have put there is taken from it
    // (one of the user's own, or a folder of root's), since anyone may add
    // an entry there, a hard link to root's file among them, but only its
    // owner can rename or remove one. A symbolic link on the way (the
    // program's name or a folder's) is followed when it is owned by the
    // user or root and lies in a folder that serves; what it leads to, and
    // every folder and link on the way there, is judged by the same rules.
    Program,
    // A program started by its bare name from the working folder, which no
    // setting of the user's chose: as Program, but the folder that holds the
    // name must be closed to group and others, sticky or not.
    ProgramByBareName,
};

// A program that checkFileTrust judged, held open as it was judged
// (platform::startJudgedProgram in platform/shell.h starts it).
class JudgedProgram;

struct FileTrust {
    // Something is at the path (a folder counts; for a settings file, so
    // does a link; for a program, a link counts when it is refused itself,
    // or when what it leads to is there).
    bool present = false;
    // Why it may not serve, as the rest of a log line that begins with the
    // file's name ("is owned by uid 4242, not by uid 1000"); empty when it
    // may serve or when nothing is there.
    std::string refusal;
    // A program that serves: the file judged, held open so that a binary
    // started is that file whatever is renamed meanwhile (a script starts
    // by its path once it is seen to lead there: see startJudgedProgram);
    // null otherwise.
    std::shared_ptr<const JudgedProgram> program;
    bool trusted() const { return present && refusal.empty(); }
};

// Judges what is at `path` now for `use` by `user`. A relative path is
// taken from the working folder, and the folders above the working folder
// are judged too. A refusal names a folder by its absolute path as walked
// ("is in folder /srv/tills, which is owned by uid 4242, not by uid 1000
// or root"), and what a link led to as "leads to ..." or "leads into folder
// ...". Nothing is present when the path, or a link on it, leads to nothing.
FileTrust checkFileTrust(const std::string& path, FileUse use, UserId user = effectiveUser());

// Reads a settings file as platform::readRegularFile does (regular file, no
// link, no FIFO wait, at most `limit` bytes, the same last errors and `why`),
// and only when the file opened serves as FileUse::Settings for `user`:
// judged on the open file, so that nothing can be swapped in between the
// judgement and the read. One that does not serve gives false, last error 5
// (access denied) and `why` saying what was wrong.
bool readSettingsFile(const std::string& path, std::size_t limit, std::string* text, std::string* why = nullptr,
                      UserId user = effectiveUser());

}  // namespace platform
