/*
 * Writes values as CSV fields and reads CSV records back from a source that hands out bytes in
 * pieces. On the way out a field is quoted only where reading it back plain would change its
 * meaning. On the way in, TCsvReader refills one buffer through Available, collects a record's
 * unescaped bytes in record_ and marks each field there by offset, so a field may span several
 * refills. Its options must be set before the records they apply to are read. ReadCsvText runs the
 * reader over text already in memory.
 */
#include "CsvCodecs.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "Errors.h"

namespace {

// The bytes that end an unquoted field, and with the quote those that make a field
// need quotes.
constexpr std::array<bool, 256> Table(std::string_view bytes) {
    std::array<bool, 256> t{};
    // The cast keeps bytes above 127 from becoming negative indexes where char is signed.
    for (char c : bytes) t[static_cast<unsigned char>(c)] = true;
    return t;
}
constexpr std::array<bool, 256> EndsField = Table(",\r\n");
constexpr std::array<bool, 256> NeedsQuotes = Table(",\"\r\n");

const char* FindIn(const std::array<bool, 256>& table, const char* from, const char* to) {
    while (from != to && !table[static_cast<unsigned char>(*from)]) ++from;
    // Gives the end pointer when no byte matches; callers compare with it to tell "found" from
    // "ran out".
    return from;
}

}  // namespace

namespace {

// Each quote character inside the value is doubled: a"b is written as "a""b". An empty value skips
// the loop and comes out as two quotes.
void AppendQuoted(std::string& out, std::string_view value, char quoteChar) {
    const char* begin = value.data();
    const char* end = begin + value.size();
    out += quoteChar;
    for (const char* p = begin; p != end;) {
        const char* quote =
            static_cast<const char*>(std::memchr(p, quoteChar, static_cast<std::size_t>(end - p)));
        if (!quote) {
            out.append(p, end);
            break;
        }
        // This piece includes the quote it found, and the next line adds the second one.
        out.append(p, quote + 1);
        out += quoteChar;
        p = quote + 1;
    }
    out += quoteChar;
}

bool BeginsWithMark(std::string_view value) { return value.substr(0, 3) == "\xEF\xBB\xBF"; }

}  // namespace

// An empty value is quoted too, so that the reader's Quoted flag can tell it from a field with
// nothing in it.
void AppendCsvField(std::string& out, std::string_view value) {
    const char* begin = value.data();
    const char* end = begin + value.size();
    // A byte-order mark at the start of a file is skipped: one that begins a value is
    // quoted, so that the value reads back whole wherever it stands.
    if (!value.empty() && FindIn(NeedsQuotes, begin, end) == end && !BeginsWithMark(value)) {
        out.append(value);
        return;
    }
    AppendQuoted(out, value, '"');
}

void AppendCsvField(std::string& out, std::string_view value, const TCsvOptions& options) {
    const bool plain = options.Separator == ',' && options.Quote == '"';
    if (plain && !(options.HasNullText && value == options.NullText)) return AppendCsvField(out, value);
    // A value that happens to equal the null text is quoted, since only an unquoted match reads
    // back as null: with "NULL" as the null text, the word NULL itself is written in quotes.
    bool quote = value.empty() || BeginsWithMark(value) || (options.HasNullText && value == options.NullText);
    for (std::size_t i = 0; i < value.size() && !quote; ++i) {
        const char c = value[i];
        quote = c == options.Separator || c == options.Quote || c == '\r' || c == '\n';
    }
    if (quote)
        AppendQuoted(out, value, options.Quote);
    else
        out.append(value);
}

// An empty result means the options can be used together; otherwise the text names the first
// problem found.
std::string CsvOptionsProblem(const TCsvOptions& options) {
    const auto isLineEnd = [](char c) { return c == '\r' || c == '\n'; };
    if (isLineEnd(options.Separator)) return "the separator cannot be a line end";
    if (isLineEnd(options.Quote)) return "the quote character cannot be a line end";
    if (options.Separator == options.Quote)
        return std::string("the separator and the quote character are both '") + options.Separator + "'";
    // The null text is recognised only as a whole unquoted field, so it must not hold a character
    // that would end the field or call for quotes.
    if (options.HasNullText) {
        for (char c : options.NullText) {
            if (c == options.Separator || c == options.Quote || isLineEnd(c))
                return "the text for null cannot hold the separator, the quote character or a line end";
        }
    }
    return {};
}

