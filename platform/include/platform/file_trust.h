// Whether a file that someone else could have made or changed may be acted
// on: read as the user's own settings, or started as a program.
//
// A folder others share (the working folder, a folder a settings file
// names) lets them plant or change files there; a settings file decides
// what is started, and a program runs with the user's rights. So each is
// used only when nobody but the user (and, for a program, root) could have
// written it where it lies. A link is never followed and only a regular
// file serves.
//
// Thread safety: every call may run on any thread.
#pragma once

#include <cstddef>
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
    // A program started from a folder that the user's settings name: owned
    // by the user or root and writable by neither its group nor others, in
    // a folder of the user's or root's that neither group nor others may
    // write to, unless that folder is sticky and the program is the user's
    // own (nobody else can then rename or replace it there).
    Program,
    // A program started by its bare name from the working folder, which no
    // setting of the user's chose: as Program, but the folder must be closed
    // to group and others, sticky or not.
    ProgramByBareName,
};

struct FileTrust {
    // Something is at the path (a link or a folder counts).
    bool present = false;
    // Why it may not serve, as the rest of a log line that begins with the
    // file's name ("is owned by uid 4242, not by uid 1000"); empty when it
    // may serve or when nothing is there.
    std::string refusal;
    bool trusted() const { return present && refusal.empty(); }
};

// Judges what is at `path` now for `use` by `user`. A program's folder is
// the one its path names ("." for a bare name), followed if it is a link
// (the path's folders are the choice of whoever chose the path); a refusal
// for the working folder names it by its absolute path.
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
