/*
 * Tells whether a path still leads to the file noted earlier, by the device, inode and size that
 * stat gives. Note stores the three; Look compares them afresh, reading the SQLite header when the
 * file has shrunk, and FileChangeMessage words the outcome. Until Note has succeeded, Look answers
 * None.
 */
#include "SqliteFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace engines::sqlite {
namespace {

std::uint32_t BigEndian(const unsigned char* p, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

// Whether a file that shrank holds less than its own header says it has: cut short, not
// made smaller by a VACUUM (whose header counts the pages that are left).
bool CutShort(const std::string& path, std::uint64_t size) {
    if (size < 100) return true;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char header[100];
    const bool read = ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
    ::close(fd);
    if (!read) return true;
    std::uint64_t pageSize = BigEndian(header + 16, 2);
    // 65536 does not fit the two-byte field, so the format writes it as 1.
    if (pageSize == 1) pageSize = 65536;
    // With 4096-byte pages and a count of 10 the header claims 40960 bytes: a size of 36864 is cut
    // short, 40960 is not. The product is taken in 64 bits, as it can pass 32.
    return static_cast<std::uint64_t>(BigEndian(header + 28, 4)) * pageSize > size;
}

}  // namespace

void TFileWatch::Note(const std::string& path) {
    struct stat st {};
    known_ = ::stat(path.c_str(), &st) == 0;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    size_ = static_cast<std::uint64_t>(st.st_size);
}

FileChange TFileWatch::Look(const std::string& path) {
    if (!known_) return FileChange::None;  // a file only SQLite could name (":memory:")
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return FileChange::Gone;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Tested before the size, which means nothing between two different files.
    if (st.st_dev != dev_ || st.st_ino != ino_) return FileChange::Replaced;
    // size_ keeps its old value here, so later calls compare against the full size until Note runs
    // again.
    if (size < size_ && CutShort(path, size)) return FileChange::Truncated;
    size_ = size;
    return FileChange::None;
}

std::string FileChangeMessage(FileChange change, const std::string& path, bool reopened) {
    const std::string then =
        reopened ? "; it was opened again"
                 : " since it was opened: nothing was read or written (Refresh opens it again)";
    switch (change) {
        case FileChange::Replaced:
            return "The database file " + path + " was replaced by another program" + then;
        case FileChange::Truncated:
            return "The database file " + path + " was truncated by another program" + then;
        case FileChange::Gone:
            return "The database file " + path + " was moved or deleted by another program";
        case FileChange::None:
            break;
    }
    return {};
}

}  // namespace engines::sqlite
