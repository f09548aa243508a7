#pragma once
// The text forms of a comma-separated file: a field written in quotes when it must be,
// and the reading of records whose quoted fields may hold commas, quotes and line
// breaks. Pure byte string functions with no database in sight, so they can be tested
// and fuzzed alone.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "TdfCodecs.h"

// One value of a record as a file holds it.
struct TFileValue {
    std::string_view Text;
    bool Quoted = false;  // written in quotes: an empty one is an empty text, not null
};

// The characters that shape a comma-separated file, and what else an export writes
// and an import expects. The defaults are the plain comma-separated file.
struct TCsvOptions {
    char Separator = ',';
    char Quote = '"';
    bool Header = true;  // a first row of field names; without it fields go by position
    // Written for a null and read as one when unquoted; else a null is an empty field.
    bool HasNullText = false;
    std::string NullText;
    bool ByteOrderMark = false;  // written before the first row (an import always skips one)
};

// "" when the options make a file that reads back; else why not.
std::string CsvOptionsProblem(const TCsvOptions& options);
// The separator a user names: one character, or "tab" (also "\t"); none for other text.
bool ParseCsvSeparator(std::string_view word, char& separator);

// The separator the first lines of a file (head) use most alike: of comma, semicolon,
// tab and bar the one found as many times on most lines (outside quotes), the comma when
// none is.
char GuessCsvSeparator(std::string_view head);

// The first records (at most most) of a file's first bytes as options read them, a null
// text as "" (for a preview: a record that the bytes cut off counts as it stands).
std::vector<std::vector<std::string>> ReadCsvText(std::string_view text, const TCsvOptions& options,
                                                  std::size_t most);

// Appends a field: as it is when it holds no comma, quote, CR or LF, is not empty and
// does not begin with a byte-order mark; otherwise in quotes with each quote doubled
// (the empty text is "").
void AppendCsvField(std::string& out, std::string_view value);
// The same with options' separator and quote; a value equal to their null text is quoted.
void AppendCsvField(std::string& out, std::string_view value, const TCsvOptions& options);

// Reads the records of a comma-separated file from a byte source. A record ends at a
// line end outside quotes: CR LF, LF or CR alone. A quoted field keeps its commas and
// line breaks as they are and reads "" as one quote. A byte-order mark before the first
// record is skipped. A file of no bytes has no records; a last record without a line
// end counts.
class TCsvReader {
public:
    using ReadFn = TTdfLineReader::ReadFn;

    // bufferSize: the most read at a time, at least 4 (so that the first read holds a
    // whole byte-order mark).
    explicit TCsvReader(ReadFn read, std::size_t bufferSize = 1 << 20,
                        std::size_t maxRecord = TTdfLineReader::DefaultMaxLine);
    // Reads with the options' separator and quote from the first record on.
    void SetOptions(const TCsvOptions& options);
    // The next record's fields, views valid until the next call; false at the end.
    // A record longer than maxRecord bytes raises EConvertError naming the limit.
    bool ReadRecord(std::vector<TFileValue>& fields);
    // The line (from 1) that the record read last starts on.
    std::int64_t Line() const { return line_; }
    // What is malformed in the record read last (a quote never closed, text after a
    // closing quote), "" when nothing. The record is read to its end anyway, so that
    // the next one starts where it should.
    const std::string& Error() const { return error_; }
    // Bytes taken from the source so far (for progress).
    std::uint64_t BytesRead() const { return bytesRead_; }

private:
    struct TSpan {
        std::size_t Offset, Length;
        bool Quoted;
    };
    bool Available();
    void Append(const char* from, const char* to);
    void ReadQuoted();
    bool ReadUnquoted();
    void SkipByteOrderMark();

    ReadFn read_;
    std::vector<char> buf_;
    std::size_t maxRecord_;
    std::size_t pos_ = 0, end_ = 0;
    std::uint64_t bytesRead_ = 0;
    bool sourceDone_ = false;
    bool started_ = false;
    std::int64_t line_ = 0, nextLine_ = 1;
    std::string record_;  // the fields' bytes one after the other
    std::vector<TSpan> spans_;
    std::string error_;
    char separator_ = ',', quote_ = '"';
    std::array<bool, 256> endsField_{};
};
