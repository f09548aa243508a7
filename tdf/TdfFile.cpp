#include "TdfFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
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

// The data file under construction: a temporary file beside its final name, renamed
// into place by Commit and removed in every other case.
class TPendingFile {
public:
    explicit TPendingFile(std::string finalPath) : finalPath_(std::move(finalPath)) {
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        for (int attempt = 0; attempt < 100; ++attempt) {
            tempPath_ =
                finalPath_ + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(stamp + attempt);
            fd_ = ::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0 || errno != EEXIST) break;
        }
        if (fd_ < 0) throw EFileError("Unable to write to " + finalPath_ + ": " + SystemError(errno));
    }
    ~TPendingFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) ::unlink(tempPath_.c_str());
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
    // Closes the file; a delayed write error (a full disk on a network file system)
    // shows here.
    void Close() {
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) Fail(errno);
    }
    void Commit() {
        if (::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) Fail(errno);
        committed_ = true;
    }

private:
    [[noreturn]] void Fail(int err) {
        throw EFileError("Unable to write to " + finalPath_ + ": " + SystemError(err));
    }

    std::string finalPath_, tempPath_;
    int fd_ = -1;
    bool committed_ = false;
};

// Keeps the table's views quiet while the export walks its records.
class TControlsDisabled {
public:
    explicit TControlsDisabled(TTable& table) : table_(table) { table_.DisableControls(); }
    ~TControlsDisabled() { table_.EnableControls(); }

private:
    TTable& table_;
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
    return std::to_string(r.Appended) + " records appended, " + std::to_string(r.RejectedCount) +
           " lines rejected";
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

void TTdfFile::AppendRecordLine(std::string& out, std::int64_t record, TTdfExportResult* result) {
    for (int i = 0; i < Table->FieldCount(); ++i) {
        TField& f = Table->Fields(i);
        if (f.FieldKind() != fkData) continue;
        switch (f.DataType()) {
            case ftDateTime:  // digits and "." only: nothing to escape
                AppendDateTimeTdfText(out, f.AsFloat());
                break;
            case ftGraphic:
                AppendGraphicTdfText(out, f.AsString());
                break;
            default:
                if (AppendEscapedValue(out, f.AsString()) && result) {
                    if (result->AmbiguousValues++ == 0)
                        result->Warning = "record " + std::to_string(record) + ", field " + f.FieldName();
                }
        }
        out += '|';
    }
}

std::string TTdfFile::BuildRecordLine() {
    std::string line;
    AppendRecordLine(line, 0, nullptr);
    return line;
}

TTdfExportResult TTdfFile::ExportTable(const std::string& tableName, TTable& table) {
    if (!table.Active()) throw EDatabaseError("No table is open");
    Table = &table;
    TTdfExportResult result;
    std::string names = ListFieldNames();
    std::string types = ListFieldTypes();

    const std::string dataPath = CheckedDataFileName(FileName(), tableName);
    TPendingFile data(dataPath);
    TControlsDisabled quiet(table);
    TTable::RowCountInfo known = table.KnownRowCount();
    TTdfProgress progress;
    progress.Total = known.Exact ? known.Rows : -1;

    std::string buffer;
    buffer.reserve(WriteChunk + (64 << 10));
    std::int64_t records = 0;
    for (table.First(); !table.Eof(); table.Next()) {
        AppendRecordLine(buffer, records + 1, &result);
        buffer += "\r\n";
        ++records;
        if (buffer.size() >= WriteChunk) {
            data.Write(buffer);
            buffer.clear();
        }
        if (progress_ && records % ProgressEvery == 0) {
            progress.Records = records;
            if (!progress_(progress)) {
                result.Records = records;
                result.Cancelled = true;
                return result;  // the pending file goes; nothing else was touched
            }
        }
    }
    data.Write(buffer);
    data.Close();

    // The header goes after the data is complete, and the new data file replaces the
    // old one only once the header is written.
    WriteString(tableName, "FieldNames", names);
    WriteString(tableName, "FieldTypes", types);
    WriteInteger(tableName, "NoOfFields", NoOfFields);
    DeleteKey(tableName, "NoOfRecords");
    data.Commit();

    result.Records = records;
    if (result.AmbiguousValues > 0) {
        result.Warning =
            std::to_string(result.AmbiguousValues) +
            " value(s) contain \"|\" or a \"#$\" escape and will not read back as written; the first is in " +
            result.Warning;
    }
    if (progress_) {
        progress.Records = records;
        progress_(progress);
    }
    return result;
}

void TTdfFile::MatchField(std::string_view name, std::string_view typeName, FieldMapEntry& entry) const {
    std::string upperName = UpperText(name);
    std::string upperType = UpperText(typeName);
    entry = FieldMapEntry();
    TEnumNameList names(TypeInfoOfFieldType());
    for (int i = 0; i < Table->FieldCount(); ++i) {
        TField& f = Table->Fields(i);
        if (f.FieldKind() != fkData) continue;
        names.Value = f.DataType();
        if (UpperText(f.FieldName()) == upperName && UpperText(names.Name()) == upperType) {
            entry.FieldIndex = i;
            entry.FieldName = f.FieldName().substr(0, 63);
            entry.DataType = f.DataType();
            return;
        }
    }
}

void TTdfFile::BuildFieldMap(std::string names, std::string types) {
    // A header may claim any count; positions past its lists match nothing, so the map
    // need not follow a count far beyond them.
    std::size_t items = 1;
    for (char c : names) items += c == '|';
    std::size_t count = static_cast<std::size_t>(std::max(NoOfFields, 0));
    count = std::min(count, items + 1024);
    fieldMap_.assign(count, FieldMapEntry());
    for (std::size_t p = 0; p < count; ++p) {
        std::string name = SplitOff(names, "|");
        std::string typeName = SplitOff(types, "|");
        MatchField(name, typeName, fieldMap_[p]);
        fieldMap_[p].Position = static_cast<std::int32_t>(p);
    }
}

// What one import keeps between lines.
struct TTdfFile::ImportState {
    std::vector<std::string_view> values;
    std::string lineText;                                   // the line number as text
    std::vector<std::pair<int, TFieldType>> initialFields;  // fields given initial values
    std::multimap<std::int64_t, std::string> rejects;       // the first lines rejected
    std::int64_t rejectedCount = 0;
    std::int64_t posted = 0;
    std::int64_t refusedAtPost = 0;  // posted records the database refused later

