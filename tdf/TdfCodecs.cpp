#include "TdfCodecs.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "Errors.h"
#include "IniFile.h"
#include "NumText.h"
#include "StrUtils.h"

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";
constexpr double MsPerDay = 86400000.0;
// 9999-12-31, the last day a date-time can have.
constexpr double MaxTdfDate = 2958465.0;

// Upper-case hex digits only: the writer never produces lower case, and "#$0d" is data.
int UpperHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code 1..31 of the escape "#$XX" at p, or 0 when there is none.
int EscapeAt(std::string_view s, std::size_t p) {
    if (p + 4 > s.size() || s[p] != '#' || s[p + 1] != '$') return 0;
    int hi = UpperHexValue(s[p + 2]), lo = UpperHexValue(s[p + 3]);
    if (hi < 0 || lo < 0) return 0;
    int code = hi * 16 + lo;
    return code >= 1 && code <= 31 ? code : 0;
}

// The digits after the "." of the general float text of value. A value so small that
// the general text takes an exponent (the first seconds of 1899-12-30) is written in
// plain digits instead, so that "0." + digits reads back as the same time.
void AppendFractionDigits(std::string& out, double value) {
    char buf[40];
    char* end = FormatGeneral15(buf, buf + sizeof buf, value);
    std::string_view text(buf, static_cast<std::size_t>(end - buf));
    std::size_t e = text.find('e');
    if (e == std::string_view::npos) {
        std::size_t dot = text.find('.');
        if (dot != std::string_view::npos) out.append(text.substr(dot + 1));
        return;
    }
    // Only |value| < 1E-4 gets here (day counts stay far below 1E15).
    int exponent = 0;
    std::from_chars(text.data() + e + 1, text.data() + text.size(), exponent);
    std::string_view mantissa = text.substr(0, e);
    if (!mantissa.empty() && mantissa.front() == '-') mantissa.remove_prefix(1);
    if (exponent >= 0) return;
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    for (char c : mantissa)
        if (c != '.') out += c;
}

}  // namespace

void AppendDateTimeTdfText(std::string& out, TDateTime value) {
    // Beyond the years 1 to 9999 there is no date to write; such a value never comes
    // from a date-time field.
    if (!std::isfinite(value) || value < -700000.0 || value > 3000000.0)
        throw EConvertError("Invalid date-time value " + FloatText(value));
    TDateParts p = DecodeDateTime(value);
    // A value that rounds past 9999-12-31 would be written with a fifth year digit and
    // read back as another date.
    if (p.Year < 1 || p.Year > 9999) throw EConvertError("Invalid date-time value " + FloatText(value));
    // Less than half a millisecond before midnight is dated to the next day; its
    // fraction must then be that midnight's too, or the text would read back a day late.
    double whole = std::trunc(value);
    double ms = std::round(std::fabs(value - whole) * MsPerDay);
    // 9999-12-31 has none: its last millisecond is written instead.
    if (ms >= MsPerDay) value = whole >= MaxTdfDate ? whole + (MsPerDay - 1) / MsPerDay : whole + 1;
    AppendPaddedInt(out, p.Year, 4);
    AppendPaddedInt(out, p.Month, 2);
    AppendPaddedInt(out, p.Day, 2);
    out += '.';
    AppendFractionDigits(out, value);
}

std::string DateTimeToTdfText(TDateTime value) {
    std::string out;
    out.reserve(24);
    AppendDateTimeTdfText(out, value);
    return out;
}

