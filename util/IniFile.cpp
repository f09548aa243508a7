#include "IniFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unordered_set>

#include "Errors.h"
#include "FileTarget.h"
#include "StrUtils.h"

namespace {

// ---- parsing ---------------------------------------------------------------------------

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

enum class LineKind { Other, Section, Entry };

struct ParsedLine {
    LineKind Kind = LineKind::Other;
    std::string_view Name;   // section or key name, blanks trimmed
    std::string_view Value;  // entries: the value as it stands after "=", blanks trimmed
};

ParsedLine ParseLine(std::string_view line, bool first) {
    // Editors on some systems put a byte-order mark in front of the first line.
    if (first && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    std::string_view t = TrimBlanks(line);
    ParsedLine result;
    if (t.empty() || t.front() == ';' || t.front() == '#') return result;
    if (t.front() == '[') {
        std::size_t close = t.rfind(']');
        if (close != std::string_view::npos) {
            result.Kind = LineKind::Section;
            result.Name = TrimBlanks(t.substr(1, close - 1));
        }
        return result;
    }
    std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) return result;
    result.Kind = LineKind::Entry;
    result.Name = TrimBlanks(t.substr(0, eq));
    result.Value = TrimBlanks(t.substr(eq + 1));
    return result;
}

// A value in double quotes stands for the text inside them; that is how a value with
// blanks at either end (or in quotes itself) survives the trimming above.
std::string_view Unquote(std::string_view value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        return value.substr(1, value.size() - 2);
    return value;
}

bool NeedsQuotes(std::string_view value) {
    if (value.empty()) return false;
    return IsBlank(value.front()) || IsBlank(value.back()) ||
           (value.size() >= 2 && value.front() == '"' && value.back() == '"');
}

// The file's lines without their line ends (LF or CR LF).
std::vector<std::string_view> SplitLines(std::string_view content) {
    std::vector<std::string_view> lines;
    while (!content.empty()) {
        std::size_t lf = content.find('\n');
        std::string_view line = content.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        content.remove_prefix(lf + 1);
    }
    return lines;
}

// Calls visit(index, parsed) for every entry line of the sections named section, in file
// order, until visit returns false.
template <typename Lines, typename Visit>
void ForEachEntry(const Lines& lines, std::string_view section, Visit visit) {
    bool inSection = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ParsedLine p = ParseLine(lines[i], i == 0);
        if (p.Kind == LineKind::Section) {
            inSection = SameText(p.Name, section);
        } else if (p.Kind == LineKind::Entry && inSection) {
            if (!visit(i, p)) return;
        }
    }
}

// ---- file access -----------------------------------------------------------------------

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { Reset(); }
    int Get() const { return fd_; }
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Reads the file behind fd whole, refusing what is too big for a profile file (see
// ReadProfileText). false: a read error.
bool ReadFd(int fd, std::string& content, const std::string& path) {
    content.clear();
    char buf[65536];
    std::size_t lineStart = 0;  // where the line being read began
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        const std::size_t from = content.size();
        content.append(buf, static_cast<std::size_t>(n));
        if (content.size() > MaxProfileFileSize) {
            content.clear();
            throw EFileError("The file " + path + " is not used: it is larger than " +
                             std::to_string(MaxProfileFileSize >> 20) + " MB");
        }
        bool longLine = false;
        for (std::size_t at = content.find('\n', from); at != std::string::npos && !longLine;
             at = content.find('\n', at + 1)) {
            longLine = at - lineStart > MaxProfileLineLength;
            lineStart = at + 1;
        }
        if (longLine || content.size() - lineStart > MaxProfileLineLength) {
            content.clear();
            throw EFileError("The file " + path + " is not used: it has a line longer than " +
                             std::to_string(MaxProfileLineLength >> 20) + " MB");
        }
    }
}