    void Reject(std::int64_t line, const std::string& message) {
        ++rejectedCount;
        rejects.emplace(line, "line " + std::to_string(line) + ": " + message);
        if (rejects.size() > TTdfImportResult::MaxListedRejects) rejects.erase(std::prev(rejects.end()));
    }
    // Records posted earlier that a failed batch write did not store (-1: none of them).
    void LoseBatch(std::int64_t lost) {
        if (lost < 0) {
            posted = refusedAtPost = 0;
        } else {
            posted -= lost;
        }
    }
    void Fill(TTdfImportResult& result) const {
        result.Appended = posted - refusedAtPost;
        result.RejectedCount = rejectedCount;
        result.Rejected.clear();
        for (const auto& r : rejects) result.Rejected.push_back(r.second);
        result.Summary = Summary(result);
    }
};

TTdfImportResult TTdfFile::ImportTable(const std::string& tableName, TTable& table) {
    Table = &table;
    if (!table.Active()) table.Open();
    if (table.State() == dsInsert || table.State() == dsEdit) table.Cancel();
    lineNumber_ = 0;
    fieldMap_.clear();

    TTdfImportResult result;
    std::string names = ReadString(tableName, "FieldNames", "");
    std::string types = ReadString(tableName, "FieldTypes", "");
    NoOfFields = ReadInteger(tableName, "NoOfFields", 0);
    if (NoOfFields <= 0) {
        result.Summary = Summary(result);
        return result;
    }
    result.HeaderFound = true;
    BuildFieldMap(std::move(names), std::move(types));
    ReadDataFile(tableName, result);
    return result;
}

void TTdfFile::ReadDataFile(const std::string& tableName, TTdfImportResult& result) {
    TInputFile file(CheckedDataFileName(FileName(), tableName));
    TTdfLineReader reader([&file](char* buf, std::size_t size) { return file.Read(buf, size); });

    ImportState state;
    for (int i = 0; i < Table->FieldCount(); ++i) {
        TFieldType t = Table->Fields(i).DataType();
        if (t == ftString || t == ftMemo || t == ftBoolean) state.initialFields.emplace_back(i, t);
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

    TTdfProgress progress;
    progress.TotalBytes = file.Size();
    std::string line;
    lineNumber_ = 0;
    while (reader.ReadLine(line)) {
        ++lineNumber_;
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
        if (progress_ && lineNumber_ % ProgressEvery == 0) {
            progress.Records = lineNumber_;
            progress.Bytes = reader.BytesRead();
            if (!progress_(progress)) {
                result.Cancelled = true;
                break;
            }
        }
    }
    endBulk();
    state.Fill(result);
    if (progress_ && !result.Cancelled) {
        progress.Records = lineNumber_;
        progress.Bytes = reader.BytesRead();
        progress_(progress);
    }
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
