#include "TdfFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "DbError.h"
#include "EnumNames.h"
#include "StrUtils.h"
#include "Table.h"
#include "TdfCodecs.h"

namespace {

// Lines are gathered in memory and written in large pieces: few system calls, no
// flush per line.
constexpr std::size_t WriteChunk = 1 << 20;
// Progress is reported every this many records (a power of two).
constexpr std::int64_t ProgressEvery = 4096;

std::string SystemError(int err) { return std::strerror(err); }

// The data file under construction: an unnamed temporary file in the final file's
// folder, linked in place by Commit, so that nothing is left behind when the export
// fails or the process dies. Where the file system has no unnamed files, a named
// temporary file beside the final one stands in, and those that a dead export left
// are removed first.
class TPendingFile {
public:
    // The most a temporary name adds to the final one.
    static constexpr std::size_t SuffixRoom = 32;

    explicit TPendingFile(std::string finalPath) : finalPath_(std::move(finalPath)) {
        std::size_t slash = finalPath_.rfind('/');
        dir_ = slash == std::string::npos ? "." : finalPath_.substr(0, slash == 0 ? 1 : slash);
        tempPrefix_ = finalPath_ + ".tmp";
        fd_ = ::open(dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            anonymous_ = true;
            return;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) Fail(errno);
        RemoveStale();
        OpenNamed(O_CREAT | O_EXCL);
    }
    ~TPendingFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_ && !tempPath_.empty()) ::unlink(tempPath_.c_str());
    }
    TPendingFile(const TPendingFile&) = delete;
    TPendingFile& operator=(const TPendingFile&) = delete;

    void Write(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                Fail(errno);
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // Gives the file its final name, replacing an older file of that name.
    void Commit() {
        if (anonymous_) {
            // An unnamed file gets a name of its own first: linking cannot replace a file.
            const std::string self = "/proc/self/fd/" + std::to_string(fd_);
            for (int attempt = 0; tempPath_.empty(); ++attempt) {
                std::string name = TempName(attempt);
                if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                    tempPath_ = name;
                else if (errno != EEXIST || attempt >= 100)
                    Fail(errno);
            }
        }
        // A delayed write error (a full disk on a network file system) shows at close.
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) Fail(errno);
        if (::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) Fail(errno);
        committed_ = true;
    }

private:
    [[noreturn]] void Fail(int err) {
        throw EFileError("Unable to write to " + finalPath_ + ": " + SystemError(err));
    }
    std::string TempName(int attempt) const {
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        return tempPrefix_ + std::to_string(::getpid()) + "-" + std::to_string(stamp + attempt);
    }
    void OpenNamed(int flags) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            tempPath_ = TempName(attempt);
            fd_ = ::open(tempPath_.c_str(), O_WRONLY | O_CLOEXEC | flags, 0666);
            if (fd_ >= 0) return;
            if (errno != EEXIST) break;
        }
        int err = errno;
        tempPath_.clear();
        Fail(err);
    }
    // Named temporary files of this data file whose export is no longer running.
    void RemoveStale() const {
        std::error_code ec;
        const std::string base = tempPrefix_.substr(tempPrefix_.rfind('/') + 1);
        for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(base, 0) != 0) continue;
            long pid = std::strtol(name.c_str() + base.size(), nullptr, 10);
            if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                std::filesystem::remove(entry.path(), ec);
        }
    }

    std::string finalPath_, dir_, tempPrefix_, tempPath_;
    int fd_ = -1;
    bool anonymous_ = false;
    bool committed_ = false;
};

