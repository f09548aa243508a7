#include "StrUtils.h"

#include <algorithm>
#include <cstring>

namespace {

// Index of the first occurrence of pattern, or npos; an empty pattern never occurs.
std::size_t FindFirst(std::string_view text, std::string_view pattern) {
    // std::string_view::find reports an empty pattern at position 0. Without this test SplitOff
    // would return "" and leave text as it was, so a caller looping until text is empty would
    // never finish.
    if (pattern.empty()) return std::string_view::npos;
    return text.find(pattern);
}

bool IsPrintable(char c) {
    auto code = static_cast<unsigned char>(c);
    // The blank (32) falls outside the range, so the NonPrintable trimmers drop spaces as well as
    // control bytes and bytes from 127 up.
    return code >= 33 && code <= 126;
}

}  // namespace

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The result is a view into the caller's bytes, so it must not outlive them; a view of a temporary
// string dangles once the statement ends.
std::string_view TrimSpace(std::string_view text) {
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

std::string TextAfter(std::string_view text, std::string_view separator) {
    std::size_t p = FindFirst(text, separator);
    if (p == std::string_view::npos) return {};
    return std::string(text.substr(p + separator.size()));
}

std::string TextBefore(std::string_view text, std::string_view separator) {
    std::size_t p = FindFirst(text, separator);
    if (p == std::string_view::npos) return std::string(text);
    return std::string(text.substr(0, p));
}

std::string SplitOff(std::string& text, std::string_view separator) {
    std::size_t p = FindFirst(text, separator);
    if (p == std::string::npos) {
        std::string result = std::move(text);
        // A moved-from string has an unspecified value, so only this call guarantees that text is
        // empty.
        text.clear();
        return result;
    }
    // The head is copied before erase shifts the bytes. With ";" the text "k;v;w" returns "k" and
    // becomes "v;w"; "a;" returns "a" and becomes empty, just as "a" does.
    std::string result = text.substr(0, p);
    text.erase(0, p + separator.size());
    return result;
}

std::string ReplaceFirst(std::string_view text, std::string_view pattern, std::string_view replacement) {
    std::size_t p = FindFirst(text, pattern);
    if (p == std::string_view::npos) return std::string(text);
    std::string result;
    // A match was found, so text is at least as long as pattern and the subtraction cannot wrap.
    result.reserve(text.size() - pattern.size() + replacement.size());
    result.append(text.substr(0, p)).append(replacement).append(text.substr(p + pattern.size()));
    return result;
}

std::string ReplaceEach(std::string_view text, std::string_view pattern, std::string_view replacement) {
    std::size_t from = 0;
    std::string out;
    for (std::size_t p = FindFirst(text, pattern); p != std::string_view::npos;
         p = text.find(pattern, from)) {
        out.append(text.substr(from, p - from)).append(replacement);
        from = p + pattern.size();
    }
    out.append(text.substr(from));
    return out;
}

std::string ReplaceAll(std::string_view text, std::string_view pattern, std::string_view replacement) {
    std::size_t first = FindFirst(text, pattern);
    if (first == std::string_view::npos) return std::string(text);

    // Repeating from the start would never end: one left-to-right pass instead.
    if (replacement.find(pattern) != std::string_view::npos) return ReplaceEach(text, pattern, replacement);
    std::string out(text.substr(0, first));

    // Same result as repeated ReplaceFirst from the start, in one sweep: `out` never
    // holds an occurrence, so an occurrence that ends at the byte just appended is the
    // first one of the whole current text (all occurrences have the same length). Its
    // replacement goes back in front of the unread input, because it may form a new
    // occurrence with its neighbours ("aab" -> "ab" -> "b").
    std::string pushedBack;  // reversed: the next byte to read is at the back
    std::size_t next = first;
    const char last = pattern.back();
    for (;;) {
        char c;
        if (!pushedBack.empty()) {
            c = pushedBack.back();
            pushedBack.pop_back();
        } else if (next < text.size()) {
            c = text[next++];
        } else {
            break;
        }
        out.push_back(c);
        if (c == last && out.size() >= pattern.size() &&
            std::memcmp(out.data() + out.size() - pattern.size(), pattern.data(), pattern.size()) == 0) {
            out.resize(out.size() - pattern.size());
            pushedBack.append(replacement.rbegin(), replacement.rend());
        }
    }
    return out;
}

// text must not view out's own buffer, because an append may reallocate it while p and end still
// point there.
void AppendControlEscapes(std::string& out, std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    const char* p = text.data();
    const char* end = p + text.size();
    while (p != end) {
        // Copy the run of bytes that need no escape in one go.
        const char* run = p;
        while (p != end && !(static_cast<unsigned char>(*p) >= 1 && static_cast<unsigned char>(*p) <= 31))
            ++p;
        out.append(run, p);
        if (p == end) break;
        unsigned char c = static_cast<unsigned char>(*p++);
        char esc[4] = {'#', '$', digits[c >> 4], digits[c & 15]};
        out.append(esc, 4);
    }
}

std::string ShortText(std::string_view text, std::size_t maxBytes) {
    std::size_t n = std::min(text.size(), maxBytes);
    // Not inside a UTF-8 sequence: back off over its continuation bytes.
    if (n < text.size()) {
        // text[n] is the first byte dropped; if it is a continuation byte, the cut splits a
        // character. For bytes 61 C3 A9 and a limit of 2, n moves back to 1 and the result is
        // "a...". A sequence has at most three continuation bytes, so malformed text loses no more
        // than three.
        for (int back = 0; back < 3 && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80; ++back)
            --n;
    }
    std::string out;
    // The limit counts bytes before escaping. Each control byte becomes four, so QuotedValue can
    // reach 405 bytes: 400, the dots and two quotes.
    AppendControlEscapes(out, text.substr(0, n));
    if (n < text.size()) out += "...";
    return out;
}

std::string QuotedValue(std::string_view value) { return "'" + ShortText(value, 100) + "'"; }

std::string HexByte(std::uint8_t value) {
    static const char digits[] = "0123456789ABCDEF";
    return {digits[value >> 4], digits[value & 15]};
}

std::string IntText(std::int32_t value) { return std::to_string(value); }

std::string PadLeft(std::string_view text, char fill, std::int32_t width) {
    std::string result;
    // width is tested for being positive first, since a negative one would turn into a huge
    // size_t. "7" padded with '0' to width 3 gives "007".
    if (width > 0 && text.size() < static_cast<std::size_t>(width)) {
        result.assign(static_cast<std::size_t>(width) - text.size(), fill);
    }
    result.append(text);
    return result;
}

bool TryStrToInt(std::string_view text, std::int32_t& result) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    std::string_view rest = text.substr(i);
    if (rest.empty()) return false;

    bool hex = false;
    // The prefix is looked for before a sign, so "-$5" takes the decimal path and fails at '$'.
    if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X') {
        hex = true;
        rest.remove_prefix(1);
    } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        hex = true;
        rest.remove_prefix(2);
    }
    if (hex) {
        if (rest.empty()) return false;
        std::uint64_t value = 0;
        for (char c : rest) {
            int d = HexDigitValue(c);
            if (d < 0) return false;
            value = value * 16 + static_cast<unsigned>(d);
            // Checking after every digit keeps value far below the 64-bit limit however long the
            // text is, and still allows any number of leading zeros.
            if (value > 0xFFFFFFFFu) return false;
        }
        result = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
        return true;
    }

    bool negative = false;
    if (rest[0] == '+' || rest[0] == '-') {
        negative = rest[0] == '-';
        rest.remove_prefix(1);
    }
    if (rest.empty()) return false;
    // The negative range reaches one further: "-2147483648" is accepted, "2147483648" is not. The
    // 64-bit type also lets that magnitude be negated below without overflow.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t value = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        if (value > limit) return false;
    }
    result = static_cast<std::int32_t>(negative ? -value : value);
    return true;
}

