// "configPath.txt": the file in the working folder by which each dialog
// program finds the other; its first line names the other program's folder,
// ending in a separator.
//
// The working folder may be shared with other users, so the file is read
// only as a regular file of at most kConfigPathLimit bytes, never through a
// link and never waiting on a FIFO or a device; and since it decides which
// program runs with the user's rights, only when it is the user's own and
// nobody else may write to it. The program it leads to is started only
// when nobody but the user or root could have put it there or changed it
// (platform/file_trust.h).
#pragma once

#include "platform/file_trust.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// A folder line (at most 4096 bytes on this system) with room to spare.
constexpr std::size_t kConfigPathLimit = 8192;

struct ConfigPathLine {
    bool read = false;    // the file was there and read
    std::string folder;   // its first line without the line end ("" when not read)
    std::string refusal;  // why a file that is there was not read, for the trace
                          // ("configPath.txt is a symbolic link"); "" when read or missing
};

// Reads the first line of `file` (the name "configPath.txt", relative to the
// working folder).
ConfigPathLine ReadConfigPath(const std::string& file);

struct ProgramToStart {
    ConfigPathLine config;  // what `file` gave
    std::string path;       // the folder line followed by the program's name: tried first
    std::string start;      // what to start: `path`, else the bare name; "" when nothing may start
    std::string refusal;    // why a program that is there may not start, for the trace
                            // ("TillSetup is owned by uid 4242, not by uid 1000 or root");
                            // "" when none was refused
    // What `start` named when it was judged, held open: the file started.
    std::shared_ptr<const platform::JudgedProgram> program;
};

// Which copy of `program` (a file name) to start: the one in the folder
// that the first line of `file` names, else, when nothing is there, the one
// in the working folder by its bare name. A copy that is there but may not
// start is refused, and nothing else is tried in its place.
ProgramToStart FindProgramToStart(const std::string& file, const std::string& program);

// Every file refused on the way, for the trace and the user: configPath.txt's
// refusal first, then the program's.
std::vector<std::string> Refusals(const ProgramToStart& found);

// What the user is told when nothing was chosen to start: `missing` (the
// program "does not exist") when nothing was refused; otherwise that it was
// not started (`notStarted`), then each refusal on a line of its own, so
// that the user learns which file kept it from starting and why.
std::string NothingStartedMessage(const ProgramToStart& found, const std::string& missing,
                                  const std::string& notStarted);

// Starts what FindProgramToStart chose, the file it judged (for a script,
// by its path once it is seen to lead there: see startJudgedProgram), as the
// shell's "open" would (no parameters, shown normally) without waiting for
// it; false when there was nothing to start or it did not start. The dialog
// programs' windows call it when their controller asks them to launch a
// program.
bool StartProgram(const ProgramToStart& found);