class TInputFile {
public:
    explicit TInputFile(const std::string& path) : path_(path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            if (errno == ENOENT) throw EFileError("File not found: " + path);
            throw EFileError("Unable to read " + path + ": " + SystemError(errno));
        }
        struct stat st {};
        if (::fstat(fd_, &st) == 0) size_ = static_cast<std::uint64_t>(st.st_size);
    }
    ~TInputFile() { ::close(fd_); }
    TInputFile(const TInputFile&) = delete;
    TInputFile& operator=(const TInputFile&) = delete;

    std::size_t Read(char* buf, std::size_t size) {
        for (;;) {
            ssize_t n = ::read(fd_, buf, size);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) throw EFileError("Unable to read " + path_ + ": " + SystemError(errno));
        }
    }
    std::uint64_t Size() const { return size_; }
    // The line end of the file, looked for from its start without moving the reading
    // position; a source that cannot be read so (a pipe) is taken as written, with CR.
    TTdfLineEnd LineEnd() const {
        std::uint64_t at = 0;
        bool readable = true;
        TTdfLineEnd end = DetectTdfLineEnd([&](char* buf, std::size_t size) -> std::size_t {
            ssize_t n;
            do n = ::pread(fd_, buf, size, static_cast<off_t>(at));
            while (n < 0 && errno == EINTR);
            if (n < 0) {
                readable = false;
                return 0;
            }
            at += static_cast<std::uint64_t>(n);
            return static_cast<std::size_t>(n);
        });
        return readable ? end : TTdfLineEnd::CR;
    }

private:
    std::string path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// The data file of a table; a table name that would reach into another folder (or cut
// the path short) names no data file.
std::string CheckedDataFileName(const std::string& header, const std::string& tableName) {
    if (tableName.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
        throw EFileError("The table name " + tableName +
                         " cannot name a data file: it holds \"/\" or a null byte");
    return DataFileName(header, tableName);
}

std::string Summary(const TTdfImportResult& r) {
    std::string s = std::to_string(r.Appended) + " records appended, " + std::to_string(r.RejectedCount) +
                    " lines rejected";
    if (r.Skipped > 0) s += ", " + std::to_string(r.Skipped) + " records skipped by the database";
    return s;
}

}  // namespace

TTdfFile::TTdfFile(std::string fileName) : TProfileFile(std::move(fileName)) {}

std::string TTdfFile::ListFieldNames() {
    NoOfFields = 0;
    std::string result;
    for (int i = 0; i < Table->FieldCount(); ++i) {
        TField& f = Table->Fields(i);
        if (f.FieldKind() != fkData) continue;
        result += f.FieldName();
        result += '|';
        ++NoOfFields;
    }
    return result;
}

std::string TTdfFile::ListFieldTypes() {
    TEnumNameList names(TypeInfoOfFieldType());
    NoOfFields = 0;
    std::string result;
    for (int i = 0; i < Table->FieldCount(); ++i) {
        TField& f = Table->Fields(i);
        if (f.FieldKind() != fkData) continue;
        names.Value = f.DataType();
        result += names.Name();
        result += '|';
        ++NoOfFields;
    }
    return result;
}

namespace {

// The values of the table's current record, read the way a TRecordReader reads a record's.
struct TCurrentRecord {
    TTable& table;
    bool Text(int i, std::string_view& text) {
        const TField& f = table.Fields(i);
        text = f.AsString();
        return !f.IsNull();
    }
    double AsFloat(int i) { return table.Fields(i).AsFloat(); }
};

// A value that the file cannot hold, so that its record is left out.
struct TUnwritable {
    int field = -1;  // the table's field index, -1: none
    std::string value;
};

// Appends the escaped line of a record, without line end. Returns the index among the
// data fields of the first value that will not read back as written, -1 when none; the
// number of such values is added to ambiguous. A value that an import could not read
// at all (a date past the years 1 to 9999, a number beyond a double) stops the line
// there and is put in bad; the caller drops what was appended.
template <class Values>
int AppendLine(std::string& out, const std::vector<TTdfFile::TLineField>& fields, Values& values,
               TTable& table, std::int64_t& ambiguous, TUnwritable& bad) {
    int first = -1;
    std::string_view text;
    const auto unwritable = [&](int index) {
        bad.field = index;
        values.Text(index, text);
        bad.value = text;
    };
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto [index, type] = fields[i];
        switch (type) {
            case ftDateTime:  // digits and "." only: nothing to escape
                try {
                    AppendDateTimeTdfText(out, values.AsFloat(index));
                } catch (const EConvertError&) {
                    return unwritable(index), first;
                } catch (const EDatabaseError&) {
                    return unwritable(index), first;
                }
                break;
            case ftGraphic:
                values.Text(index, text);
                AppendGraphicTdfText(out, text);
                break;
            default:
                values.Text(index, text);
                if (!text.empty() && !table.Fields(index).AcceptsText(text)) return unwritable(index), first;
                if (AppendEscapedValue(out, text) && ambiguous++ == 0) first = static_cast<int>(i);
        }
        out += '|';
    }
    return first;
}

}  // namespace