// Picks the candidate whose count on the first line recurs on the most lines. For "a;b,c\n1;2\n"
// the comma counts 1 and 0, so one line agrees; the semicolon counts 1 and 1, so two agree and it
// wins. A tie goes to the earlier candidate, and comma is the answer when none occurs on the first
// line.
char GuessCsvSeparator(std::string_view head) {
    char best = ',';
    int bestLines = 0;
    for (char candidate : {',', ';', '\t', '|'}) {
        // The count on each line, then how many lines share the first line's count.
        std::vector<int> counts(1, 0);
        bool quoted = false;
        for (char c : head) {
            // A doubled quote flips the state twice and so changes nothing. Separators and line
            // breaks inside quotes are passed over.
            if (c == '"') quoted = !quoted;
            if (quoted) continue;
            if (c == '\n') {
                // Twenty lines are enough for the guess; the rest of the text is not looked at.
                if (counts.size() == 20) break;
                counts.push_back(0);
            } else if (c == candidate) {
                ++counts.back();
            }
        }
        if (counts.size() > 1 && counts.back() == 0) counts.pop_back();  // a cut last line
        if (counts.front() == 0) continue;
        const int alike = static_cast<int>(std::count(counts.begin(), counts.end(), counts.front()));
        if (alike > bestLines) {
            best = candidate;
            bestLines = alike;
        }
    }
    return best;
}

// Takes "tab", a backslash followed by t, or any single byte. The separator is left alone on
// false, and whether it suits the other options is for CsvOptionsProblem to say.
bool ParseCsvSeparator(std::string_view word, char& separator) {
    if (word == "tab" || word == "\\t") {
        separator = '\t';
        return true;
    }
    if (word.size() != 1) return false;
    separator = word[0];
    return true;
}

TCsvReader::TCsvReader(ReadFn read, std::size_t bufferSize, std::size_t maxRecord)
    : read_(std::move(read)),
      buf_(std::max<std::size_t>(bufferSize, 4)),
      maxRecord_(maxRecord),
      endsField_(EndsField) {}

void TCsvReader::SetOptions(const TCsvOptions& options) {
    separator_ = options.Separator;
    quote_ = options.Quote;
    // The quote is not among the ending bytes: it has a meaning only at the start of a field and
    // is plain data further in. The null text is not kept, as the reader leaves that comparison to
    // its caller.
    endsField_ = Table(std::string{separator_, '\r', '\n'});
}

// Refills only once the buffer is used up, and then overwrites it from the start, so pointers into
// buf_ must be taken anew after each call. A read of 0 bytes is the end, and the source is not
// asked again.
bool TCsvReader::Available() {
    if (pos_ < end_) return true;
    if (sourceDone_) return false;
    const std::size_t n = read_(buf_.data(), buf_.size());
    bytesRead_ += n;
    pos_ = 0;
    end_ = n;
    if (n == 0) sourceDone_ = true;
    return n != 0;
}

void TCsvReader::Append(const char* from, const char* to) {
    // Without a limit, one missing closing quote could draw the whole rest of the source into
    // record_.
    if (record_.size() + static_cast<std::size_t>(to - from) > maxRecord_)
        throw EConvertError("the record is longer than " + std::to_string(maxRecord_) +
                            " bytes, the longest record an import reads");
    record_.append(from, to);
}

void TCsvReader::SkipByteOrderMark() {
    started_ = true;
    static constexpr char Mark[] = "\xEF\xBB\xBF";
    // A source gives its first bytes in one piece unless it is tiny; a mark cut by a
    // short read is taken as data.
    if (Available() && end_ - pos_ >= 3 && std::memcmp(buf_.data() + pos_, Mark, 3) == 0) pos_ += 3;
}