std::int32_t IntDefault(std::string_view text, std::int32_t defaultValue) {
    std::int32_t value;
    // value starts uninitialised; it is read only after TryStrToInt returned true, which it does
    // only after setting it.
    return TryStrToInt(text, value) ? value : defaultValue;
}

std::string TrimLeftNonPrintable(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && !IsPrintable(text[i])) ++i;
    return std::string(text.substr(i));
}

std::string TrimRightNonPrintable(std::string_view text) {
    std::size_t n = text.size();
    while (n > 0 && !IsPrintable(text[n - 1])) --n;
    return std::string(text.substr(0, n));
}

std::string TrimNonPrintable(std::string_view text) {
    // The end is trimmed first and then bounds the scan from the front. When nothing is printable
    // n reaches 0 and the result is empty.
    std::size_t n = text.size();
    while (n > 0 && !IsPrintable(text[n - 1])) --n;
    std::size_t i = 0;
    while (i < n && !IsPrintable(text[i])) ++i;
    return std::string(text.substr(i, n - i));
}

std::string UpperText(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return result;
}

// The whole text must match a word; blanks are not trimmed, so " yes" gives -1.
int BooleanWordValue(std::string_view text) {
    for (const char* word : {"true", "t", "1", "yes"})
        if (SameText(text, word)) return 1;
    for (const char* word : {"false", "f", "0", "no"})
        if (SameText(text, word)) return 0;
    return -1;
}

std::string LowerText(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return result;
}

bool SameText(std::string_view a, std::string_view b) {
    // Folding case never changes the length, so texts of different length cannot match.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

void WipeSecret(std::string& secret) {
    // Through a volatile pointer, so that the stores are not left out as dead ones.
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}
