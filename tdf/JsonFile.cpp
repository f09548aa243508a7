/*
 * Writes a table as a JSON array or as JSON Lines and appends the objects of a JSON Lines file to
 * a table. On export AppendObject turns a record into one object, choosing the JSON form by field
 * type and text. On import TJsonRows reads a line, TJsonParser splits it into members, and the
 * values are put in the order of the field map before SetJsonValue stores them. ReadFirstLine,
 * ReadNames and SetPositions have to run in that order before the first Next. Exported JSON Lines
 * begin with a metadata line of field names and types, of which the import uses the names alone.
 */
#include "JsonFile.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <unordered_map>

#include "DbError.h"
#include "EnumNames.h"
#include "StrUtils.h"
#include "Table.h"
#include "TdfCodecs.h"
#include "Transfer.h"
#include "Utf8Text.h"

using transfer::TUnwritable;

namespace {

constexpr char Base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The key of the metadata line: no field of a table is spelt so by chance.
constexpr std::string_view MetadataKey = "@rowferry";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The significant digits of a decimal's text ("-0012.50" has 3).
int SignificantDigits(std::string_view text) {
    const std::size_t e = text.find_first_of("eE");
    text = text.substr(0, e);
    int digits = 0, trailingZeros = 0;
    bool started = false;
    for (char c : text) {
        if (!IsDigit(c)) continue;
        if (c == '0' && !started) continue;
        started = true;
        ++digits;
        trailingZeros = c == '0' ? trailingZeros + 1 : 0;
    }
    // Zeros at the end are taken off only when there is a point: 100.00 has five digits, four of
    // them trailing zeros, so 1 remains, while 1200 counts as 4.
    return digits - (text.find('.') == std::string_view::npos ? 0 : trailingZeros);
}

// A value as JSON where the reader takes the number exactly, else false.
bool AppendNumber(std::string& out, TFieldType type, std::string_view text) {
    // False is no failure: AppendObject then writes the same text as a JSON string, so infinity or
    // 05 keeps its spelling.
    if (!IsJsonNumber(text)) return false;
    if (IsIntegerType(type)) {
        std::int64_t v = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        // Up to 2^53 a double holds every integer exactly, and many JSON readers keep numbers as
        // doubles. 9007199254740992 is written as a number, 9007199254740993 as a string.
        constexpr std::int64_t exact = std::int64_t(1) << 53;
        if (ec != std::errc() || end != text.data() + text.size() || v > exact || v < -exact) return false;
    } else if (type != ftFloat && SignificantDigits(text) > 15) {
        // A decimal of up to 15 significant digits survives the way through a double; a longer one
        // goes out as a string. ftFloat is exempt from this count.
        return false;
    }
    out.append(text);
    return true;
}

// The line of one record: {"name":value,...}. A text that is no UTF-8 goes into bad.
void AppendObject(std::string& out, const std::vector<TTdfFile::TLineField>& fields,
                  const std::vector<std::string>& keys, TRecordReader& record, TUnwritable& bad) {
    std::string_view text;
    out += '{';
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto [index, type] = fields[i];
        out += keys[i];
        if (!record.Text(index, text)) {
            out += "null";
            continue;
        }
        if (IsBinaryType(type)) {
            out += '"';
            AppendBase64(out, text);
            out += '"';
            continue;
        }
        // Other texts of a boolean field fall through, are tried as a number and else written as a
        // string.
        if (type == ftBoolean && (text == "True" || text == "False")) {
            out += text == "True" ? "true" : "false";
            continue;
        }
        const bool number = IsIntegerType(type) || type == ftFloat || type == ftBCD || type == ftCurrency ||
                            type == ftBoolean;
        if (number && AppendNumber(out, type, text)) continue;
        if (!AppendJsonString(out, text)) {
            bad.field = index;
            bad.value = std::string(text);
            return;
        }
    }
    out += '}';
}

// Walks once through the text, with i_ at the next unread byte. The reading methods return "" on
// success and else a message, which Object passes straight up, so the first error ends the line.
// The text is viewed, not copied, and must outlive the parser.
class TJsonParser {
public:
    explicit TJsonParser(std::string_view text) : s_(text) {}

