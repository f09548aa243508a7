#include "Transfer.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "DbError.h"
#include "EnumNames.h"
#include "FileTarget.h"
#include "StrUtils.h"
#include "Table.h"

namespace transfer {

std::string SystemError(int err) { return std::strerror(err); }

TPendingFile::TPendingFile(std::string finalPath) : shownPath_(std::move(finalPath)) {
    // Refuses a device, a FIFO or a read-only file; a link's target is what gets replaced.
    target_ = ReplaceTarget(shownPath_);
    finalPath_ = target_.Path;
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

TPendingFile::~TPendingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !tempPath_.empty()) ::unlink(tempPath_.c_str());
}

void TPendingFile::CheckNameRoom(const std::string& finalPath) {
    if (finalPath.size() - finalPath.rfind('/') - 1 + SuffixRoom > NAME_MAX)
        throw EFileError("Unable to write to " + finalPath + ": " + SystemError(ENAMETOOLONG));
}

void TPendingFile::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void TPendingFile::Commit() {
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
    if (!KeepAttributes(fd_, target_)) Fail(errno);
    // A delayed write error (a full disk on a network file system) shows at close.
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) Fail(errno);
    if (::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) Fail(errno);
    committed_ = true;
}

void TPendingFile::Fail(int err) {
    throw EFileError("Unable to write to " + shownPath_ + ": " + SystemError(err));
}

std::string TPendingFile::TempName(int attempt) const {
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    return tempPrefix_ + std::to_string(::getpid()) + "-" + std::to_string(stamp + attempt);
}

void TPendingFile::OpenNamed(int flags) {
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

// Named temporary files of this file whose export is no longer running.
void TPendingFile::RemoveStale() const {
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

TInputFile::TInputFile(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        if (errno == ENOENT) throw EFileError("File not found: " + path);
        throw EFileError("Unable to read " + path + ": " + SystemError(errno));
    }
    struct stat st {};
    if (::fstat(fd_, &st) == 0) size_ = static_cast<std::uint64_t>(st.st_size);
}

TInputFile::~TInputFile() { ::close(fd_); }

std::size_t TInputFile::Read(char* buf, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(fd_, buf, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) throw EFileError("Unable to read " + path_ + ": " + SystemError(errno));
    }
}

TTdfLineEnd TInputFile::LineEnd() const {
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

std::vector<TTdfFile::TLineField> DataFields(TTable& table) {
    std::vector<TTdfFile::TLineField> fields;
    for (int i = 0; i < table.FieldCount(); ++i) {
        const TField& f = table.Fields(i);
        if (f.FieldKind() == fkData) fields.push_back({i, f.DataType()});
    }
    return fields;
}

namespace {

// Names a record left out of an export: its number, key and the value that cannot be
// written. The first few are kept; all are counted.
void NoteLeftOut(std::int64_t record, TRecordReader& values, const std::vector<TTdfFile::TLineField>& fields,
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
                             ", field " + table.Fields(bad.field).FieldName() + ": " +
                             QuotedValue(bad.value));
}

}  // namespace

bool WriteRecords(TTable& table, const std::vector<TTdfFile::TLineField>& fields, TPendingFile& data,
                  const TTdfProgressHandler& progress, const TLineWriter& writeLine, std::string_view lineEnd,
                  TTdfExportResult& result) {
    TTable::RowCountInfo known = table.KnownRowCount();
    TTdfProgress report;
    report.Total = known.Exact ? known.Rows : -1;

    // The records stream from the engine to the file: each value's text goes from the
    // engine's row into the line buffer, and no record is kept.
    const std::unique_ptr<TRecordReader> reader = table.ReadRecords();
    std::string buffer;
    buffer.reserve(WriteChunk + (64 << 10));
    std::int64_t records = 0;
    auto cancelled = [&] {
        report.Records = records;
        if (!progress || progress(report)) return false;
        result.Records = records - result.LeftOutCount;
        result.Cancelled = true;
        return true;  // the pending file goes; nothing else was touched
    };
    TUnwritable bad;
    while (reader->Next()) {
        ++records;
        const std::size_t lineStart = buffer.size();
        writeLine(buffer, *reader, result.AmbiguousValues, bad);
        if (bad.field >= 0) {
            buffer.resize(lineStart);
            NoteLeftOut(records, *reader, fields, table, bad, result);
            bad.field = -1;
            continue;
        }
        buffer += lineEnd;
        if (buffer.size() >= WriteChunk) {
            data.Write(buffer);
            buffer.clear();
        }
        if (records % ProgressEvery == 0 && cancelled()) return false;
    }
    // The last report before any file changes: a cancel up to here changes none.
    if (cancelled()) return false;
    data.Write(buffer);
    result.Records = records - result.LeftOutCount;
    return true;
}