TDateTime TdfTextToDateTime(std::string_view text) {
    std::size_t dot = text.find('.');
    std::string_view d = dot == std::string_view::npos ? text : text.substr(0, dot);
    std::string_view f = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    auto part = [&](std::size_t from, std::size_t count, int def) {
        return IntDefault(from < d.size() ? d.substr(from, count) : std::string_view(), def);
    };
    int year = part(0, 4, 2200), month = part(4, 2, 12), day = part(6, 2, 31);
    // The date parts are unsigned 16-bit numbers.
    for (int v : {year, month, day})
        if (v < 0 || v > 65535) throw ERangeError("Range check error");
    TDateTime date = EncodeDate(year, month, day);
    double fraction = 0;
    if (!f.empty()) {
        std::string number = "0.";
        number.append(f);
        // Plain digits only: a sign or an exponent would move the value to another day.
        bool digits = std::all_of(f.begin(), f.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits || !TryTextToFloat(number, fraction))
            throw EConvertError(QuotedValue(number) + " is not a valid floating point value");
        // A fraction that rounds to a whole day is the next midnight, which past
        // 9999-12-31 is no date.
        if (date >= MaxTdfDate && std::round(fraction * MsPerDay) >= MsPerDay)
            throw EConvertError("Invalid argument to date encode");
    }
    // Before 1899-12-30 the time of day still counts forward from the date's midnight.
    return date < 0 ? date - fraction : date + fraction;
}

bool AppendMillisecondTime(std::string& out, std::string_view time) {
    const std::size_t dot = time.find('.');
    if (dot == std::string_view::npos || time.size() <= dot + 4) {
        out.append(time);
        return false;
    }
    const std::string_view cut = time.substr(dot + 4);
    if (cut.find_first_not_of("0123456789") != std::string_view::npos) {
        out.append(time);
        return false;
    }
    const std::string_view millis = time.substr(dot + 1, 3);
    out.append(time.substr(0, millis == "000" ? dot : dot + 4));
    return cut.find_first_not_of('0') != std::string_view::npos;
}

bool FitsFifteenDigits(std::string_view t) {
    if (!t.empty() && t.front() == '-') t.remove_prefix(1);
    const std::size_t dot = t.find('.');
    std::string digits(t.substr(0, dot));
    if (dot != std::string_view::npos) digits.append(t.substr(dot + 1));
    if (digits.empty() || (dot != std::string_view::npos && t.find('.', dot + 1) != std::string_view::npos) ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return true;
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return true;
    return digits.find_last_not_of('0') - first < 15;
}

void AppendGraphicTdfText(std::string& out, std::string_view bytes) {
    out += '[';
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, bytes.size());
    (void)ec;
    out.append(buf, end);
    out += ']';
    std::size_t at = out.size();
    out.resize(at + 2 * bytes.size());
    char* dst = out.data() + at;
    for (unsigned char b : bytes) {
        *dst++ = HexDigits[b >> 4];
        *dst++ = HexDigits[b & 15];
    }
}

std::string GraphicToTdfText(std::string_view bytes) {
    std::string out;
    out.reserve(2 * bytes.size() + 16);
    AppendGraphicTdfText(out, bytes);
    return out;
}

void TdfTextToGraphic(std::string_view text, std::int32_t& length, std::string& bytes) {
    length = 0;
    bytes.clear();
    if (text.empty() || text.front() != '[') return;
    std::size_t p = 1;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') ++p;
    if (p == text.size()) return;  // the text ends inside the count
    std::string_view digits = text.substr(1, p - 1);
    std::int32_t count = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size())
        throw EConvertError(QuotedValue(digits) + " is not a valid integer value");
    std::string_view rest = text.substr(p);
    if (rest.front() != ']' ||
        static_cast<std::int64_t>(rest.size()) != 2 * static_cast<std::int64_t>(count) + 1)
        return;
    std::string out(static_cast<std::size_t>(count), '\0');
    for (std::int32_t i = 0; i < count; ++i) {
        int hi = HexDigitValue(rest[1 + 2 * i]), lo = HexDigitValue(rest[2 + 2 * i]);
        if (hi < 0 || lo < 0)
            throw EConvertError(QuotedValue("$" + std::string(rest.substr(1 + 2 * i, 2))) +
                                " is not a valid integer value");
        out[i] = static_cast<char>(hi * 16 + lo);
    }
    length = count;
    bytes = std::move(out);
}

std::string EscapeLine(std::string_view line) {
    std::string out;
    out.reserve(line.size() + 16);
    AppendControlEscapes(out, line);
    return out;
}

