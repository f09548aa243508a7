/*
 * Writes the open table as a one-sheet workbook: field names in the first row, then one row per
 * record. The export opens the pending target file, lets libxlsxwriter build the workbook in a
 * scratch folder, copies the finished bytes into the pending file and commits it. Each field's
 * type is turned once into a cell kind, and the kind picks the parser tried on each value; text
 * that its parser turns down is written as a string cell. Scope carries the cleanup: the workbook
 * closes before its folder is removed, and a cancel or an exception before the commit leaves the
 * target as it was.
 */
#include "XlsxFile.h"

#include <stdlib.h>
#include <xlsxwriter.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "DbError.h"
#include "Errors.h"
#include "StrUtils.h"
#include "Table.h"
#include "TdfCodecs.h"
#include "Transfer.h"

namespace {

// A folder of its own for the writer's file and its temporary files, removed at the end.
class TScratchFolder {
public:
    TScratchFolder() {
        // mkdtemp overwrites the six X in place, so it needs this writable string, which
        // afterwards holds the real path.
        std::string pattern = (std::filesystem::temp_directory_path() / "rowferry-xlsx-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw EFileError("Cannot make a temporary folder for the spreadsheet");
        path_ = pattern;
    }
    ~TScratchFolder() {
        std::error_code ec;
        // The error_code overload is used because a destructor must not throw, least of all while
        // an export error is already unwinding.
        std::filesystem::remove_all(path_, ec);
    }
    TScratchFolder(const TScratchFolder&) = delete;
    TScratchFolder& operator=(const TScratchFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// The workbook, closed (and freed) once however the export ends.
class TWorkbook {
public:
    TWorkbook(const std::string& path, const std::string& tmpdir) : tmpdir_(tmpdir) {
        lxw_workbook_options options = {};
        // In this mode the library keeps only the current row in memory and flushes it when a
        // later one begins. Rows must therefore be written from top to bottom; a cell of an
        // earlier row can no longer be filled in.
        options.constant_memory = LXW_TRUE;
        // The library gets a bare pointer, so the text lives in tmpdir_, a member that lasts as
        // long as the workbook.
        options.tmpdir = tmpdir_.data();
        options.use_zip64 = LXW_TRUE;
        book_ = workbook_new_opt(path.c_str(), &options);
        if (!book_) throw EFileError("Cannot begin the spreadsheet " + path);
    }
    ~TWorkbook() {
        // Reached with an open book only when the export is cancelled or throws; closing is also
        // what frees the workbook, and its result no longer matters.
        if (book_) workbook_close(book_);
    }
    TWorkbook(const TWorkbook&) = delete;
    TWorkbook& operator=(const TWorkbook&) = delete;
    lxw_workbook* Get() const { return book_; }
    // Finishes the file: its zip is written only here.
    lxw_error Close() {
        lxw_error e = workbook_close(book_);
        // workbook_close frees the workbook even when it reports an error, so the pointer is
        // cleared in both cases to keep the destructor from closing it again.
        book_ = nullptr;
        return e;
    }

private:
    std::string tmpdir_;
    lxw_workbook* book_ = nullptr;
};

// How a field's values go into cells.
enum class TCellKind { Number, Integer, Decimal, Boolean, Date, Time, DateTime, Binary, Text };

// Integer and Decimal are kept apart from Number because their digits must survive: they become
// number cells only when FitsANumber agrees, while floating-point fields skip that test. Types not
// listed are written as text.
TCellKind KindOf(TFieldType type) {
    switch (type) {
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftAutoInc:
        case ftLargeint:
            return TCellKind::Integer;
        case ftFloat:
        case ftCurrency:
            return TCellKind::Number;
        case ftBCD:
            return TCellKind::Decimal;
        case ftBoolean:
            return TCellKind::Boolean;
        case ftDate:
            return TCellKind::Date;
        case ftTime:
            return TCellKind::Time;
        case ftDateTime:
            return TCellKind::DateTime;
        case ftBytes:
        case ftVarBytes:
        case ftBlob:
        case ftGraphic:
        case ftTypedBinary:
            return TCellKind::Binary;
        default:
            return TCellKind::Text;
    }
}

bool ParseNumber(std::string_view text, double& value) {
    // from_chars ignores the locale, and the end check demands that the whole text is used: "1.5"
    // passes, "1.5x" and an empty text do not.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A sheet has no infinity nor NaN: those stay texts.
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// Digits of a decimal text, sign and point aside; a sheet's number holds 15 exactly.
bool FitsANumber(std::string_view text) {
    int digits = 0;
    bool leading = true;
    for (char c : text) {
        if (c < '0' || c > '9') continue;
        // Zeros before the first other digit carry no precision: "-0.0123" counts 3 digits. Later
        // zeros do count, so "1000000000000000" has 16 and stays text.
        if (leading && c == '0') continue;
        leading = false;
        ++digits;
    }
    return digits <= 15;
}

// Reads count digits starting at position at; Digits("2024-03-05", 5, 2, ok) gives 3. It only ever
// clears ok, so a caller can make several calls and test once, and running past the end counts as
// a failure.
int Digits(std::string_view text, std::size_t at, std::size_t count, bool& ok) {
    int v = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') {
            ok = false;
            return 0;
        }
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

// "YYYY-MM-DD", "HH:MM:SS[.f]" or both with a space between, as the data layer writes
// them; false for another text or a date a sheet has not (before 1900).
bool ParseDateTime(std::string_view text, TCellKind kind, lxw_datetime& dt) {
    bool ok = true;
    std::size_t at = 0;
    // A Time never fills in the date part, so its year, month and day stay zero.
    dt = {};
    if (kind != TCellKind::Time) {
        if (text.size() < 10 || text[4] != '-' || text[7] != '-') return false;
        dt.year = Digits(text, 0, 4, ok);
        dt.month = Digits(text, 5, 2, ok);
        dt.day = Digits(text, 8, 2, ok);
        at = 10;
        if (!ok || dt.year < 1900) return false;
        if (kind == TCellKind::Date) return at == text.size();
        // A DateTime given as a date alone is accepted and means midnight.
        if (at == text.size()) return true;
        if (text[at] != ' ' && text[at] != 'T') return false;
        ++at;
    }
    if (text.size() < at + 8 || text[at + 2] != ':' || text[at + 5] != ':') return false;
    dt.hour = Digits(text, at, 2, ok);
    dt.min = Digits(text, at + 3, 2, ok);
    double seconds;
    // Everything after the second colon is parsed as one number, which keeps the fraction:
    // "12:34:56.789" gives 56.789 seconds.
    if (!ok || !ParseNumber(text.substr(at + 6), seconds)) return false;
    dt.sec = seconds;
    return true;
}

std::string Hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out = "0x";
    out.reserve(2 + bytes.size() * 2);
    // Unsigned, because a negative char would index outside digits. The bytes 0A FF come out as
    // "0x0AFF".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::size_t Utf8Length(std::string_view text) {
    std::size_t n = 0;
    // Continuation bytes have the form 10xxxxxx and are not counted, so "é", two bytes long,
    // counts as one character.
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// Callers pass the name the user asked for, not the scratch path, so the message makes sense to
// them.
void Check(lxw_error e, const std::string& path) {
    if (e != LXW_NO_ERROR) throw EFileError("Cannot write the spreadsheet " + path + ": " + lxw_strerror(e));
}

}  // namespace

TXlsxFile::TXlsxFile(std::string fileName) : fileName_(std::move(fileName)) {}

TTdfExportResult TXlsxFile::ExportTable(TTable& table) {
    if (!table.Active()) throw EDatabaseError("No table is open");
    transfer::TPendingFile::CheckNameRoom(fileName_);
    const std::vector<TTdfFile::TLineField> fields = transfer::DataFields(table);
    // Opened before any record is read, so that a target that cannot be replaced fails at once and
    // not after a long export.
    transfer::TPendingFile data(fileName_);
    // Declared outside the workbook's block: the folder must outlive the workbook and also the
    // copy made after it closes.
    TScratchFolder scratch;
    const std::string sheetPath = scratch.Path() + "/sheet.xlsx";
    TTdfExportResult result;
    {
        TWorkbook book(sheetPath, scratch.Path());
        const std::string name = table.TableName();
        // A table name the library refuses for a sheet, such as one over 31 characters, is
        // replaced by null, and the library then picks its default name.
        lxw_worksheet* sheet = workbook_add_worksheet(
            book.Get(),
            workbook_validate_sheet_name(book.Get(), name.c_str()) == LXW_NO_ERROR ? name.c_str() : nullptr);
        if (!sheet) throw EFileError("Cannot begin the spreadsheet " + fileName_);
        const auto numberFormat = [&](const char* text) {
            lxw_format* f = workbook_add_format(book.Get());
            format_set_num_format(f, text);
            return f;
        };
        lxw_format* dateFormat = numberFormat("yyyy-mm-dd");
        lxw_format* timeFormat = numberFormat("hh:mm:ss");
        lxw_format* dateTimeFormat = numberFormat("yyyy-mm-dd hh:mm:ss");

        std::vector<TCellKind> kinds;
        for (std::size_t c = 0; c < fields.size(); ++c) {
            kinds.push_back(KindOf(fields[c].Type));
            Check(worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c),
                                         table.Fields(fields[c].Index).FieldName().c_str(), nullptr),
                  fileName_);
        }

        TTable::RowCountInfo known = table.KnownRowCount();
        TTdfProgress report;
        // -1 tells the progress handler that the total is unknown; an estimated row count is not
        // passed on as a total.
        report.Total = known.Exact ? known.Rows : -1;
        const std::unique_ptr<TRecordReader> reader = table.ReadRecords();
        std::int64_t records = 0, tooLong = 0, pastTheSheet = 0;
        std::string firstTooLong, text;
        std::string_view value;
        const auto cancelled = [&] {
            report.Records = records;
            if (!progress_ || progress_(report)) return false;
            result.Records = records;
            result.Cancelled = true;
            return true;
        };
        while (reader->Next()) {
            // Row 0 holds the names, so record n goes to row n and the last one that fits is
            // MaxRows - 1. Were MaxRows 4, records 1 to 3 would be written and the fourth only
            // counted; reading goes on so that the warning can give the exact number.
            if (records + 1 >= MaxRows) {
                ++pastTheSheet;
                continue;
            }
            ++records;
            const auto row = static_cast<lxw_row_t>(records);
            for (std::size_t c = 0; c < fields.size(); ++c) {
                if (!reader->Text(fields[c].Index, value)) continue;  // a null leaves its cell empty
                const auto col = static_cast<lxw_col_t>(c);
                const TCellKind kind = kinds[c];
                double number;
                lxw_datetime dt;
                lxw_error e = LXW_NO_ERROR;
                bool asText = false;
                // Text that fails its kind's test falls through to a string cell, so a 16-digit
                // integer keeps its digits where a number cell would round them.
                if ((kind == TCellKind::Integer || kind == TCellKind::Number || kind == TCellKind::Decimal) &&
                    ParseNumber(value, number) && (kind == TCellKind::Number || FitsANumber(value)))
                    e = worksheet_write_number(sheet, row, col, number, nullptr);
                else if (kind == TCellKind::Boolean && (value == "True" || value == "False"))
                    e = worksheet_write_boolean(sheet, row, col, value == "True", nullptr);
                else if ((kind == TCellKind::Date || kind == TCellKind::Time ||
                          kind == TCellKind::DateTime) &&
                         ParseDateTime(value, kind, dt))
                    e = worksheet_write_datetime(sheet, row, col, &dt,
                                                 kind == TCellKind::Date   ? dateFormat
                                                 : kind == TCellKind::Time ? timeFormat
                                                                           : dateTimeFormat);
                else
                    asText = true;
                if (asText) {
                    text = kind == TCellKind::Binary ? Hex(value) : std::string(value);
                    // Measured after the hex conversion, which makes n bytes into 2 + 2n
                    // characters.
                    if (Utf8Length(text) > MaxCellCharacters) {
                        if (tooLong++ == 0)
                            firstTooLong = "record " + std::to_string(records) + ", field " +
                                           table.Fields(fields[c].Index).FieldName() + " (" +
                                           std::to_string(Utf8Length(text)) + " characters)";
                        // Only this cell is skipped; the record keeps its row and still counts as
                        // exported.
                        continue;
                    }
                    e = worksheet_write_string(sheet, row, col, text.c_str(), nullptr);
                }
                Check(e, fileName_);
            }
            if (records % transfer::ProgressEvery == 0 && cancelled()) return result;
        }
        // Reports the records since the last multiple of ProgressEvery, which for a short table is
        // the only report, and gives the handler a last chance to cancel.
        if (cancelled()) return result;
        result.Records = records;
        if (tooLong > 0)
            result.Warnings.push_back(
                std::to_string(tooLong) + " value(s) longer than the " + std::to_string(MaxCellCharacters) +
                " characters a cell of a sheet holds left their cells empty; the first is " + firstTooLong);
        if (pastTheSheet > 0)
            result.Warnings.push_back(std::to_string(pastTheSheet) + " record(s) after the first " +
                                      std::to_string(MaxRows - 1) +
                                      " left out: a sheet has no more rows; the CSV export writes them all");
        Check(book.Close(), fileName_);
    }
    std::ifstream in(sheetPath, std::ios::binary);
    std::vector<char> buf(1 << 20);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        // The last read usually comes up short and sets the fail state, yet its bytes count, so
        // gcount decides: 2,500,000 bytes go across as 1,048,576 twice and then 402,848.
        if (in.gcount() > 0) data.Write(std::string_view(buf.data(), static_cast<std::size_t>(in.gcount())));
    }
    if (in.bad()) throw EFileError("Cannot read the spreadsheet written aside in " + scratch.Path());
    data.Commit();
    transfer::WarnOfCaseTwins(table, result.Warnings);
    return result;
}