    std::string Object(std::vector<TJsonMember>& members) {
        members.clear();
        Blanks();
        if (!Take('{')) return "the line holds no JSON object";
        Blanks();
        if (Take('}')) return End();
        for (;;) {
            TJsonMember& m = members.emplace_back();
            Blanks();
            if (Peek() != '"') return Error("a member's name");
            if (std::string e = String(m.Name); !e.empty()) return e;
            Blanks();
            if (!Take(':')) return Error("':'");
            Blanks();
            if (std::string e = Value(m); !e.empty()) return e;
            Blanks();
            if (Take('}')) return End();
            // After a comma the loop insists on another name, which refuses {"a":1,} at its
            // closing brace.
            if (!Take(',')) return Error("',' or '}'");
        }
    }

private:
    // '\0' at the end lets the callers compare without a bounds check, as no token they look for
    // is that byte.
    char Peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
    bool Take(char c) {
        if (Peek() != c) return false;
        ++i_;
        return true;
    }
    void Blanks() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
    }
    std::string Error(const char* expected) const {
        return std::string("the JSON object is cut short or malformed at byte ") + std::to_string(i_ + 1) +
               " (" + expected + " expected)";
    }
    std::string End() {
        Blanks();
        return i_ == s_.size() ? "" : "the line holds more than one JSON object";
    }
    std::string Value(TJsonMember& m) {
        const char c = Peek();
        if (c == '"') {
            m.ValueKind = TJsonMember::String;
            return String(m.Value);
        }
        if (c == '{' || c == '[') {
            m.ValueKind = TJsonMember::Nested;
            return "the member " + QuotedValue(m.Name) + " holds a nested " +
                   (c == '{' ? "object" : "array") + ", which no field takes";
        }
        for (const auto& [word, kind, value] : {std::tuple{"true", TJsonMember::Boolean, "True"},
                                                std::tuple{"false", TJsonMember::Boolean, "False"},
                                                std::tuple{"null", TJsonMember::Null, ""}}) {
            // Compares only the beginning: in truex the word true is taken, and Object then fails
            // on the x, where it wants a comma or a brace.
            if (s_.substr(i_, std::strlen(word)) == word) {
                i_ += std::strlen(word);
                m.ValueKind = kind;
                m.Value = value;
                return {};
            }
        }
        // Takes the longest run of characters a number may hold and lets IsJsonNumber judge it, so
        // 1-2 is refused as a whole, and so is an empty run. The value remains text, which loses
        // no digits to a double. On failure i_ goes back so that the error names the value's first
        // byte.
        const std::size_t start = i_;
        while (i_ < s_.size() && std::string_view("+-0123456789.eE").find(s_[i_]) != std::string_view::npos)
            ++i_;
        m.Value.assign(s_.substr(start, i_ - start));
        m.ValueKind = TJsonMember::Number;
        return IsJsonNumber(m.Value) ? "" : (i_ = start, Error("a value"));
    }
    std::string String(std::string& out) {
        out.clear();
        ++i_;  // the opening quote
        for (;;) {
            if (i_ >= s_.size()) return Error("'\"'");
            const char c = s_[i_++];
            if (c == '"') return {};
            if (static_cast<unsigned char>(c) < 0x20) return (--i_, Error("an escaped control character"));
            if (c != '\\') {
                out += c;
                continue;
            }
            // At the end of the text e is '\0', which falls to default, and the step back there
            // undoes the ++i_.
            const char e = Peek();
            ++i_;
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    char32_t cp = 0;
                    if (!Hex4(cp)) return Error("four hex digits");
                    // A surrogate pair is one character.
                    if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(i_, 2) == "\\u") {
                        i_ += 2;
                        char32_t low = 0;
                        if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF) return Error("a low surrogate");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                        return Error("a whole surrogate pair");
                    }
                    AppendUtf8(out, cp);
                    break;
                }
                default:
                    return (--i_, Error("an escape"));
            }
        }
    }
    bool Hex4(char32_t& cp) {
        if (i_ + 4 > s_.size()) return false;
        unsigned v = 0;
        const auto [end, ec] = std::from_chars(s_.data() + i_, s_.data() + i_ + 4, v, 16);
        // from_chars stops at the first character that is no hex digit, so 12G4 ends after two. i_
        // moves only on success.
        if (ec != std::errc() || end != s_.data() + i_ + 4) return false;
        i_ += 4;
        cp = v;
        return true;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

// The objects of a JSON Lines file, their values placed by their keys.
class TJsonRows : public transfer::TRecordSource {
public:
    explicit TJsonRows(const std::string& path)
        : file_(path),
          reader_([this](char* buf, std::size_t size) { return file_.Read(buf, size); }, 1 << 20,
                  TTdfLineEnd::LF) {}

    // The first line; EConvertError for an empty file.
    void ReadFirstLine(const std::string& path) {
        if (!NextLine()) throw EConvertError("The file " + path + " is empty: it has no JSON object");
    }
    // The names of the fields: the metadata line's ({"@rowferry":"fields","id":"ftInteger",
    // ...}), else the first object's keys, which is then the first record.
    std::vector<std::string> ReadNames(const std::string& path) {
        const std::string error = ParseJsonObject(line_, members_);
        if (!error.empty()) throw EConvertError("The first line of " + path + " cannot be read: " + error);
        const bool metadata = !members_.empty() && members_[0].Name == MetadataKey;
        std::vector<std::string> names;
        for (std::size_t i = metadata ? 1 : 0; i < members_.size(); ++i) names.push_back(members_[i].Name);
        // A first line without metadata is a record as well: pending_ makes the first Next parse
        // line_ again instead of reading on. {"id":7} thus yields the name id and then the record
        // with 7.
        pending_ = !metadata;
        SetPositions(names);
        return names;
    }

    // Called by ReadNames and again by ImportTable, whose list of names is the final one. A
    // position is an index into the names, into texts_ and into the values that Next fills.
    void SetPositions(const std::vector<std::string>& names) {
        positions_.clear();
        folded_.clear();
        for (std::size_t p = 0; p < names.size(); ++p) {
            positions_.emplace(names[p], p);
            folded_.emplace(UpperText(names[p]), p);  // the first of a spelling wins
        }
        texts_.assign(names.size(), {});
    }

    bool Next(std::vector<TFileValue>& values) override {
        if (!pending_ && !NextLine()) return false;
        pending_ = false;
        refusal_ = ParseJsonObject(line_, members_);
        // A position that no key names stays empty and unquoted, which SetJsonValue reads as null.
        values.assign(texts_.size(), TFileValue{});
        if (!refusal_.empty()) return true;
        for (TJsonMember& m : members_) {
            // The exact spelling first, then the name in other letter case, as fields pair.
            std::size_t position = 0;
            if (auto exact = positions_.find(m.Name); exact != positions_.end()) {
                position = exact->second;
            } else if (auto folded = folded_.find(UpperText(m.Name)); folded != folded_.end()) {
                position = folded->second;
            } else {
                refusal_ = "the key " + QuotedValue(m.Name) + " names no field of the table";
                return true;
            }
            // The view handed out must not point into members_, which the next parse clears;
            // texts_ keeps the bytes until the next call of Next. Swapping spares a copy. A key
            // given twice leaves its last value.
            std::string& text = texts_[position];
            text.swap(m.Value);
            // Quoted means not null here: a JSON "" and a null both have an empty text, and this
            // flag tells them apart.
            values[position] = TFileValue{text, m.ValueKind != TJsonMember::Null};
        }
        return true;
    }
    std::int64_t Line() const override { return line_number_; }
    std::uint64_t BytesRead() const override { return reader_.BytesRead(); }
    std::uint64_t TotalBytes() const override { return file_.Size(); }
    std::string Refusal() const override { return refusal_; }

private:
    bool NextLine() {
        do {
            if (!reader_.ReadLine(line_)) return false;
            ++line_number_;
            // The reader splits at LF, so a CR LF file leaves a CR here, and a line of CR alone
            // becomes blank.
            if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        } while (line_.find_first_not_of(" \t") == std::string::npos);  // blank lines between objects
        return true;
    }

    transfer::TInputFile file_;
    TTdfLineReader reader_;
    std::string line_;
    std::int64_t line_number_ = 0;
    bool pending_ = false;  // line_ holds the first record, not yet handed out
    std::vector<TJsonMember> members_;
    std::unordered_map<std::string, std::size_t> positions_, folded_;
    std::vector<std::string> texts_;
    std::string refusal_;
};

// An ftInteger field given "" is cleared, as it has no empty text. Numbers and booleans arrive as
// texts such as 12.5 or True and go in through SetAsString.
void SetJsonValue(TField& f, TFieldType type, const TFileValue& value, std::string& bytes) {
    if (value.Text.empty()) {
        // "" is the empty text; null (or no key) is null.
        if (value.Quoted && (IsTextType(type) || IsBinaryType(type)))
            f.SetEmptyText();
        else
            f.Clear();
    } else if (IsBinaryType(type)) {
        if (!DecodeBase64(value.Text, bytes))
            throw EDatabaseError("the value of " + f.FieldName() + " is no base64 text");
        f.SetAsString(bytes);
    } else {
        f.SetAsString(value.Text);
    }
}

}  // namespace

