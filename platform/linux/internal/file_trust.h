// The judgement behind platform/file_trust.h, on what lstat or fstat said
// of a file, so that a file already open is judged as it was opened.
#pragma once

#include "platform/file_trust.h"

#include <cstddef>
#include <string>
#include <sys/stat.h>

namespace platform {

// A program file as checkFileTrust judged it: its descriptor (O_PATH), open
// until the last copy of the judgement goes, and the absolute path the walk
// reached it by, with every link on the way replaced by where it led.
class JudgedProgram {
public:
    JudgedProgram(int descriptor, std::string path);
    ~JudgedProgram();
    JudgedProgram(const JudgedProgram&) = delete;
    JudgedProgram& operator=(const JudgedProgram&) = delete;

    int descriptor() const { return m_descriptor; }
    const std::string& path() const { return m_path; }

private:
    int m_descriptor;
    std::string m_path;
};

// Why the file `info` describes may not serve as `use` for `user`, as the
// rest of a log line after its name; "" when it may. The file alone: the
// folders and links on a program's way are judged by checkFileTrust.
std::string fileTrustRefusal(const struct stat& info, FileUse use, UserId user);

// "is owned by uid 4242, not by uid 1000" (with " or root" when root's
// files serve too).
std::string ownerRefusal(uid_t owner, UserId user, bool rootServes);

// A file's permission bits as four octal digits ("0755", "1777").
std::string modeText(mode_t mode);

// platform::readRegularFile; with `settingsOf`, platform::readSettingsFile
// for that user.
bool readBoundedFile(const std::string& path, std::size_t limit, std::string* text, std::string* why,
                     const UserId* settingsOf);

}  // namespace platform