std::vector<TTdfFile::TLineField> TTdfFile::LineFields() const {
    std::vector<TLineField> fields;
    for (int i = 0; i < Table->FieldCount(); ++i) {
        const TField& f = Table->Fields(i);
        if (f.FieldKind() == fkData) fields.push_back({i, f.DataType()});
    }
    return fields;
}

std::string TTdfFile::BuildRecordLine() {
    std::string line;
    TCurrentRecord record{*Table};
    std::int64_t ambiguous = 0;
    TUnwritable bad;
    AppendLine(line, LineFields(), record, *Table, ambiguous, bad);
    if (bad.field >= 0)
        throw EConvertError("The value " + QuotedValue(bad.value) + " of field " +
                            Table->Fields(bad.field).FieldName() + " cannot be written to the file");
    return line;
}

namespace {

// What of a header section will not read back, one warning each.
void WarnOfHeader(const std::string& tableName, TTable& table, const std::string& names,
                  const std::string& types, std::vector<std::string>& warnings) {
    for (int i = 0; i < table.FieldCount(); ++i) {
        TField& f = table.Fields(i);
        if (f.FieldKind() == fkData && f.FieldName().find('|') != std::string::npos)
            warnings.push_back("the field name " + QuotedValue(f.FieldName()) +
                               " contains \"|\", which separates the header's names; an import of "
                               "this file will refuse it");
    }
    for (int i = 0; i < table.FieldCount(); ++i) {
        for (int j = i + 1; j < table.FieldCount(); ++j) {
            const std::string& a = table.Fields(i).FieldName();
            const std::string& b = table.Fields(j).FieldName();
            if (a != b && SameText(a, b))
                warnings.push_back("the fields " + QuotedValue(a) + " and " + QuotedValue(b) +
                                   " differ only in letter case; readers that compare names without case "
                                   "may mix them up");
        }
    }
    const std::size_t longest = std::max(names.size(), types.size());
    if (longest > MaxProfileValueLength)
        warnings.push_back("the field list of " + tableName + " is " + std::to_string(longest) +
                           " characters long, longer than the " + std::to_string(MaxProfileValueLength) +
                           " that other readers of profile files may cut it to");
}

// A field of the file that names a field of the table but has another type is not
// imported: say so, with both types, so that the user sees why its values are missing.
void WarnOfOtherTypes(TTable& table, std::string_view names, std::string_view types,
                      std::vector<std::string>& warnings) {
    const std::vector<std::string_view> nameItems = SplitHeaderList(names);
    const std::vector<std::string_view> typeItems = SplitHeaderList(types);
    for (std::size_t p = 0; p < nameItems.size(); ++p) {
        const std::string_view type = p < typeItems.size() ? typeItems[p] : std::string_view();
        bool sameType = false;
        const TField* other = nullptr;
        for (int i = 0; i < table.FieldCount() && !sameType; ++i) {
            const TField& f = table.Fields(i);
            if (f.FieldKind() != fkData || !SameText(f.FieldName(), nameItems[p])) continue;
            if (SameText(FieldTypeName(f.DataType()), type))
                sameType = true;
            else if (!other)
                other = &f;
        }
        if (!sameType && other)
            warnings.push_back("the field " + QuotedValue(std::string(nameItems[p])) + " of the file (" +
                               std::string(type) + ") is not imported: the table's field " +
                               other->FieldName() + " is " + FieldTypeName(other->DataType()));
    }
}

}  // namespace

void TTdfFile::CheckExportTarget(const std::string& tableName) const {
    const std::string& header = FileName();
    const std::size_t slash = header.rfind('/');
    if (header.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, ".TDF") == 0)
        throw EFileError("Cannot export to " + header + ": the file name is empty");
    // Section names are read without blanks at either end, so such a name's section would
    // be its trimmed twin's.
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    if (!tableName.empty() && (blank(tableName.front()) || blank(tableName.back()))) {
        std::string_view trimmed = tableName;
        while (!trimmed.empty() && blank(trimmed.front())) trimmed.remove_prefix(1);
        while (!trimmed.empty() && blank(trimmed.back())) trimmed.remove_suffix(1);
        const std::string twin(trimmed);
        throw EFileError("The table name " + QuotedValue(tableName) +
                         " begins or ends with a blank, which a header section name cannot keep: it would "
                         "share the section [" +
                         twin + "] with the table " + twin);
    }
    // A section that a header read finds for this table but that is spelt otherwise
    // belongs to another table (PostgreSQL tells "T" from "t"; a data file name does too).
    for (const std::string& section : ReadSections()) {
        if (SameText(section, tableName) && section != tableName)
            throw EFileError("The header " + header + " holds the section [" + section +
                             "], whose name differs from " + tableName +
                             " only in letter case; export it to another header file");
    }
}

