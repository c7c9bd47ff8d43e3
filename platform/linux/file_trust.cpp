// Whether a file someone else could have made may be acted on (see
// platform/file_trust.h).
//
// A program's path is walked a name at a time from the root, each name
// opened (O_PATH, never following it) in the folder opened before it, and
// judged on what was opened: what is judged is what the walk stands on,
// and the program's own descriptor is kept to start that very file.
#include "platform/file_trust.h"

#include "linux/internal/file_descriptor.h"
#include "linux/internal/file_trust.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

JudgedProgram::JudgedProgram(int descriptor, std::string path) : m_descriptor(descriptor), m_path(std::move(path)) {}

JudgedProgram::~JudgedProgram()
{
    ::close(m_descriptor);
}

namespace {

// As many links as the kernel follows on one path.
constexpr int kLinkLimit = 40;

bool writableByOthers(const struct stat& info)
{
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool ownedByUserOrRoot(const struct stat& info, UserId user)
{
    return info.st_uid == user || info.st_uid == kRootUser;
}

// "owned by uid 4242, not by uid 1000" (with " or root" when root's files
// serve too).
std::string ownedBy(uid_t owner, UserId user, bool rootServes)
{
    return "owned by uid " + std::to_string(owner) + ", not by uid " + std::to_string(user) +
           (rootServes ? " or root" : "");
}

// A folder the walk stands in.
struct Folder {
    FileDescriptor fd;
    struct stat info {};
    std::string path;  // absolute; "" for the root
};

// A name still to take; `strict`: the folder it is taken from must be
// closed even when sticky (a bare name's working folder).
struct Step {
    std::string name;
    bool strict = false;
};

std::vector<std::string> namesOf(const std::string& path)
{
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t slash = path.find('/', at);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > at)
            names.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

std::string shown(const std::string& folder)
{
    return folder.empty() ? "/" : folder;
}

// Why `folder` may not hold `entry` for a program of `user`'s; "" when it
// may. Whoever may write to a folder may rename what is in it away and put
// something else in its place between our judgement and the start.
std::string holderRefusal(const struct stat& folder, const struct stat& entry, bool strict, UserId user)
{
    if (!ownedByUserOrRoot(folder, user))
        return ownerRefusal(folder.st_uid, user, true);
    if (!writableByOthers(folder))
        return {};
    // In a sticky folder only an entry's owner (and the folder's) may
    // rename or remove it, but anyone may add one, a hard link to a file
    // of root's among them: only the user's own entries, and folders of
    // root's (nobody else can move one in), are as their owner left them.
    const bool sticky = (folder.st_mode & S_ISVTX) != 0;
    const bool keptThere = entry.st_uid == user || (S_ISDIR(entry.st_mode) && entry.st_uid == kRootUser);
    if (sticky && !strict && keptThere)
        return {};
    return "is writable by group or others (mode " + modeText(folder.st_mode) + ")";
}

// Walks a program's path from the root; see FileUse::Program.
class ProgramWalk {
public:
    ProgramWalk(FileUse use, UserId user) : m_use(use), m_user(user) {}

    FileTrust judge(const std::string& path)
    {
        if (path.empty())
            return FileTrust{};
        Folder root;
        root.fd = FileDescriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (root.fd.get() < 0 || ::fstat(root.fd.get(), &root.info) != 0)
            return refused(std::string("cannot be examined: ") + std::strerror(errno));
        m_folders.push_back(std::move(root));

        if (path.front() != '/') {
            char here[PATH_MAX];
            if (::getcwd(here, sizeof here) == nullptr)
                return refused(std::string("is in the working folder, which cannot be examined: ") +
                               std::strerror(errno));
            for (std::string& name : namesOf(here))
                m_steps.push_back({std::move(name), false});
        }
        std::vector<std::string> names = namesOf(path);
        for (std::string& name : names)
            m_steps.push_back({std::move(name), false});
        if (!names.empty())
            m_steps.back().strict = m_use == FileUse::ProgramByBareName;

        while (!m_steps.empty()) {
            Step step = std::move(m_steps.front());
            m_steps.pop_front();
            if (step.name == ".")
                continue;
            if (step.name == "..") {
                if (m_folders.size() > 1)
                    m_folders.pop_back();
                continue;
            }
            if (std::optional<FileTrust> done = take(step))
                return std::move(*done);
        }
        // The path ends at a folder.
        if (!m_held.empty())
            return refused(m_held);
        return refused(subject(shown(m_folders.back().path), true) + "is not a regular file");
    }

private:
    // Takes one name from the folder the walk stands in; the judgement
    // once the walk is over.
    std::optional<FileTrust> take(const Step& step)
    {
        const Folder& folder = m_folders.back();
        const std::string path = folder.path + "/" + step.name;
        const bool last = m_steps.empty();
        FileDescriptor entry(::openat(folder.fd.get(), step.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (entry.get() < 0 || ::fstat(entry.get(), &info) != 0) {
            if (errno == ENOENT || errno == ENOTDIR)
                return FileTrust{};
            return refused(subject(path, last) + "cannot be examined: " + std::strerror(errno));
        }
        // A folder on the way that may not hold it: told only if something
        // is at the end of the path, so the walk goes on, but follows no
        // link from there.
        if (m_held.empty()) {
            if (std::string why = holderRefusal(folder.info, info, step.strict, m_user); !why.empty())
                m_held = subject(shown(folder.path), false) + why;
        }
        if (S_ISLNK(info.st_mode))
            return follow(std::move(entry), info, path, last);
        if (!last) {
            if (!S_ISDIR(info.st_mode))
                return FileTrust{};
            m_folders.push_back({std::move(entry), info, path});
            return std::nullopt;
        }
        if (!m_held.empty())
            return refused(m_held);
        if (std::string why = fileTrustRefusal(info, m_use, m_user); !why.empty())
            return refused(subject(path, true) + why);
        FileTrust trust;
        trust.present = true;
        trust.program = std::make_shared<const JudgedProgram>(entry.release(), path);
        return trust;
    }

    std::optional<FileTrust> follow(FileDescriptor link, const struct stat& info, const std::string& path, bool last)
    {
        if (!m_held.empty())
            return refused(m_held);
        if (!ownedByUserOrRoot(info, m_user))
            return refused(subject(path, last) + "is a symbolic link " + ownedBy(info.st_uid, m_user, true));
        if (++m_links > kLinkLimit)
            return refused("leads through more than " + std::to_string(kLinkLimit) + " symbolic links");
        char target[PATH_MAX + 1];
        const ssize_t length = ::readlinkat(link.get(), "", target, sizeof target);
        if (length < 0 || length >= static_cast<ssize_t>(sizeof target))
            return refused(subject(path, last) + "cannot be examined: " +
                           std::strerror(length < 0 ? errno : ENAMETOOLONG));
        const std::string text(target, static_cast<std::size_t>(length));
        if (!text.empty() && text.front() == '/')
            m_folders.resize(1);
        const std::vector<std::string> names = namesOf(text);
        for (auto name = names.rbegin(); name != names.rend(); ++name)
            m_steps.push_front({*name, false});
        m_followed = true;
        return std::nullopt;
    }

    // How a refusal begins for what lies at `path`: the program itself,
    // a folder on its way, or either of them reached through a link.
    std::string subject(const std::string& path, bool program) const
    {
        if (program)
            return m_followed ? "leads to " + path + ", which " : "";
        return (m_followed ? "leads into folder " : "is in folder ") + path + ", which ";
    }

    FileTrust refused(std::string why) const
    {
        FileTrust trust;
        trust.present = true;
        trust.refusal = std::move(why);
        return trust;
    }

    FileUse m_use;
    UserId m_user;
    std::vector<Folder> m_folders;  // from the root down to where the walk stands
    std::deque<Step> m_steps;
    std::string m_held;  // the first folder on the way that may not hold what follows
    bool m_followed = false;
    int m_links = 0;
};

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
    return "is " + ownedBy(owner, user, rootServes);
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
    if (use != FileUse::Settings)
        return ProgramWalk(use, user).judge(path);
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
    return trust;
}

bool readSettingsFile(const std::string& path, std::size_t limit, std::string* text, std::string* why, UserId user)
{
    return readBoundedFile(path, limit, text, why, &user);
}

}  // namespace platform