bool AppendJsonString(std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    out += '"';
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            char32_t cp;
            const std::size_t n = DecodeUtf8(text, i, cp);
            // n is 0 for bytes that are no UTF-8, and the resize then takes back the opening quote
            // too. A valid sequence is stepped over and stays in the run, copied as it is.
            if (n == 0) {
                out.resize(start);
                return false;
            }
            i += n;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        // Copies what lies between the last escape and this one. For a"b that is the a, then comes
        // the escaped quote; run moves past it and the b follows after the loop.
        out.append(text.substr(run, i - run));
        static constexpr char hex[] = "0123456789abcdef";
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
        }
        run = ++i;
    }
    out.append(text.substr(run));
    out += '"';
    return true;
}

bool IsJsonNumber(std::string_view t) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < t.size() && IsDigit(t[i])) ++i;
        return i > from;
    };
    if (i < t.size() && t[i] == '-') ++i;
    // A leading zero must stand alone: in 012 the scan stops after the 0 and the last comparison
    // fails.
    if (i < t.size() && t[i] == '0')
        ++i;
    else if (!digits())
        return false;
    if (i < t.size() && t[i] == '.' && (++i, !digits())) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == t.size();
}

void AppendBase64(std::string& out, std::string_view bytes) {
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts keep a byte of 0x80 or more from being sign-extended over the other bits.
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += Base64Digits[(v >> s) & 63];
    }
    if (const std::size_t left = bytes.size() - i; left > 0) {
        // One or two bytes are left, filled up with zero bits. The byte 0x41 gives v = 0x410000,
        // whose top two groups of six bits are both 16, so the text is QQ==.
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (left == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += Base64Digits[(v >> 18) & 63];
        out += Base64Digits[(v >> 12) & 63];
        out += left == 2 ? Base64Digits[(v >> 6) & 63] : '=';
        out += '=';
    }
}