namespace {

// Names a record left out of an export: its number, key and the value that cannot be
// written. The first few are kept; all are counted.
template <class Values>
void NoteLeftOut(std::int64_t record, Values& values, const std::vector<TTdfFile::TLineField>& fields,
                 TTable& table, const TUnwritable& bad, TTdfExportResult& result) {
    if (result.LeftOutCount++ >= static_cast<std::int64_t>(TTdfExportResult::MaxListedLeftOut)) return;
    std::string key;
    std::string_view text;
    for (const auto& f : fields) {
        if (!table.Fields(f.Index).InKey()) continue;
        values.Text(f.Index, text);
        key += (key.empty() ? "" : ", ") + table.Fields(f.Index).FieldName() + " " + QuotedValue(text);
    }
    result.LeftOut.push_back("record " + std::to_string(record) + (key.empty() ? "" : " (" + key + ")") +
                             ", field " + table.Fields(bad.field).FieldName() + ": " + QuotedValue(bad.value));
}

}  // namespace

TTdfExportResult TTdfFile::ExportTable(const std::string& tableName, TTable& table) {
    if (!table.Active()) throw EDatabaseError("No table is open");
    Table = &table;
    TTdfExportResult result;
    std::string names = ListFieldNames();
    std::string types = ListFieldTypes();

    const std::string dataPath = CheckedDataFileName(FileName(), tableName);
    // The data file is first written under its name and a temporary suffix: a name too
    // long for that fails here, before the header is touched.
    if (dataPath.size() - dataPath.rfind('/') - 1 + TPendingFile::SuffixRoom > NAME_MAX)
        throw EFileError("Unable to write to " + dataPath + ": " + SystemError(ENAMETOOLONG));
    CheckExportTarget(tableName);
    TPendingFile data(dataPath);
    TTable::RowCountInfo known = table.KnownRowCount();
    TTdfProgress progress;
    progress.Total = known.Exact ? known.Rows : -1;

    // The records stream from the engine to the file: each value's text goes from the
    // engine's row into the line buffer, and no record is kept.
    const std::vector<TLineField> fields = LineFields();
    const std::unique_ptr<TRecordReader> reader = table.ReadRecords();
    std::string buffer;
    buffer.reserve(WriteChunk + (64 << 10));
    std::int64_t records = 0;
    auto cancelled = [&] {
        progress.Records = records;
        if (!progress_ || progress_(progress)) return false;
        result.Records = records - result.LeftOutCount;
        result.Cancelled = true;
        return true;  // the pending file goes; nothing else was touched
    };
    TUnwritable bad;
    while (reader->Next()) {
        ++records;
        const std::size_t lineStart = buffer.size();
        const int ambiguous = AppendLine(buffer, fields, *reader, table, result.AmbiguousValues, bad);
        if (bad.field >= 0) {
            buffer.resize(lineStart);
            NoteLeftOut(records, *reader, fields, table, bad, result);
            bad.field = -1;
            continue;
        }
        if (ambiguous >= 0)
            firstAmbiguous_ = "record " + std::to_string(records) + ", field " +
                              table.Fields(fields[static_cast<std::size_t>(ambiguous)].Index).FieldName();
        buffer += "\r\n";
        if (buffer.size() >= WriteChunk) {
            data.Write(buffer);
            buffer.clear();
        }
        if (records % ProgressEvery == 0 && cancelled()) return result;
    }
    // The last report before any file changes: a cancel up to here changes none.
    if (cancelled()) return result;
    data.Write(buffer);

    // The header goes after the data is complete, in one update, and the new data file
    // replaces the old one only once the header is written; should that fail, the
    // section is put back as it was.
    const std::vector<TKeyChange> section = {{"FieldNames", names},
                                             {"FieldTypes", types},
                                             {"NoOfFields", IntText(NoOfFields)},
                                             {"NoOfRecords", std::nullopt}};
    const auto old = UpdateKeys(tableName, section);
    try {
        data.Commit();
    } catch (const EFileError& e) {
        std::vector<TKeyChange> back;
        for (std::size_t i = 0; i < section.size(); ++i) back.emplace_back(section[i].first, old[i]);
        try {
            UpdateKeys(tableName, back);
        } catch (const EFileError& restore) {
            throw EFileError(std::string(e.what()) +
                             "; the header section could not be put back: " + restore.what());
        }
        throw;
    }

    result.Records = records - result.LeftOutCount;
    if (result.AmbiguousValues > 0)
        result.Warnings.push_back(std::to_string(result.AmbiguousValues) +
                                  " value(s) contain \"|\" or a \"#$\" escape and will not read back as "
                                  "written; the first is in " +
                                  firstAmbiguous_);
    if (result.LeftOutCount > 0)
        result.Warnings.push_back(std::to_string(result.LeftOutCount) +
                                  " record(s) left out: a value of theirs cannot be written so that it "
                                  "reads back; the first is " +
                                  result.LeftOut.front());
    WarnOfHeader(tableName, table, names, types, result.Warnings);
    return result;
}

