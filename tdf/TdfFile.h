#pragma once
// A Tagged Data File: a header in profile format with one section per table (its field
// names, type names and count) and, beside it, one data file per table with one line
// of "|"-separated values per record. TTdfFile writes a table out and appends the
// records of a data file to a table.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Errors.h"
#include "FieldTypes.h"
#include "IniFile.h"

class TTable;
namespace transfer {
class TPendingFile;
}

// How far an export or import has come.
struct TTdfProgress {
    std::int64_t Records = 0;      // records written, or data lines read
    std::int64_t Total = -1;       // records to write when known cheaply, else -1
    std::uint64_t Bytes = 0;       // import: bytes of the data file read so far
    std::uint64_t TotalBytes = 0;  // import: the data file's size
};
// Called every few thousand records and at the end; returning false asks to stop.
using TTdfProgressHandler = std::function<bool(const TTdfProgress&)>;

struct TTdfExportResult {
    std::int64_t Records = 0;
    bool Cancelled = false;  // stopped by the progress handler; no file was changed
    // Records of LeftOutCount left out of a TDF file for a value holding "|" or a
    // "#$01".."#$1F" escape, which a data line cannot hold apart from the next value.
    std::int64_t AmbiguousValues = 0;
    // Null date-time values of the records written: a TDF file has no null form for them
    // and holds day 0, "18991230.", which reads back as 1899-12-30 00:00. Warned of.
    std::int64_t NullDateTimes = 0;
    // Time and date-time values of the records written that had digits below a
    // millisecond: written cut to the millisecond (never rounded up). Warned of.
    std::int64_t SubMillisecondValues = 0;
    // What will not read back as written, one sentence each: the records left out (and
    // for those with "|" the advice to use CSV), a field name holding "|", a field list
    // longer than a header read returns. Empty when the file reads back whole.
    std::vector<std::string> Warnings;
    // Records left out because a value of theirs cannot be written so that it reads back
    // (a date outside the years 1 to 9999, a number beyond a double's range, a stored
    // text that is no value of the field's type): "record N (key), field F: 'value'"
    // for the first MaxListedLeftOut of them; LeftOutCount counts them all. Records
    // does not count them.
    std::vector<std::string> LeftOut;
    std::int64_t LeftOutCount = 0;

    static constexpr std::size_t MaxListedLeftOut = 10;
};

// One position of the header's field list and the table field it is paired with.
struct FieldMapEntry {
    std::string FieldName;  // at most 63 characters; "" when unmatched
    TFieldType DataType = ftUnknown;
    std::int32_t FieldIndex = -1;  // index in the table's fields; -1 when unmatched
    std::int32_t Position = 0;     // position in the header's list, from 0
};

struct TTdfImportResult {
    // Stopped by the progress handler: nothing of it was stored (Appended is 0), but in a
    // table that cannot undo its writes, where Appended counts what it kept.
    bool Cancelled = false;
    // Header positions paired with a table field; 0: no field of the file matches one of
    // the table, the data file was not read and Summary says so.
    std::int64_t MatchedFields = 0;
    std::int64_t Appended = 0;
    std::int64_t RejectedCount = 0;
    // Records that the database skipped without an error and without telling which line
    // they came from (a PostgreSQL trigger returning no row); not in Appended.
    std::int64_t Skipped = 0;
    // "line K: <message>" for each rejected line in line order; at most the first
    // MaxListedRejects of them (RejectedCount counts them all). A value is quoted in a
    // message with at most 100 bytes and its control bytes escaped.
    std::vector<std::string> Rejected;
    // Fields of the file that are not imported although the table has a field of that name
    // (of another type): one line each, so that values left out are never a silent loss.
    std::vector<std::string> Warnings;
    // "N records appended, M lines rejected" (", K records skipped by the database" when
    // there are such), or what stopped the import before any record (no matching field,
    // a cancel).
    std::string Summary;

    static constexpr std::size_t MaxListedRejects = 1000;
};