void WarnOfLeftOut(TTdfExportResult& result) {
    if (result.LeftOutCount > 0)
        result.Warnings.push_back(std::to_string(result.LeftOutCount) +
                                  " record(s) left out: a value of theirs cannot be written so that it "
                                  "reads back; the first is " +
                                  result.LeftOut.front());
}

void WarnOfCaseTwins(TTable& table, std::vector<std::string>& warnings) {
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
}

void MatchTableField(TTable& table, std::string_view name, const std::string_view* typeName,
                     FieldMapEntry& entry) {
    std::string upperName = UpperText(name);
    std::string upperType = typeName ? UpperText(*typeName) : std::string();
    entry = FieldMapEntry();
    TEnumNameList names(TypeInfoOfFieldType());
    // The field spelt exactly so first, so that of "A" and "a" each gets its own value;
    // then one spelt in other letter case.
    for (const bool exact : {true, false}) {
        for (int i = 0; i < table.FieldCount(); ++i) {
            TField& f = table.Fields(i);
            if (f.FieldKind() != fkData) continue;
            names.Value = f.DataType();
            const bool sameName = exact ? f.FieldName() == name : UpperText(f.FieldName()) == upperName;
            if (sameName && (!typeName || UpperText(names.Name()) == upperType)) {
                entry.FieldIndex = i;
                entry.FieldName = f.FieldName().substr(0, 63);
                entry.DataType = f.DataType();
                return;
            }
        }
    }
}

bool CountMatched(const std::vector<FieldMapEntry>& map, const std::string& tableName,
                  TTdfImportResult& result) {
    for (const FieldMapEntry& e : map) result.MatchedFields += e.FieldIndex != -1;
    if (result.MatchedFields > 0) return true;
    result.Summary =
        "No field of the file matches a field of the table " + tableName + "; no records were appended";
    return false;
}

namespace {

std::string Summary(const TTdfImportResult& r, const char* unit) {
    std::string s = std::to_string(r.Appended) + " records appended, " + std::to_string(r.RejectedCount) +
                    " " + unit + "s rejected";
    if (r.Skipped > 0) s += ", " + std::to_string(r.Skipped) + " records skipped by the database";
    return s;
}

}  // namespace

void TImportCounts::Reject(std::int64_t line, const std::string& message) {
    ++rejectedCount;
    // A database's message may quote a whole value: keep it short and on one line.
    rejects.emplace(line, unit + (" " + std::to_string(line)) + ": " + ShortText(message, MaxMessage));
    if (rejects.size() > TTdfImportResult::MaxListedRejects) rejects.erase(std::prev(rejects.end()));
}

void TImportCounts::LoseBatch(std::int64_t lost) {
    if (lost < 0) {
        posted = refusedAtPost = skipped = 0;
    } else {
        posted -= lost;
    }
}

void TImportCounts::Fill(TTdfImportResult& result) const {
    result.Appended = posted - refusedAtPost;
    result.RejectedCount = rejectedCount;
    result.Skipped = skipped;
    result.Rejected.clear();
    for (const auto& r : rejects) result.Rejected.push_back(r.second);
    result.Summary = Summary(result, unit);
}