bool DecodeBase64(std::string_view text, std::string& out) {
    out.clear();
    if (text.size() % 4 != 0) return false;
    unsigned v = 0;
    int bits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // In QQ== the first = stands at index 2 and another follows, which passes; in Q=== it
        // stands at index 1 and is refused.
        if (c == '=') {
            // Padding only at the end, at most two.
            if (i + 2 < text.size() || (i + 1 < text.size() && text[i + 1] != '=')) return false;
            break;
        }
        const char* at = std::strchr(Base64Digits, c);
        // strchr also finds the string's terminating '\0', hence the second test.
        if (!at || c == '\0') return false;
        v = v << 6 | static_cast<unsigned>(at - Base64Digits);
        bits += 6;
        // A byte is ready once eight bits are in: QQ gives 12 bits, of which the upper eight are
        // 0x41 and the lower four are dropped at the end.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((v >> bits) & 0xFF);
        }
    }
    return true;
}

std::string ParseJsonObject(std::string_view line, std::vector<TJsonMember>& members) {
    return TJsonParser(line).Object(members);
}

TJsonFile::TJsonFile(std::string fileName, bool lines) : fileName_(std::move(fileName)), lines_(lines) {}

TTdfExportResult TJsonFile::ExportTable(TTable& table) {
    if (!table.Active()) throw EDatabaseError("No table is open");
    transfer::TPendingFile::CheckNameRoom(fileName_);
    const std::vector<TTdfFile::TLineField> fields = transfer::DataFields(table);
    std::vector<std::string> keys;  // "name": and ,"name": written once
    // Must spell the key as MetadataKey does, or ReadNames would take this line for a record.
    std::string meta = "{\"@rowferry\":\"fields\"";
    TEnumNameList types(TypeInfoOfFieldType());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::string key = i == 0 ? "" : ",";
        if (!AppendJsonString(key, table.Fields(fields[i].Index).FieldName()))
            throw EConvertError("The field name " + QuotedValue(table.Fields(fields[i].Index).FieldName()) +
                                " is no UTF-8 text, which a JSON file holds");
        types.Value = fields[i].Type;
        // The first key carries no comma because it opens a record's object, but here the
        // @rowferry member stands before it, so the comma is added.
        meta += (i == 0 ? "," : "") + key + ":\"" + types.Name() + "\"";
        keys.push_back(key + ":");
    }
    meta += "}\n";
    transfer::TPendingFile data(fileName_);
    data.Write(lines_ ? meta : "[\n");

    TTdfExportResult result;
    bool first = true;
    const auto writeObject = [&](std::string& out, TRecordReader& record, std::int64_t&, TUnwritable& bad) {
        // The comma goes in front of an object and into the same output, so it is dropped together
        // with a record that is left out. first turns false only once an object is whole, which
        // keeps a comma from standing before the first one written.
        if (!lines_ && !first) out += ",\n";
        AppendObject(out, fields, keys, record, bad);
        if (bad.field < 0) first = false;
    };
    if (!transfer::WriteRecords(table, fields, data, progress_, writeObject, lines_ ? "\n" : "", result))
        return result;
    // With no object the file is [ and ] on two lines; otherwise the last object still needs its
    // line end.
    if (!lines_) data.Write(first ? "]\n" : "\n]\n");
    data.Commit();
    transfer::WarnOfLeftOut(result);
    return result;
}

