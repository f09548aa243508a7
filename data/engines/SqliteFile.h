#pragma once
// Which file a SQLite connection has open, so that a file another program replaced (a new
// file moved over it) or truncated under the connection is noticed at its next statement.
// Internal to the SQLite engine.
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace engines::sqlite {

enum class FileChange { None, Replaced, Truncated, Gone };

class TFileWatch {
public:
    // Takes note of the file now at path.
    void Note(const std::string& path);
    // What happened to the file at path since it was noted. A file that is still the one
    // noted has its size noted again; another is not noted (Note it once opened).
    FileChange Look(const std::string& path);

private:
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    std::uint64_t size_ = 0;
    bool known_ = false;
};

// What the user is told: "The database file PATH was replaced by another program; it was
// opened again" (reopened), or "...: Refresh opens it again" (not yet), and the like.
std::string FileChangeMessage(FileChange change, const std::string& path, bool reopened);

}  // namespace engines::sqlite