bool WriteFd(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

[[noreturn]] void RaiseWriteError(const std::string& path, std::string_view reason = {}) {
    std::string message = "Unable to write to " + path;
    if (!reason.empty()) message.append(": ").append(reason);
    throw EFileError(message);
}

// The same with the system's reason for the failure that just happened.
[[noreturn]] void RaiseWriteErrno(const std::string& path, int err) {
    RaiseWriteError(path, std::strerror(err != 0 ? err : EIO));
}

using LineEdit = std::function<bool(std::vector<std::string>& lines)>;

// Locks the file, reads it, lets edit change its lines and, when edit reports a change,
// replaces the file by a new one. The lock is taken on the file itself; since a writer
// renames a new file into place, a waiter that gets the lock re-checks that its
// descriptor is still the file at the path and starts over when it is not.
// create: a missing file is created (empty) rather than left alone. ownLineEnds: the
// lines end as the file's first line does (LF for a new file) rather than in CR LF.
void UpdateFile(const std::string& path, bool create, const LineEdit& edit, bool ownLineEnds = false) {
    if (path.empty()) return;  // no settings file this run
    // Never a device, a FIFO or a link in place of the user's file (refused with a reason).
    TReplaceTarget replaced = ReplaceTarget(path);
    const std::string& target = replaced.Path;
    FileDescriptor fd;
    struct stat held;
    for (;;) {
        // Opening for writing also makes a read-only file refuse the write.
        int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
        fd.Reset(::open(target.c_str(), flags, 0666));
        if (fd.Get() < 0) {
            if (!create && errno == ENOENT) return;
            RaiseWriteErrno(path, errno);
        }
        while (::flock(fd.Get(), LOCK_EX) != 0) {
            if (errno != EINTR) RaiseWriteErrno(path, errno);
        }
        struct stat now;
        if (::fstat(fd.Get(), &held) != 0) RaiseWriteErrno(path, errno);
        if (::stat(target.c_str(), &now) == 0 && now.st_ino == held.st_ino && now.st_dev == held.st_dev)
            break;
    }

    std::string content;
    if (!ReadFd(fd.Get(), content, path)) RaiseWriteErrno(path, errno);
    std::vector<std::string> lines;
    for (std::string_view line : SplitLines(content)) lines.emplace_back(line);
    if (!edit(lines)) return;

    std::string_view lineEnd = "\r\n";
    if (ownLineEnds) {
        const std::size_t lf = content.find('\n');
        if (lf == std::string::npos || lf == 0 || content[lf - 1] != '\r') lineEnd = "\n";
    }
    std::string output;
    std::size_t size = 0;
    for (const auto& line : lines) size += line.size() + lineEnd.size();
    output.reserve(size);
    for (const auto& line : lines) output.append(line).append(lineEnd);

    std::size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = (slash == std::string::npos ? std::string() : dir) + "." + base + ".XXXXXX";
    FileDescriptor out(::mkostemp(temp.data(), O_CLOEXEC));
    if (out.Get() < 0) RaiseWriteErrno(path, errno);
    // The first failure's reason is the one reported (a full disk, a read-only mount).
    int err = 0;
    auto ok = [&err](bool good) {
        if (!good && err == 0) err = errno != 0 ? errno : EIO;
        return good;
    };
    // The new file keeps the old one's permissions, group and, where allowed, its owner
    // (so that a copy run by another user does not take a user's settings file over).
    replaced.Exists = true;
    replaced.Mode = held.st_mode & 07777;
    replaced.Owner = held.st_uid;
    replaced.Group = held.st_gid;
    ok(KeepAttributes(out.Get(), replaced));
    if (err == 0) ok(WriteFd(out.Get(), output)) && ok(::fsync(out.Get()) == 0);
    ok(::close(out.Release()) == 0);
    if (err == 0) ok(::rename(temp.c_str(), target.c_str()) == 0);
    if (err != 0) {
        ::unlink(temp.c_str());
        RaiseWriteErrno(path, err);
    }
    // Make the rename itself durable; a failure here leaves a complete file either way.
    FileDescriptor dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.Get() >= 0) ::fsync(dirFd.Get());
}