void UnescapeInPlace(std::string& line) {
    // Escapes cannot overlap and a restored byte (1..31) can never be part of another
    // escape, so one pass from the left gives what replacing code by code would.
    std::size_t p = line.find("#$");
    if (p == std::string::npos) return;
    std::size_t out = p;
    while (p < line.size()) {
        int code = line[p] == '#' ? EscapeAt(line, p) : 0;
        if (code) {
            line[out++] = static_cast<char>(code);
            p += 4;
        } else {
            line[out++] = line[p++];
        }
    }
    line.resize(out);
}

std::string UnescapeLine(std::string_view line) {
    std::string out(line);
    UnescapeInPlace(out);
    return out;
}

namespace {

// Whether any of the 8 bytes of w is a control byte (below 32), "#" or "|": the bytes
// the writer must look at; most words of text have none.
bool WordNeedsLook(std::uint64_t w) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    const std::uint64_t control = (w - ones * 32) & ~w & highs;
    return (control | hasZero(w ^ (ones * '#')) | hasZero(w ^ (ones * '|'))) != 0;
}

}  // namespace

bool AppendEscapedValue(std::string& out, std::string_view value) {
    bool ambiguous = false;
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t p = 0; p < value.size(); ++p) {
        // Skip eight bytes at a time while none of them needs a look.
        while (p + 8 <= value.size()) {
            std::uint64_t w;
            std::memcpy(&w, value.data() + p, 8);
            if (WordNeedsLook(w)) break;
            p += 8;
        }
        if (p >= value.size()) break;
        unsigned char c = static_cast<unsigned char>(value[p]);
        if (c > '#' && c != '|') continue;  // the common case: nothing to do
        if (c == '|') {
            ambiguous = true;
        } else if (c == '#') {
            if (!ambiguous && EscapeAt(value, p)) ambiguous = true;
        } else if (c >= 1 && c <= 31) {
            out.append(value.data() + run, p - run);
            char esc[4] = {'#', '$', HexDigits[c >> 4], HexDigits[c & 15]};
            out.append(esc, 4);
            run = p + 1;
        }
    }
    out.append(value.data() + run, value.size() - run);
    return ambiguous;
}

bool TdfValueIsAmbiguous(std::string_view value) {
    for (std::size_t p = 0; p < value.size(); ++p) {
        char c = value[p];
        if (c == '|') return true;
        if (c == '#' && EscapeAt(value, p)) return true;
    }
    return false;
}

namespace {

// Position of the "." that starts the file name's extension, or npos.
std::size_t ExtensionDot(std::string_view path) {
    std::size_t p = path.find_last_of("./");
    return p != std::string_view::npos && path[p] == '.' ? p : std::string_view::npos;
}

}  // namespace

std::string DataFileName(std::string_view headerPath, std::string_view tableName) {
    std::size_t dot = ExtensionDot(headerPath);
    std::string out(dot == std::string_view::npos ? headerPath : headerPath.substr(0, dot));
    out.append(tableName);
    out += ".dat";
    return out;
}

std::string TdfHeaderPath(std::string_view path) {
    std::size_t dot = ExtensionDot(path);
    std::string out(dot == std::string_view::npos ? path : path.substr(0, dot));
    out += ".TDF";
    return out;
}

bool SplitLineValues(std::string_view line, int count, std::vector<std::string_view>& values) {
    values.clear();
    std::size_t p = 0;
    bool rest = true;  // once no separator is left, every further value is empty
    for (int i = 0; i < count; ++i) {
        if (!rest) {
            values.emplace_back();
            continue;
        }
        std::size_t bar = line.find('|', p);
        if (bar == std::string_view::npos) {
            values.push_back(line.substr(p));
            rest = false;
        } else {
            values.push_back(line.substr(p, bar - p));
            p = bar + 1;
        }
    }
    return rest && p < line.size();
}

std::vector<std::string_view> SplitHeaderList(std::string_view list) {
    std::vector<std::string_view> items;
    while (!list.empty()) {
        std::size_t bar = list.find('|');
        items.push_back(list.substr(0, bar));
        if (bar == std::string_view::npos) break;
        list.remove_prefix(bar + 1);
    }
    return items;
}

