#pragma once
// The text forms of a Tagged Data File: date-time and graphic values, the escape of
// control characters, the data file's name, and the reading of its lines. Pure byte
// string functions with no database in sight, so they can be tested and fuzzed alone.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "DateUtil.h"

// "YYYYMMDD." followed by the digits after the "." of the value's general float text:
// 36526.5 (2000-01-01 12:00) gives "20000101.5", a midnight "20000101.". The year always
// has four digits, so years below 1000 read back too. Raises EConvertError for a value
// outside the years 1 to 9999.
std::string DateTimeToTdfText(TDateTime value);
void AppendDateTimeTdfText(std::string& out, TDateTime value);

// Reads a date-time text. Missing or non-numeric date parts take 2200, 12 and 31; the
// digits after "." are the fraction of the day. Raises ERangeError "Range check error"
// for a negative date part, EConvertError "Invalid argument to date encode" for an
// impossible date or one that rounds past 9999-12-31 23:59:59.999, and EConvertError
// "'0.x' is not a valid floating point value" for a fraction that is not plain digits.
TDateTime TdfTextToDateTime(std::string_view text);

// Appends a time text ("HH:MM:SS[.fraction]") cut to the millisecond, the finest the
// format holds ("23:59:59.999999" gives "23:59:59.999", "10:00:00.0004" "10:00:00");
// true when a digit other than 0 was cut off. Other texts are appended as they are.
bool AppendMillisecondTime(std::string& out, std::string_view time);

// Whether a decimal number's text ("-1234.50") reads back from the format's 15
// significant digits as the same number: at most 15 digits from its first to its last
// that is not 0. Texts that are no number written out (a float's "1E+20") give true.
bool FitsFifteenDigits(std::string_view decimal);

// "[" + byte count + "]" + two upper-case hex digits per byte: "[3]424D00", "[0]".
std::string GraphicToTdfText(std::string_view bytes);
void AppendGraphicTdfText(std::string& out, std::string_view bytes);

// Decodes a graphic text into length and bytes. An empty text, one that does not begin
// with "[", ends inside its digits or whose length does not match the hex digits after
// "]" gives 0 and no bytes. Raises EConvertError "'%s' is not a valid integer value"
// for an empty or too long count and for a pair that is not two hex digits ("$" + pair).
void TdfTextToGraphic(std::string_view text, std::int32_t& length, std::string& bytes);

// Every byte 1 to 31 becomes "#$" + two upper-case hex digits; nothing else changes.
std::string EscapeLine(std::string_view line);
// The reverse: exactly "#$01" .. "#$1F" (upper-case digits) become their bytes.
std::string UnescapeLine(std::string_view line);
// Unescapes in place (the text only shrinks).
void UnescapeInPlace(std::string& line);

// Appends the escaped value and tells whether it would not read back as written (see
// TdfValueIsAmbiguous), in one pass over the bytes.
bool AppendEscapedValue(std::string& out, std::string_view value);

// True when a value text would not read back as written: it contains "|" or one of the
// escapes "#$01" .. "#$1F".
bool TdfValueIsAmbiguous(std::string_view value);

// The data file of a table beside a header: the header's extension (from the last "."
// after the last "/") replaced by the table name + ".dat"; appended when there is none.
std::string DataFileName(std::string_view headerPath, std::string_view tableName);
// The header path for a file the user named: its extension replaced by ".TDF", or
// ".TDF" appended when it has none. "x.dat" gives "x.TDF".
std::string TdfHeaderPath(std::string_view path);

// The values of a record line: the texts between "|" separators, count of them. The
// text after the last "|" is a value too; positions past the end give empty texts and
// values past count are ignored. The views point into line. True when the line holds
// values past count (text after the count-th "|").
bool SplitLineValues(std::string_view line, int count, std::vector<std::string_view>& values);

// The items of a header list such as "a|b|c|": each item ends with "|", and text after
// the last "|" is one more item ("a|b" has two, "" none).
std::vector<std::string_view> SplitHeaderList(std::string_view list);
// "" when FieldNames and FieldTypes each list noOfFields items; else what is wrong, for
// an error message. The lists are read whole, however long.
std::string CheckHeaderLists(std::string_view names, std::string_view types, std::int32_t noOfFields);

// What ends a line of a data file: CR (with one LF right after it belonging to the line
// end, as written), or LF alone in a file that holds no CR at all.
enum class TTdfLineEnd { CR, LF };

// Reads the lines of a data file from a byte source. A line ends at its line end (see
// TTdfLineEnd); in a CR file a lone LF stays in the line. A byte 26 (Ctrl-Z) ends the
// file, as does its physical end. A file of no bytes has no lines; a final line without
// a line end counts. A line longer than maxLine raises EConvertError naming the limit.
class TTdfLineReader {
public:
    // Fills buf with up to size bytes; returns how many, 0 at the end. May throw.
    using ReadFn = std::function<std::size_t(char* buf, std::size_t size)>;
    static constexpr std::size_t DefaultMaxLine = std::size_t(256) << 20;

    explicit TTdfLineReader(ReadFn read, std::size_t bufferSize = 1 << 20,
                            TTdfLineEnd lineEnd = TTdfLineEnd::CR, std::size_t maxLine = DefaultMaxLine);
    // The next line without its end; false when the file has ended.
    bool ReadLine(std::string& line);
    // Bytes taken from the source so far (for progress).
    std::uint64_t BytesRead() const { return bytesRead_; }

private:
    bool Fill();
    void Append(std::string& line, const char* from, const char* to) const;

    ReadFn read_;
    std::vector<char> buf_;
    char eol_;
    std::size_t maxLine_;
    std::size_t pos_ = 0, end_ = 0;
    std::uint64_t bytesRead_ = 0;
    bool sourceDone_ = false;
    bool ended_ = false;  // Ctrl-Z seen
};

// The line end of a data file read from its start: CR when a CR comes before its end
// (or a byte 26), LF otherwise. Looks at most limit + 1 bytes far: a file without a
// CR that far cannot have a first line that CR ends within the longest line anyway.
TTdfLineEnd DetectTdfLineEnd(const TTdfLineReader::ReadFn& read,
                             std::uint64_t limit = TTdfLineReader::DefaultMaxLine);

// A ReadFn over bytes in memory (tests and fuzzing).
TTdfLineReader::ReadFn MemoryReader(std::string_view bytes);