// A value text the codecs cannot read ended an import: "line K: <message>". The
// records stored before that line stay; Partial() tells about them.
class ETdfImportError : public EConvertError {
public:
    ETdfImportError(const std::string& message, TTdfImportResult partial)
        : EConvertError(message), partial_(std::move(partial)) {}
    const TTdfImportResult& Partial() const { return partial_; }

private:
    TTdfImportResult partial_;
};

class TTdfFile : public TProfileFile {
public:
    // fileName: the header's path (give it ".TDF" with TdfHeaderPath first).
    explicit TTdfFile(std::string fileName);

    std::int32_t NoOfFields = 0;  // data fields counted on export, or read on import
    TTable* Table = nullptr;      // the table being exported or imported; not owned

    void SetProgressHandler(TTdfProgressHandler handler) { progress_ = std::move(handler); }

    // Writes the records of the open table, from its first to its end in its current
    // order and filter, to the data file beside the header, then the table's section
    // of the header. The data file is written as an unnamed temporary file (a named one
    // where the file system has none, removed on the next export should the process
    // die) and put in place only when complete, after the section is written in one
    // update; should that fail, the old section is put back. So a failure, a cancel or
    // a kill leaves the previous header and data file as they were.
    // Before touching any file it raises EDatabaseError "No table is open" for a closed
    // table, and EFileError for a header path with an empty base name (".TDF") or a
    // header whose section for this table is spelt in another letter case (it belongs
    // to another table: the two would share it). EFileError when a file cannot be
    // written. Usable from a worker thread: the progress handler runs on it.
    TTdfExportResult ExportTable(const std::string& tableName, TTable& table);
    // The header values of Table's data fields; each sets NoOfFields.
    std::string ListFieldNames();
    std::string ListFieldTypes();
    // The escaped data line of Table's current record, without line end.
    std::string BuildRecordLine();
    // A data field of a line: its index among Table's fields and its type.
    struct TLineField {
        int Index;
        TFieldType Type;
    };

    // Appends one record per line of the table's data file, fields paired by name and
    // type (letters a-z compared without case), all in one transaction. Each line is
    // stored whole or not at all: a line whose value the database refuses, or whose
    // record it refuses, is rejected and reading goes on. A data file without any CR is
    // read with LF line ends. No field matching reads nothing (see MatchedFields); a
    // cancel through the progress handler stores nothing.
    // Raises EFileError when the header or the data file cannot be read, EConvertError
    // when the header has no section for the table, no valid NoOfFields, or lists of
    // names and types that do not hold NoOfFields items each (all before any record);
    // ETdfImportError for a bad date-time or graphic text or a line longer than 256 MB
    // (the records before it stay); database errors that are no line's fault.
    TTdfImportResult ImportTable(const std::string& tableName, TTable& table);
    // Pairs each position of the header's lists with a data field of Table.
    void BuildFieldMap(std::string names, std::string types);
    // Entry := the data field named name (A-Z without case) whose type name is
    // typeName, or unmatched (FieldIndex -1).
    void MatchField(std::string_view name, std::string_view typeName, FieldMapEntry& entry) const;
    const std::vector<FieldMapEntry>& FieldMap() const { return fieldMap_; }
    // Data lines read so far in the running (or last) import (64 bits: a file may hold
    // more lines than a 32-bit count).
    std::int64_t LineNumber() const { return lineNumber_; }

private:
    void CheckExportTarget(const std::string& tableName) const;
    void CommitWithSection(const std::string& tableName, const std::string& names, const std::string& types,
                           transfer::TPendingFile& data);
    // Reads the table's section: its lists and NoOfFields, checked against each other.
    void ReadHeader(const std::string& tableName, std::string& names, std::string& types);
    std::vector<TLineField> LineFields() const;

    TTdfProgressHandler progress_;
    std::vector<FieldMapEntry> fieldMap_;
    std::int64_t lineNumber_ = 0;
};