// After the opening quote: the field's bytes up to its closing quote, "" read as one
// quote. Line breaks inside count as lines.
void TCsvReader::ReadQuoted() {
    for (;;) {
        if (!Available()) {
            // Noted, not thrown: the text read so far stays in the record. The first problem of a
            // record is the one kept, and the number counts fields from 1.
            if (error_.empty())
                error_ = "the quoted value " + std::to_string(spans_.size() + 1) + " has no closing quote";
            return;
        }
        const char* start = buf_.data() + pos_;
        const char* stop = buf_.data() + end_;
        const char* quote =
            static_cast<const char*>(std::memchr(start, quote_, static_cast<std::size_t>(stop - start)));
        const char* until = quote ? quote : stop;
        nextLine_ += std::count(start, until, '\n');
        Append(start, until);
        pos_ = static_cast<std::size_t>(until - buf_.data());
        if (!quote) continue;
        ++pos_;
        // The byte after a quote decides: a second quote is data, anything else means the field
        // has closed. Asking Available first lets a pair split between two reads still count as
        // one quote, so a""b" reads as a"b.
        if (!Available() || buf_[pos_] != quote_) return;
        record_ += quote_;
        ++pos_;
    }
}

// Bytes up to the comma or line end that ends the field; true when there were any.
bool TCsvReader::ReadUnquoted() {
    bool any = false;
    while (Available()) {
        const char* start = buf_.data() + pos_;
        const char* stop = buf_.data() + end_;
        const char* at = FindIn(endsField_, start, stop);
        any = any || at != start;
        Append(start, at);
        pos_ = static_cast<std::size_t>(at - buf_.data());
        // Stopping short of the buffer's end means an ending byte was found, and it is left for
        // ReadRecord to take. Otherwise the field may go on in the next refill.
        if (at != stop) break;
    }
    return any;
}

bool TCsvReader::ReadRecord(std::vector<TFileValue>& fields) {
    record_.clear();
    spans_.clear();
    error_.clear();
    fields.clear();
    if (!started_) SkipByteOrderMark();
    // A line end at the very end of the source therefore starts no extra record, while a blank
    // line gives a record with one empty field.
    if (!Available()) return false;
    line_ = nextLine_;
    for (;;) {
        TSpan span{record_.size(), 0, false};
        if (Available() && buf_[pos_] == quote_) {
            ++pos_;
            span.Quoted = true;
            ReadQuoted();
        }
        // Text after a closing quote is kept, but the record is malformed.
        if (ReadUnquoted() && span.Quoted && error_.empty())
            error_ = "the quoted value " + std::to_string(spans_.size() + 1) + " is followed by other text";
        span.Length = record_.size() - span.Offset;
        spans_.push_back(span);
        // The source may end without a line end. For "a," the separator starts another round,
        // which adds an empty second field before stopping here.
        if (!Available()) break;
        const char c = buf_[pos_++];
        if (c == separator_) continue;
        ++nextLine_;
        // CR, LF and CR LF each end one record; the LF is looked for through Available because it
        // may come with the next read.
        if (c == '\r' && Available() && buf_[pos_] == '\n') ++pos_;
        break;
    }
    // The views are made only now, because record_ may move in memory while it grows. They hold
    // until the next ReadRecord clears it.
    for (const TSpan& s : spans_)
        fields.push_back({std::string_view(record_).substr(s.Offset, s.Length), s.Quoted});
    return true;
}

std::vector<std::vector<std::string>> ReadCsvText(std::string_view text, const TCsvOptions& options,
                                                  std::size_t most) {
    std::size_t at = 0;
    TCsvReader reader([&](char* buf, std::size_t size) {
        const std::size_t n = std::min(size, text.size() - at);
        if (n > 0) std::memcpy(buf, text.data() + at, n);
        at += n;
        return n;
    });
    reader.SetOptions(options);
    std::vector<std::vector<std::string>> records;
    std::vector<TFileValue> values;
    // The count is tested first, so no record beyond the limit is parsed.
    while (records.size() < most && reader.ReadRecord(values)) {
        // Values are copied, since the next round overwrites what the views point to. An unquoted
        // null text becomes an empty string, so null and empty look alike in the result.
        auto& record = records.emplace_back();
        for (const TFileValue& v : values)
            record.emplace_back(
                !v.Quoted && options.HasNullText && v.Text == options.NullText ? std::string_view() : v.Text);
    }
    return records;
}