void TTdfFile::MatchField(std::string_view name, std::string_view typeName, FieldMapEntry& entry) const {
    std::string upperName = UpperText(name);
    std::string upperType = UpperText(typeName);
    entry = FieldMapEntry();
    TEnumNameList names(TypeInfoOfFieldType());
    // The field spelt exactly so first, so that of "A" and "a" each gets its own value;
    // then one spelt in other letter case.
    for (const bool exact : {true, false}) {
        for (int i = 0; i < Table->FieldCount(); ++i) {
            TField& f = Table->Fields(i);
            if (f.FieldKind() != fkData) continue;
            names.Value = f.DataType();
            const bool sameName = exact ? f.FieldName() == name : UpperText(f.FieldName()) == upperName;
            if (sameName && UpperText(names.Name()) == upperType) {
                entry.FieldIndex = i;
                entry.FieldName = f.FieldName().substr(0, 63);
                entry.DataType = f.DataType();
                return;
            }
        }
    }
}

void TTdfFile::BuildFieldMap(std::string names, std::string types) {
    const std::vector<std::string_view> nameItems = SplitHeaderList(names);
    const std::vector<std::string_view> typeItems = SplitHeaderList(types);
    // A header may claim any count; positions past its lists match nothing, so the map
    // need not follow a count far beyond them.
    std::size_t count = static_cast<std::size_t>(std::max(NoOfFields, 0));
    count = std::min(count, nameItems.size() + 1024);
    fieldMap_.assign(count, FieldMapEntry());
    for (std::size_t p = 0; p < count; ++p) {
        MatchField(p < nameItems.size() ? nameItems[p] : std::string_view(),
                   p < typeItems.size() ? typeItems[p] : std::string_view(), fieldMap_[p]);
        fieldMap_[p].Position = static_cast<std::int32_t>(p);
    }
}

// What one import keeps between lines.
struct TTdfFile::ImportState {
    static constexpr std::size_t MaxMessage = 300;

    std::vector<std::string_view> values;
    std::string lineText;                                   // the line number as text
    std::vector<std::pair<int, TFieldType>> initialFields;  // fields given initial values
    std::multimap<std::int64_t, std::string> rejects;       // the first lines rejected
    std::int64_t rejectedCount = 0;
    std::int64_t skipped = 0;  // by the database, no line named
    std::int64_t posted = 0;
    std::int64_t refusedAtPost = 0;  // posted records the database refused later