TTdfImportResult TJsonFile::ImportTable(TTable& table) {
    if (!lines_) throw EConvertError("Only JSON Lines files are read (one object a line, \".jsonl\")");
    if (!table.Active()) table.Open();
    if (table.State() == dsInsert || table.State() == dsEdit) table.Cancel();
    TTdfImportResult result;
    TJsonRows rows(fileName_);
    rows.ReadFirstLine(fileName_);
    std::vector<std::string> names = rows.ReadNames(fileName_);
    // A later object may name any field of the table, also one the first line does not.
    for (int i = 0; i < table.FieldCount(); ++i) {
        const TField& f = table.Fields(i);
        if (f.FieldKind() == fkData && std::find(names.begin(), names.end(), f.FieldName()) == names.end())
            names.push_back(f.FieldName());
    }
    // The list may have grown since ReadNames set the positions, and rows and map must agree on
    // its order.
    rows.SetPositions(names);
    std::vector<FieldMapEntry> map(names.size());
    for (std::size_t p = 0; p < names.size(); ++p) {
        transfer::MatchTableField(table, names[p], nullptr, map[p]);
        map[p].Position = static_cast<std::int32_t>(p);
        // A key of the first line that names no field keeps its position, so its values in later
        // objects are passed over. A key first met later that names no field makes Next refuse
        // that object.
        if (map[p].FieldIndex == -1)
            result.Warnings.push_back("the key " + QuotedValue(names[p]) +
                                      " of the file names no field of the table " + table.TableName() +
                                      "; its values are not imported");
    }
    if (!transfer::CountMatched(map, table.TableName(), result)) return result;
    transfer::ImportRecords(table, map, rows, SetJsonValue, transfer::TMissingFields::Default, progress_,
                            result);
    return result;
}