namespace {

// One import's bulk append, from its start to its commit, cancel or error. Every path
// out ends the bulk append, so what was posted before an error is written and the
// table is back in browse state.
class TImportRun {
public:
    TImportRun(TTable& table, const std::vector<FieldMapEntry>& map, TRecordSource& source, TValueSetter set,
               TMissingFields missing, TTdfImportResult& result)
        : table_(table), map_(map), source_(source), set_(set), result_(result) {
        for (int i = 0; missing == TMissingFields::InitialValues && i < table.FieldCount(); ++i) {
            TFieldType t = table.Fields(i).DataType();
            // A field the file supplies gets its value from every line (an empty one too),
            // so its initial value would only be overwritten.
            const bool supplied = std::any_of(map.begin(), map.end(),
                                              [i](const FieldMapEntry& e) { return e.FieldIndex == i; });
            if ((t == ftString || t == ftMemo || t == ftBoolean) && !supplied)
                initialFields_.emplace_back(i, t);
        }
        WarnOfInitialValues();
        table.BeginBulkAppend([this](std::int64_t tag, const std::string& message) {
            ++counts_.refusedAtPost;
            if (tag < 0)
                ++counts_.skipped;
            else
                counts_.Reject(tag, message);
        });
    }
    ~TImportRun() {
        if (!open_) return;
        try {
            if (table_.State() == dsInsert) table_.Cancel();
            table_.EndBulkAppend();
        } catch (...) {  // the error that got us here is the one to report
        }
    }
    TImportRun(const TImportRun&) = delete;
    TImportRun& operator=(const TImportRun&) = delete;

    void Run(const TTdfProgressHandler& progress);

private:
    void WarnOfInitialValues();
    bool NextRecord();
    void StoreRecord();
    void SetValues();
    void EndBulk();
    [[noreturn]] void EndWithLineError(const std::exception& e);
    [[noreturn]] void EndWithLostBatch(const EBulkWriteError& e, bool bulkOpen);
    std::string KeptNote(std::int64_t stored, std::int64_t unsure) const;
    bool Cancelled(const TTdfProgressHandler& progress);

