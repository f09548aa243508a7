#include "FileTarget.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "Errors.h"

namespace {

[[noreturn]] void Refuse(const std::string& path, const std::string& reason) {
    throw EFileError("Unable to write to " + path + ": " + reason);
}

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

}  // namespace

TReplaceTarget ReplaceTarget(const std::string& path) {
    TReplaceTarget target;
    target.Path = path;
    // Each link is followed by hand, so that a link to a file not there yet leads to it
    // (realpath would give up on it) and the file is created where the link points.
    struct stat st;
    for (int hops = 0;; ++hops) {
        if (::lstat(target.Path.c_str(), &st) != 0) {
            if (errno == ENOENT) return target;
            Refuse(path, std::strerror(errno));
        }
        if (!S_ISLNK(st.st_mode)) break;
        if (hops >= 40) Refuse(path, std::strerror(ELOOP));
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(target.Path.c_str(), buf, sizeof buf);
        if (n < 0) Refuse(path, std::strerror(errno));
        std::string next(buf, static_cast<std::size_t>(n));
        if (next.empty() || next.front() != '/') {
            const std::size_t slash = target.Path.rfind('/');
            if (slash != std::string::npos) next = target.Path.substr(0, slash + 1) + next;
        }
        target.Path = next;
    }
    if (!S_ISREG(st.st_mode))
        Refuse(path, std::string(KindOf(st.st_mode)) + " is there, not a regular file; nothing was written");
    // Mode bits as well as access(): root may write anywhere, but a file that no one may
    // write is read-only on purpose.
    if ((st.st_mode & 0222) == 0 || ::access(target.Path.c_str(), W_OK) != 0)
        Refuse(path, "the file is read-only");
    target.Exists = true;
    target.Mode = st.st_mode & 07777;
    target.Owner = st.st_uid;
    target.Group = st.st_gid;
    return target;
}

bool KeepAttributes(int fd, const TReplaceTarget& target) {
    if (!target.Exists) return true;
    struct stat now;
    if (::fstat(fd, &now) != 0) return false;
    if (now.st_uid != target.Owner || now.st_gid != target.Group) {
        // The owner only root may give; the group any member of it. Neither allowed: the
        // file is ours, like any new file.
        if (::fchown(fd, target.Owner, target.Group) != 0)
            static_cast<void>(::fchown(fd, static_cast<uid_t>(-1), target.Group));
    }
    // After fchown, which may clear the set-id bits.
    return ::fchmod(fd, target.Mode) == 0;
}