    void Reject(std::int64_t line, const std::string& message) {
        ++rejectedCount;
        // A database's message may quote a whole value: keep it short and on one line.
        rejects.emplace(line, "line " + std::to_string(line) + ": " + ShortText(message, MaxMessage));
        if (rejects.size() > TTdfImportResult::MaxListedRejects) rejects.erase(std::prev(rejects.end()));
    }
    // Records posted earlier that a failed batch write did not store (-1: none of them).
    void LoseBatch(std::int64_t lost) {
        if (lost < 0) {
            posted = refusedAtPost = skipped = 0;
        } else {
            posted -= lost;
        }
    }
    void Fill(TTdfImportResult& result) const {
        result.Appended = posted - refusedAtPost;
        result.RejectedCount = rejectedCount;
        result.Skipped = skipped;
        result.Rejected.clear();
        for (const auto& r : rejects) result.Rejected.push_back(r.second);
        result.Summary = Summary(result);
    }
};

void TTdfFile::ReadHeader(const std::string& tableName, std::string& names, std::string& types) {
    const std::string where = "The section [" + tableName + "] of the header " + FileName();
    if (!SectionExists(tableName)) {
        if (::access(FileName().c_str(), F_OK) != 0) throw EFileError("File not found: " + FileName());
        throw EConvertError("The header " + FileName() + " has no section for the table " + tableName);
    }
    // The lists whole, however long: a wide table's are longer than a profile read gives.
    names = ReadString(tableName, "FieldNames", "", std::string::npos);
    types = ReadString(tableName, "FieldTypes", "", std::string::npos);
    const std::string count = ReadString(tableName, "NoOfFields", "");
    if (!TryStrToInt(count, NoOfFields) || NoOfFields < 0)
        throw EConvertError(where + " has no valid NoOfFields: " + QuotedValue(count));
    // Lists that do not agree with the count would pair values with the wrong fields.
    std::string mismatch = CheckHeaderLists(names, types, NoOfFields);
    if (!mismatch.empty()) throw EConvertError(where + " does not agree with itself: " + mismatch);
}

TTdfImportResult TTdfFile::ImportTable(const std::string& tableName, TTable& table) {
    Table = &table;
    if (!table.Active()) table.Open();
    if (table.State() == dsInsert || table.State() == dsEdit) table.Cancel();
    lineNumber_ = 0;
    fieldMap_.clear();
    NoOfFields = 0;

    TTdfImportResult result;
    std::string names, types;
    ReadHeader(tableName, names, types);
    WarnOfOtherTypes(*Table, names, types, result.Warnings);
    BuildFieldMap(std::move(names), std::move(types));
    for (const FieldMapEntry& e : fieldMap_) result.MatchedFields += e.FieldIndex != -1;
    if (result.MatchedFields == 0) {
        result.Summary =
            "No field of the file matches a field of the table " + tableName + "; no records were appended";
        return result;
    }
    ReadDataFile(tableName, result);
    return result;
}

