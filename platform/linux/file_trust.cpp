// Whether a file someone else could have made may be acted on (see
// platform/file_trust.h).
#include "platform/file_trust.h"

#include "linux/internal/file_trust.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

bool writableByOthers(const struct stat& info)
{
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool ownedByUserOrRoot(const struct stat& info, UserId user)
{
    return info.st_uid == user || info.st_uid == kRootUser;
}

// The folder that holds `path`, as its path names it.
std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The folder as a refusal names it: the working folder by its absolute path.
std::string folderName(const std::string& folder)
{
    if (folder != ".")
        return folder;
    char here[4096];
    return ::getcwd(here, sizeof here) != nullptr ? here : "(the working folder)";
}

// Why the folder holding `program` (described by `file`) may not hold a
// program started for `user`; "" when it may. Whoever may write to the
// folder may rename the program away and put another in its place between
// our judgement and the start.
std::string folderRefusal(const std::string& program, const struct stat& file, FileUse use, UserId user)
{
    const std::string folder = folderOf(program);
    const std::string in = "is in folder " + folderName(folder) + ", which ";
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return in + "cannot be examined: " + std::strerror(errno);
    if (!S_ISDIR(info.st_mode))
        return in + "is not a directory";
    if (!ownedByUserOrRoot(info, user))
        return in + ownerRefusal(info.st_uid, user, true);
    // In a sticky folder only the file's owner (and the folder's) may
    // rename or remove it: the user's own program stays the user's.
    const bool stickyExcuses = use == FileUse::Program && (info.st_mode & S_ISVTX) != 0 && file.st_uid == user;
    if (writableByOthers(info) && !stickyExcuses)
        return in + "is writable by group or others (mode " + modeText(info.st_mode) + ")";
    return {};
}

}  // namespace

UserId effectiveUser()
{
    return ::geteuid();
}

std::string modeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string ownerRefusal(uid_t owner, UserId user, bool rootServes)
{
    return "is owned by uid " + std::to_string(owner) + ", not by uid " + std::to_string(user) +
           (rootServes ? " or root" : "");
}

std::string fileTrustRefusal(const struct stat& info, FileUse use, UserId user)
{
    if (S_ISLNK(info.st_mode))
        return "is a symbolic link";
    if (!S_ISREG(info.st_mode))
        return "is not a regular file";
    const bool rootServes = use != FileUse::Settings;
    if (info.st_uid != user && !(rootServes && info.st_uid == kRootUser))
        return ownerRefusal(info.st_uid, user, rootServes);
    if (writableByOthers(info))
        return "is writable by group or others (mode " + modeText(info.st_mode) + ")";
    return {};
}

FileTrust checkFileTrust(const std::string& path, FileUse use, UserId user)
{
    FileTrust trust;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        trust.present = errno != ENOENT && errno != ENOTDIR;
        if (trust.present)
            trust.refusal = std::string("cannot be examined: ") + std::strerror(errno);
        return trust;
    }
    trust.present = true;
    trust.refusal = fileTrustRefusal(info, use, user);
    if (trust.refusal.empty() && use != FileUse::Settings)
        trust.refusal = folderRefusal(path, info, use, user);
    return trust;
}

bool readSettingsFile(const std::string& path, std::size_t limit, std::string* text, std::string* why, UserId user)
{
    return readBoundedFile(path, limit, text, why, &user);
}

}  // namespace platform
