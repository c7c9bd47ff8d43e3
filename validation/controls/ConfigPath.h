// "configPath.txt": the file in the working folder by which each dialog
// program finds the other; its first line names the other program's folder,
// ending in a separator.
//
// The working folder may be shared with other users, so the file is read
// only as a regular file of at most kConfigPathLimit bytes, never through a
// link and never waiting on a FIFO or a device.
#pragma once

#include <cstddef>
#include <string>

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
