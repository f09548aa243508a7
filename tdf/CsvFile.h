#pragma once
// A comma-separated file: a row of field names, then one row per record, in UTF-8 with
// CR LF line ends. A field that holds a comma, a quote or a line break is quoted, its
// quotes doubled. A null is an empty field, the empty text "" ; dates and times are
// ISO 8601 as the data layer writes them ("2024-01-02 03:04:05.678"); a graphic is
// the exchange format's "[n]HEX" text and every other binary value its exact bytes.
// TCsvFile writes a table out and appends the records of such a file to a table, with
// the same streaming, progress, cancel and rejected lines as a TDF file.
#include <string>
#include <vector>

#include "CsvCodecs.h"
#include "TdfFile.h"

class TCsvFile {
public:
    explicit TCsvFile(std::string fileName);

    const std::string& FileName() const { return fileName_; }
    void SetProgressHandler(TTdfProgressHandler handler) { progress_ = std::move(handler); }
    // The separator, quote, header row, null text and byte-order mark of the file
    // (CsvOptionsProblem must find nothing in them); the defaults are those above.
    // Without a header row the file's columns are the table's data fields in order, and
    // an unquoted field that is the null text reads as an empty field does.
    void SetOptions(const TCsvOptions& options) { options_ = options; }
    // The field each column of the file goes to, "" for a column left out, as the user
    // chose them; they take the place of the header's names (a header row is still
    // skipped) or of the order of the fields. None: paired as said below.
    void SetColumnFields(std::vector<std::string> fields) { columnFields_ = std::move(fields); }

    // Writes the records of the open table, from its first to its end in its current
    // order and filter. The file is written aside and put in place only when complete,
    // so a failure, a cancel or a kill leaves an older file of that name as it was.
    // Raises EDatabaseError "No table is open" before touching any file, EFileError when
    // the file cannot be written. Records with a value that cannot be written so that it
    // reads back are left out and named, as the TDF export leaves them out. Usable from
    // a worker thread: the progress handler runs on it.
    TTdfExportResult ExportTable(TTable& table);

    // Appends one record per row after the first, whose names are paired with the
    // table's data fields (letters a-z compared without case, the exact spelling first);
    // a name no field has is left out with a warning; a field the file lacks gets its
    // column's DEFAULT, or null. All in one bulk append: a row whose
    // value or record the database refuses, or whose number of values differs from the
    // names', is rejected as "line K: ..." (K the file's line the row starts on) and
    // reading goes on; a cancel stores nothing. An empty field is null except in a text
    // field that holds no null, where it is the empty text, as "" is everywhere.
    // Raises EFileError when the file cannot be read, EConvertError for a file without
    // a row of names or one that names a field twice (before any record), ETdfImportError for a graphic text
    // that does not read or a row longer than 256 MB (the records before it stay).
    TTdfImportResult ImportTable(TTable& table);
    const std::vector<FieldMapEntry>& FieldMap() const { return fieldMap_; }

private:
    std::string fileName_;
    TTdfProgressHandler progress_;
    TCsvOptions options_;
    std::vector<std::string> columnFields_;
    std::vector<FieldMapEntry> fieldMap_;
};