// Raises the write error for what cannot be stored in a profile file: a line break
// anywhere, or a key name that would not read back as that key.
void CheckWritable(const std::string& path, std::string_view section, std::string_view key,
                   std::string_view value) {
    auto hasLineBreak = [](std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; };
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value)) {
        RaiseWriteError(path, "a line break cannot be stored");
    }
    key = TrimBlanks(key);
    if (key.find('=') != std::string_view::npos ||
        (!key.empty() && std::string_view(";#[").find(key[0]) != std::string_view::npos)) {
        RaiseWriteError(path, "invalid key name '" + std::string(key) + "'");
    }
}

std::string StoredValue(std::string_view value) {
    return NeedsQuotes(value) ? "\"" + std::string(value) + "\"" : std::string(value);
}

// A new key goes after the last entry of the first section of that name, or right after
// its header when it has none; a new section goes at the end of the file.
void InsertEntry(std::vector<std::string>& lines, std::string_view section, const std::string& entry) {
    std::size_t insertAt = std::string::npos;
    bool inSection = false, seen = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ParsedLine p = ParseLine(lines[i], i == 0);
        if (p.Kind == LineKind::Section) {
            if (seen) break;
            inSection = SameText(p.Name, section);
            if (inSection) {
                seen = true;
                insertAt = i + 1;
            }
        } else if (p.Kind == LineKind::Entry && inSection) {
            insertAt = i + 1;
        }
    }
    if (insertAt != std::string::npos) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), entry);
        return;
    }
    if (!lines.empty() && !TrimBlanks(lines.back()).empty()) lines.emplace_back();
    lines.push_back("[" + std::string(section) + "]");
    lines.push_back(entry);
}

// Removes the first section of that name when nothing but blank lines is left in it,
// with the blank line that set it apart at the end of the file.
void RemoveEmptySection(std::vector<std::string>& lines, std::string_view section) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ParsedLine p = ParseLine(lines[i], i == 0);
        if (p.Kind != LineKind::Section || !SameText(p.Name, section)) continue;
        std::size_t end = i + 1;
        while (end < lines.size() && TrimBlanks(lines[end]).empty()) ++end;
        if (end < lines.size() && ParseLine(lines[end], false).Kind != LineKind::Section) return;
        std::size_t begin = i;
        if (end == lines.size())
            while (begin > 0 && TrimBlanks(lines[begin - 1]).empty()) --begin;
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(begin),
                    lines.begin() + static_cast<std::ptrdiff_t>(end));
        return;
    }
}

}  // namespace

std::string ReadProfileText(const std::string& path) {
    std::string content;
    if (path.empty()) return content;
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0 || !ReadFd(fd.Get(), content, path)) content.clear();
    return content;
}

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue, std::size_t maxLength) const {
    const std::string content = ReadProfileText(fileName_);
    const auto lines = SplitLines(content);
    section = TrimBlanks(section);
    key = TrimBlanks(key);
    std::string result(defaultValue);
    ForEachEntry(lines, section, [&](std::size_t, const ParsedLine& p) {
        if (!SameText(p.Name, key)) return true;
        result.assign(Unquote(p.Value).substr(0, maxLength));
        return false;
    });
    return result;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    section = TrimBlanks(section);
    key = TrimBlanks(key);
    CheckWritable(fileName_, section, key, value);
    const std::string stored = StoredValue(value);
    const std::string entry = std::string(key) + "=" + stored;

    UpdateFile(fileName_, true, [&](std::vector<std::string>& lines) {
        bool replaced = false;
        ForEachEntry(lines, section, [&](std::size_t i, const ParsedLine& p) {
            if (!SameText(p.Name, key)) return true;
            // The key keeps the spelling it has in the file.
            lines[i] = std::string(p.Name) + "=" + stored;
            replaced = true;
            return false;
        });
        if (!replaced) InsertEntry(lines, section, entry);
        return true;
    });
}

