#pragma once
// A spreadsheet file of one sheet: the field names in its first row, then one row per
// record; numbers, dates, times and booleans as the sheet's own numbers, dates and
// booleans, every other value as its text. Written with the constant-memory writer, so
// memory stays flat however many records there are.
#include <string>

#include "TdfFile.h"

class TTable;

class TXlsxFile {
public:
    // The most rows a sheet has, the row of names included.
    static constexpr std::int64_t MaxRows = 1048576;
    // The most characters a cell of a sheet holds.
    static constexpr std::size_t MaxCellCharacters = 32767;

    explicit TXlsxFile(std::string fileName);

    const std::string& FileName() const { return fileName_; }
    void SetProgressHandler(TTdfProgressHandler handler) { progress_ = std::move(handler); }

    // Writes the records of the open table in its current order and filter. As a CSV
    // export, the file is written aside and put in place only when complete. An integer
    // or decimal of more than the 15 digits a sheet's number holds, a date before 1900
    // and binary values (as hex) go as text. A text longer
    // than a cell holds leaves its cell empty, and records past the sheet's last row are
    // left out; the warnings name both. Raises EDatabaseError "No table is open",
    // EFileError when the file cannot be written.
    TTdfExportResult ExportTable(TTable& table);

private:
    std::string fileName_;
    TTdfProgressHandler progress_;
};
