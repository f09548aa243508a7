#pragma once
// What the exports and imports of every file format share: the file written aside and
// put in place when complete, the file read in large pieces, the stream of records from
// a table to lines of a file, and the bulk append of a file's records with rejected
// lines, exact counts, progress and cancel. A format adds only how its lines look.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "CsvCodecs.h"
#include "FileTarget.h"
#include "TdfCodecs.h"
#include "TdfFile.h"

class TField;
class TRecordReader;

namespace transfer {

// Lines are gathered in memory and written in large pieces: few system calls, no
// flush per line.
constexpr std::size_t WriteChunk = 1 << 20;
// Progress is reported every this many records (a power of two).
constexpr std::int64_t ProgressEvery = 4096;

std::string SystemError(int err);

// A file under construction: an unnamed temporary file in the final file's folder,
// linked in place by Commit, so that nothing is left behind when the export fails or
// the process dies. Where the file system has no unnamed files, a named temporary file
// beside the final one stands in, and those that a dead export left are removed first.
class TPendingFile {
public:
    // The most a temporary name adds to the final one.
    static constexpr std::size_t SuffixRoom = 32;

    // EFileError when what stands at finalPath is no regular file or is read-only (see
    // ReplaceTarget); a symbolic link there leads to the file that is replaced, and that
    // file's mode and group go over to the new one.
    explicit TPendingFile(std::string finalPath);
    ~TPendingFile();
    TPendingFile(const TPendingFile&) = delete;
    TPendingFile& operator=(const TPendingFile&) = delete;

    // EFileError when a path of that name cannot get a temporary name beside it.
    static void CheckNameRoom(const std::string& finalPath);
    void Write(std::string_view bytes);
    // Gives the file its final name, replacing an older file of that name.
    void Commit();

private:
    [[noreturn]] void Fail(int err);
    std::string TempName(int attempt) const;
    void OpenNamed(int flags);
    void RemoveStale() const;

    std::string shownPath_;  // as the user named it, for messages
    TReplaceTarget target_;
    std::string finalPath_, dir_, tempPrefix_, tempPath_;
    int fd_ = -1;
    bool anonymous_ = false;
    bool committed_ = false;
};

// A file read from its start; EFileError "File not found: <path>" when there is none.
class TInputFile {
public:
    explicit TInputFile(const std::string& path);
    ~TInputFile();
    TInputFile(const TInputFile&) = delete;
    TInputFile& operator=(const TInputFile&) = delete;

    std::size_t Read(char* buf, std::size_t size);
    std::uint64_t Size() const { return size_; }
    // The line end of the file, looked for from its start without moving the reading
    // position; a source that cannot be read so (a pipe) is taken as written, with CR.
    TTdfLineEnd LineEnd() const;

private:
    std::string path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// A value that the file cannot hold, so that its record is left out.
struct TUnwritable {
    int field = -1;  // the table's field index, -1: none
    std::string value;
};

// Appends one record's line without its line end. A value that cannot be written so
// that it reads back goes into bad (a value that a TDF line cannot hold apart from the
// next one also adds 1 to ambiguous); the caller drops the line.
using TLineWriter =
    std::function<void(std::string& out, TRecordReader& record, std::int64_t& ambiguous, TUnwritable& bad)>;

// The data fields of the table, in its order: what a file holds of each record.
std::vector<TTdfFile::TLineField> DataFields(TTable& table);

// Streams the records of the open table, from its first to its end in its current
// order and filter, into data, each line ended by lineEnd. Records with a value that
// cannot be written are left out and noted in result. Returns false when the progress
// handler asked to stop
// (result.Cancelled is then set); nothing is committed either way.
bool WriteRecords(TTable& table, const std::vector<TTdfFile::TLineField>& fields, TPendingFile& data,
                  const TTdfProgressHandler& progress, const TLineWriter& writeLine, std::string_view lineEnd,
                  TTdfExportResult& result);

// The warning that names the records an export left out, when there are any.
void WarnOfLeftOut(TTdfExportResult& result);
// Fields whose names differ only in letter case: one warning each pair.
void WarnOfCaseTwins(TTable& table, std::vector<std::string>& warnings);

// Entry := the data field named name (A-Z without case, the exact spelling first) whose
// type name is typeName, or with typeName null any type; else unmatched (FieldIndex -1).
void MatchTableField(TTable& table, std::string_view name, const std::string_view* typeName,
                     FieldMapEntry& entry);

// The records of a file, one after the other.
class TRecordSource {
public:
    virtual ~TRecordSource() = default;
    // Reads the next record: one value per position of the field map (empty past the
    // record's end). False at the end of the file. EConvertError ends the import (a
    // record too long to hold); Line() is then the record's line.
    virtual bool Next(std::vector<TFileValue>& values) = 0;
    // The line the last record read starts on, as messages name it.
    virtual std::int64_t Line() const = 0;
    virtual std::uint64_t BytesRead() const = 0;
    virtual std::uint64_t TotalBytes() const = 0;
    // Why the last record read cannot be stored, "" when it can: its line is rejected.
    virtual std::string Refusal() const { return {}; }
};

// Assigns a value of the file to a field of the type the field map names. EConvertError
// and ERangeError end the import; EDatabaseError rejects the line.
using TValueSetter = void (*)(TField& field, TFieldType type, const TFileValue& value, std::string& scratch);

// What the fields a file does not supply get.
enum class TMissingFields {
    Default,  // the column's DEFAULT, or null: nothing is assigned to them
    // The exchange format's initial values: text and memo fields the line number, booleans
    // false; the result's warnings name the fields that got them.
    InitialValues,
};

// Appends one record per record of source, fields paired by map, all in one bulk
// append: a record the database refuses rejects its line and reading goes on; a
// cancel through progress stores nothing (result says so). Raises ETdfImportError for
// a value that set cannot read (the records before it stay), EDatabaseError for what
// is no line's fault.
void ImportRecords(TTable& table, const std::vector<FieldMapEntry>& map, TRecordSource& source,
                   TValueSetter set, TMissingFields missing, const TTdfProgressHandler& progress,
                   TTdfImportResult& result);

// The rejected lines (or records) and counts of one import or copy.
struct TImportCounts {
    static constexpr std::size_t MaxMessage = 300;

    const char* unit = "line";                         // what a rejected one is called: "line 12: ..."
    std::multimap<std::int64_t, std::string> rejects;  // the first lines rejected
    std::int64_t rejectedCount = 0;
    std::int64_t skipped = 0;  // by the database, no line named
    std::int64_t posted = 0;
    std::int64_t refusedAtPost = 0;  // posted records the database refused later

    void Reject(std::int64_t line, const std::string& message);
    // Records posted earlier that a failed batch write did not store (-1: none of them).
    void LoseBatch(std::int64_t lost);
    // The counts, the first rejects and "N records appended, M lines rejected".
    void Fill(TTdfImportResult& result) const;
};

// "No field of the file matches ..." when nothing of map pairs with the table; sets
// result.MatchedFields. False when the import has nothing to read.
bool CountMatched(const std::vector<FieldMapEntry>& map, const std::string& tableName,
                  TTdfImportResult& result);

}  // namespace transfer