    TTable& table_;
    const std::vector<FieldMapEntry>& map_;
    TRecordSource& source_;
    TValueSetter set_;
    TTdfImportResult& result_;
    TImportCounts counts_;
    std::vector<std::pair<int, TFieldType>> initialFields_;  // fields given initial values
    std::vector<TFileValue> values_;
    std::string lineText_;  // the line number as text
    std::string scratch_;
    std::int64_t records_ = 0;
    bool open_ = true;
};

// Values nobody typed are never a surprise: "the fields note, memo and flag were not in
// the file: note and memo hold the line number, flag holds False".
void TImportRun::WarnOfInitialValues() {
    if (initialFields_.empty()) return;
    const auto list = [](const std::vector<std::string>& names) {
        std::string text;
        for (std::size_t i = 0; i < names.size(); ++i)
            text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
        return text;
    };
    std::vector<std::string> all, numbered, falses;
    for (auto [index, type] : initialFields_) {
        const std::string& name = table_.Fields(index).FieldName();
        all.push_back(name);
        (type == ftBoolean ? falses : numbered).push_back(name);
    }
    const auto holds = [&](const std::vector<std::string>& names, const char* value) {
        if (names.size() == all.size())
            return std::string(names.size() == 1 ? "it holds " : "they hold ") + value;
        return list(names) + (names.size() == 1 ? " holds " : " hold ") + value;
    };
    std::string text = (all.size() == 1 ? "the field " : "the fields ") + list(all) +
                       (all.size() == 1 ? " was" : " were") + " not in the file: ";
    if (!numbered.empty()) text += holds(numbered, "the line number");
    if (!falses.empty()) text += (numbered.empty() ? "" : ", ") + holds(falses, "False");
    result_.Warnings.push_back(text);
}

void TImportRun::Run(const TTdfProgressHandler& progress) {
    while (NextRecord()) {
        try {
            StoreRecord();
        } catch (const EConvertError& e) {
            EndWithLineError(e);
        } catch (const ERangeError& e) {
            EndWithLineError(e);
        } catch (const EBulkWriteError& e) {
            if (table_.State() == dsInsert) table_.Cancel();
            EndWithLostBatch(e, true);
        }
        if (records_ % ProgressEvery == 0 && Cancelled(progress)) return;
    }
    // The last report comes before the commit: a cancel up to here stores nothing.
    if (Cancelled(progress)) return;
    EndBulk();
    counts_.Fill(result_);
}

// Reads the next record; one too long to hold ends the import like a bad value.
bool TImportRun::NextRecord() {
    try {
        if (!source_.Next(values_)) return false;
    } catch (const EConvertError& e) {
        EndWithLineError(e);
    }
    ++records_;
    return true;
}

void TImportRun::StoreRecord() {
    const std::string refusal = source_.Refusal();
    if (!refusal.empty()) return counts_.Reject(source_.Line(), refusal);
    // A failing Append is no fault of this line (a read-only table, a lost connection):
    // it ends the import.
    table_.Append();
    table_.SetRecordTag(source_.Line());
    try {
        SetValues();
        table_.Post();
        ++counts_.posted;
    } catch (const EBulkWriteError&) {
        throw;  // a batch was lost, not this line: the import ends
    } catch (const EDatabaseError& e) {
        // The line is refused whole: nothing of it stays.
        table_.Cancel();
        counts_.Reject(source_.Line(), e.what());
    }
}

void TImportRun::SetValues() {
    lineText_ = std::to_string(source_.Line());
    for (auto [index, type] : initialFields_) {
        TField& f = table_.Fields(index);
        if (type == ftBoolean)
            f.SetAsBoolean(false);
        else
            f.SetAsString(lineText_);
    }
    for (std::size_t p = 0; p < map_.size(); ++p) {
        const FieldMapEntry& entry = map_[p];
        if (entry.FieldIndex != -1)
            set_(table_.Fields(entry.FieldIndex), entry.DataType, values_[p], scratch_);
    }
}

// Ends the bulk append, so that what was posted is stored; a batch it cannot write
// takes its records out of the count, and its error ends the import.
void TImportRun::EndBulk() {
    open_ = false;
    try {
        table_.EndBulkAppend();
    } catch (const EBulkWriteError& e) {
        EndWithLostBatch(e, false);
    }
}

// A batch write failed: its records are out of the count, and the import ends with
// what was stored before it.
void TImportRun::EndWithLostBatch(const EBulkWriteError& e, bool bulkOpen) {
    counts_.LoseBatch(e.Lost());
    if (bulkOpen) EndBulk();
    counts_.Fill(result_);
    const std::string message = std::string(e.what()) + "; " + result_.Summary;
    if (!table_.NoUndoEngine().empty()) {
        const std::string kept = KeptNote(result_.Appended, e.Unsure());
        throw EKeptRecords(message + "; " + kept, kept);
    }
    throw EDatabaseError(message);
}

// What a table that cannot undo its writes keeps of an import that stopped.
std::string TImportRun::KeptNote(std::int64_t stored, std::int64_t unsure) const {
    return std::to_string(stored) + " records were stored before the import stopped" +
           (unsure > 0 ? " (and perhaps up to " + std::to_string(unsure) + " more)" : "") + "; " +
           table_.NoUndoEngine() + " tables cannot undo them";
}

// A value text the format cannot read ends the import after what came before it.
void TImportRun::EndWithLineError(const std::exception& e) {
    if (table_.State() == dsInsert) table_.Cancel();
    EndBulk();
    counts_.Fill(result_);
    throw ETdfImportError("line " + std::to_string(source_.Line()) + ": " + e.what(), result_);
}

bool TImportRun::Cancelled(const TTdfProgressHandler& progress) {
    TTdfProgress report;
    report.Records = records_;
    report.Bytes = source_.BytesRead();
    report.TotalBytes = source_.TotalBytes();
    if (!progress || progress(report)) return false;
    // A cancel stores nothing, so that the import can simply be run again; but for what
    // a table that cannot undo its writes keeps, which is said.
    open_ = false;
    const std::int64_t kept = table_.CancelBulkAppend();
    const std::int64_t matched = result_.MatchedFields;
    result_ = TTdfImportResult();
    if (kept > 0) counts_.Fill(result_);
    result_.Appended = kept;
    result_.MatchedFields = matched;
    result_.Cancelled = true;
    result_.Summary = "Import cancelled at line " + std::to_string(source_.Line()) + "; " +
                      (kept > 0 ? KeptNote(kept, 0) : "no records were appended");
    return true;
}

}  // namespace

void ImportRecords(TTable& table, const std::vector<FieldMapEntry>& map, TRecordSource& source,
                   TValueSetter set, TMissingFields missing, const TTdfProgressHandler& progress,
                   TTdfImportResult& result) {
    TImportRun run(table, map, source, set, missing, result);
    run.Run(progress);
}

}  // namespace transfer