std::int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key,
                                   std::int32_t defaultValue) const {
    // TryStrToInt takes "0x" as a prefix itself, which covers rewriting it as "$".
    return IntDefault(ReadString(section, key, ""), defaultValue);
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
    WriteString(section, key, IntText(value));
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void TIniFile::DeleteKey(std::string_view section, std::string_view key) {
    section = TrimBlanks(section);
    key = TrimBlanks(key);
    try {
        UpdateFile(fileName_, false, [&](std::vector<std::string>& lines) {
            std::vector<std::size_t> found;
            ForEachEntry(lines, section, [&](std::size_t i, const ParsedLine& p) {
                if (SameText(p.Name, key)) found.push_back(i);
                return true;
            });
            for (auto it = found.rbegin(); it != found.rend(); ++it) {
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*it));
            }
            return !found.empty();
        });
    } catch (const EFileError&) {
        // Removing a key never reports a failure; the file stays as it was.
    }
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const {
    const std::string content = ReadProfileText(fileName_);
    const auto lines = SplitLines(content);
    std::vector<std::string> keys;
    std::unordered_set<std::string> seen;  // upper-cased: each name once, in linear time
    ForEachEntry(lines, TrimBlanks(section), [&](std::size_t, const ParsedLine& p) {
        if (seen.insert(UpperText(p.Name)).second) keys.emplace_back(p.Name);
        return true;
    });
    return keys;
}

std::vector<std::string> TIniFile::ReadSections() const {
    const std::string content = ReadProfileText(fileName_);
    const auto lines = SplitLines(content);
    std::vector<std::string> sections;
    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ParsedLine p = ParseLine(lines[i], i == 0);
        if (p.Kind == LineKind::Section && seen.insert(UpperText(p.Name)).second)
            sections.emplace_back(p.Name);
    }
    return sections;
}

std::vector<std::optional<std::string>> TIniFile::UpdateKeys(std::string_view section,
                                                             const std::vector<TKeyChange>& changes) {
    section = TrimBlanks(section);
    std::vector<std::string> entries(changes.size());
    for (std::size_t c = 0; c < changes.size(); ++c) {
        const auto& [key, value] = changes[c];
        CheckWritable(fileName_, section, key, value ? *value : std::string_view());
        if (value) entries[c] = std::string(TrimBlanks(key)) + "=" + StoredValue(*value);
    }
    std::vector<std::optional<std::string>> old(changes.size());
    UpdateFile(fileName_, true, [&](std::vector<std::string>& lines) {
        for (std::size_t c = 0; c < changes.size(); ++c) {
            const std::string_view key = TrimBlanks(changes[c].first);
            std::vector<std::size_t> found;
            ForEachEntry(lines, section, [&](std::size_t i, const ParsedLine& p) {
                if (!SameText(p.Name, key)) return true;
                if (found.empty()) old[c] = std::string(Unquote(p.Value));
                found.push_back(i);
                return true;
            });
            // Every copy goes; a new value takes the place of the first.
            for (auto it = found.rbegin(); it != found.rend(); ++it) {
                if (changes[c].second && std::next(it) == found.rend())
                    lines[*it] = entries[c];
                else
                    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*it));
            }
            if (changes[c].second && found.empty()) InsertEntry(lines, section, entries[c]);
        }
        RemoveEmptySection(lines, section);
        return true;
    });
    return old;
}

bool TIniFile::SectionExists(std::string_view section) const {
    const std::string content = ReadProfileText(fileName_);
    const auto lines = SplitLines(content);
    section = TrimBlanks(section);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ParsedLine p = ParseLine(lines[i], i == 0);
        if (p.Kind == LineKind::Section && SameText(p.Name, section)) return true;
    }
    return false;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
    const std::string content = ReadProfileText(fileName_);
    const auto lines = SplitLines(content);
    key = TrimBlanks(key);
    bool found = false;
    ForEachEntry(lines, TrimBlanks(section), [&](std::size_t, const ParsedLine& p) {
        found = SameText(p.Name, key);
        return !found;
    });
    return found;
}

void UpdateTextFile(const std::string& path,
                    const std::function<bool(std::vector<std::string>& lines)>& edit) {
    UpdateFile(path, true, edit, true);
}

void TProfileFile::DeleteKey(std::string_view section, std::string_view key) {
    TIniFile::DeleteKey(section, key);
}