std::string CheckHeaderLists(std::string_view names, std::string_view types, std::int32_t noOfFields) {
    const std::size_t nameCount = SplitHeaderList(names).size();
    const std::size_t typeCount = SplitHeaderList(types).size();
    if (noOfFields >= 0 && nameCount == static_cast<std::size_t>(noOfFields) && typeCount == nameCount)
        return {};
    return "NoOfFields is " + std::to_string(noOfFields) + ", FieldNames lists " + std::to_string(nameCount) +
           " names and FieldTypes " + std::to_string(typeCount) + " types";
}

TTdfLineReader::TTdfLineReader(ReadFn read, std::size_t bufferSize, TTdfLineEnd lineEnd, std::size_t maxLine)
    : read_(std::move(read)),
      buf_(std::max<std::size_t>(bufferSize, 1)),
      eol_(lineEnd == TTdfLineEnd::LF ? '\n' : '\r'),
      maxLine_(maxLine) {}

bool TTdfLineReader::Fill() {
    if (sourceDone_) return false;
    std::size_t n = read_(buf_.data(), buf_.size());
    bytesRead_ += n;
    pos_ = 0;
    end_ = n;
    if (n == 0) sourceDone_ = true;
    return n != 0;
}

void TTdfLineReader::Append(std::string& line, const char* from, const char* to) const {
    if (line.size() + static_cast<std::size_t>(to - from) > maxLine_)
        throw EConvertError("the line is longer than " + std::to_string(maxLine_) +
                            " bytes, the longest line an import reads");
    line.append(from, to);
}

bool TTdfLineReader::ReadLine(std::string& line) {
    line.clear();
    if (ended_) return false;
    if (pos_ == end_ && !Fill()) return false;
    if (buf_[pos_] == 26) {
        ended_ = true;
        return false;
    }
    for (;;) {
        const char* start = buf_.data() + pos_;
        const char* stop = buf_.data() + end_;
        const char* eol =
            static_cast<const char*>(std::memchr(start, eol_, static_cast<std::size_t>(stop - start)));
        const char* z = static_cast<const char*>(
            std::memchr(start, 26, static_cast<std::size_t>((eol ? eol : stop) - start)));
        if (z) {
            Append(line, start, z);
            pos_ = static_cast<std::size_t>(z - buf_.data());
            ended_ = true;
            return true;
        }
        if (eol) {
            Append(line, start, eol);
            pos_ = static_cast<std::size_t>(eol - buf_.data()) + 1;
            // One LF after a CR belongs to the line end, also across a buffer refill.
            if (eol_ == '\r') {
                if (pos_ == end_) Fill();
                if (pos_ < end_ && buf_[pos_] == '\n') ++pos_;
            }
            return true;
        }
        Append(line, start, stop);
        pos_ = end_;
        if (!Fill()) return true;  // a last line without its line end
    }
}

TTdfLineEnd DetectTdfLineEnd(const TTdfLineReader::ReadFn& read, std::uint64_t limit) {
    std::vector<char> buf(std::size_t(1) << 16);
    std::uint64_t seen = 0;
    while (seen <= limit) {
        std::size_t n = read(buf.data(), buf.size());
        if (n == 0) break;
        // Only a CR that can end the first line counts: one within limit bytes.
        n = static_cast<std::size_t>(std::min<std::uint64_t>(n, limit + 1 - seen));
        for (std::size_t i = 0; i < n; ++i) {
            if (buf[i] == '\r') return TTdfLineEnd::CR;
            if (buf[i] == 26) return TTdfLineEnd::LF;
        }
        seen += n;
    }
    return TTdfLineEnd::LF;
}

TTdfLineReader::ReadFn MemoryReader(std::string_view bytes) {
    return [bytes, at = std::size_t(0)](char* buf, std::size_t size) mutable {
        std::size_t n = std::min(size, bytes.size() - at);
        std::memcpy(buf, bytes.data() + at, n);
        at += n;
        return n;
    };
}