void TTdfFile::ReadDataFile(const std::string& tableName, TTdfImportResult& result) {
    TInputFile file(CheckedDataFileName(FileName(), tableName));
    TTdfLineReader reader([&file](char* buf, std::size_t size) { return file.Read(buf, size); }, 1 << 20,
                          file.LineEnd());

    ImportState state;
    for (int i = 0; i < Table->FieldCount(); ++i) {
        TFieldType t = Table->Fields(i).DataType();
        // A field the file supplies gets its value from every line (an empty one too),
        // so its initial value would only be overwritten.
        const bool supplied = std::any_of(fieldMap_.begin(), fieldMap_.end(),
                                          [i](const FieldMapEntry& e) { return e.FieldIndex == i; });
        if ((t == ftString || t == ftMemo || t == ftBoolean) && !supplied)
            state.initialFields.emplace_back(i, t);
    }

    // Every path out of here ends the bulk append, so what was posted before an error
    // is written and the table is back in browse state.
    struct TBulk {
        TTable& table;
        bool open = true;
        ~TBulk() {
            if (!open) return;
            try {
                if (table.State() == dsInsert) table.Cancel();
                table.EndBulkAppend();
            } catch (...) {  // the error that got us here is the one to report
            }
        }
    } bulk{*Table};
    Table->BeginBulkAppend([&state](std::int64_t tag, const std::string& message) {
        ++state.refusedAtPost;
        if (tag < 0)
            ++state.skipped;
        else
            state.Reject(tag, message);
    });

    // Ends the bulk append, so that what was posted is stored; a batch it cannot write
    // takes its records out of the count, and its error ends the import.
    auto endBulk = [&] {
        bulk.open = false;
        try {
            Table->EndBulkAppend();
        } catch (const EBulkWriteError& e) {
            state.LoseBatch(e.Lost());
            state.Fill(result);
            throw EDatabaseError(std::string(e.what()) + "; " + result.Summary);
        }
    };
    // A value text the codecs cannot read ends the import after what came before it.
    auto endWithLineError = [&](const std::exception& e) {
        if (Table->State() == dsInsert) Table->Cancel();
        endBulk();
        state.Fill(result);
        throw ETdfImportError("line " + std::to_string(lineNumber_) + ": " + e.what(), result);
    };

    // Reads the next line; one too long to hold ends the import like a bad value.
    std::string line;
    auto nextLine = [&] {
        try {
            return reader.ReadLine(line);
        } catch (const EConvertError& e) {
            ++lineNumber_;
            endWithLineError(e);
            return false;  // not reached: endWithLineError throws
        }
    };

    TTdfProgress progress;
    progress.TotalBytes = file.Size();
    lineNumber_ = 0;
    auto cancelled = [&] {
        progress.Records = lineNumber_;
        progress.Bytes = reader.BytesRead();
        if (!progress_ || progress_(progress)) return false;
        // A cancel stores nothing, so that the import can simply be run again.
        bulk.open = false;
        Table->CancelBulkAppend();
        const std::int64_t matched = result.MatchedFields;
        result = TTdfImportResult();
        result.MatchedFields = matched;
        result.Cancelled = true;
        result.Summary =
            "Import cancelled at line " + std::to_string(lineNumber_) + "; no records were appended";
        return true;
    };
    while (nextLine()) {
        ++lineNumber_;
        // A byte-order mark that an editor put before the first line is no data.
        if (lineNumber_ == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        UnescapeInPlace(line);
        try {
            StoreRecordLine(line, state);
        } catch (const EConvertError& e) {
            endWithLineError(e);
        } catch (const ERangeError& e) {
            endWithLineError(e);
        } catch (const EBulkWriteError& e) {
            if (Table->State() == dsInsert) Table->Cancel();
            state.LoseBatch(e.Lost());
            endBulk();
            state.Fill(result);
            throw EDatabaseError(std::string(e.what()) + "; " + result.Summary);
        }
        if (lineNumber_ % ProgressEvery == 0 && cancelled()) return;
    }
    // The last report comes before the commit: a cancel up to here stores nothing.
    if (cancelled()) return;
    endBulk();
    state.Fill(result);
}

void TTdfFile::StoreRecordLine(std::string_view line, ImportState& state) {
    // A failing Append is no fault of this line (a read-only table, a lost connection):
    // it ends the import.
    Table->Append();
    Table->SetRecordTag(lineNumber_);
    try {
        state.lineText = std::to_string(lineNumber_);
        for (auto [index, type] : state.initialFields) {
            TField& f = Table->Fields(index);
            if (type == ftBoolean)
                f.SetAsBoolean(false);
            else
                f.SetAsString(state.lineText);
        }
        SplitLineValues(line, static_cast<int>(fieldMap_.size()), state.values);
        std::string bytes;
        for (std::size_t p = 0; p < fieldMap_.size(); ++p) {
            const FieldMapEntry& entry = fieldMap_[p];
            if (entry.FieldIndex == -1) continue;
            TField& f = Table->Fields(entry.FieldIndex);
            std::string_view value = state.values[p];
            switch (entry.DataType) {
                case ftDateTime:
                    f.SetAsDateTime(TdfTextToDateTime(value));
                    break;
                case ftGraphic: {
                    std::int32_t length;
                    TdfTextToGraphic(value, length, bytes);
                    f.SetAsString(bytes);
                    break;
                }
                case ftString:
                case ftMemo:
                case ftFixedChar:
                case ftWideString:
                    // A column that holds no null held the empty text.
                    if (value.empty() && f.Required())
                        f.SetEmptyText();
                    else
                        f.SetAsString(value);
                    break;
                default:
                    f.SetAsString(value);
            }
        }
        Table->Post();
        ++state.posted;
    } catch (const EBulkWriteError&) {
        throw;  // a batch was lost, not this line: the import ends
    } catch (const EDatabaseError& e) {
        // The line is refused whole: nothing of it stays.
        Table->Cancel();
        state.Reject(lineNumber_, e.what());
    }
}
