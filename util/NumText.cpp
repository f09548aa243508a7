#include "NumText.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

char* FormatGeneral15(char* first, char* last, double value) {
    // From 1 to below 1E15 (day counts of dates, most amounts) the digits are worked out
    // here from the double's exact binary value with integer arithmetic, rounded the way
    // the library rounds (a tie to even): several times faster than its general path.
    static constexpr std::uint64_t Pow10[] = {1,
                                              10,
                                              100,
                                              1000,
                                              10000,
                                              100000,
                                              1000000,
                                              10000000,
                                              100000000,
                                              1000000000,
                                              10000000000,
                                              100000000000,
                                              1000000000000,
                                              10000000000000,
                                              100000000000000,
                                              1000000000000000};
    const double a = std::fabs(value);
    if (a >= 1 && a < 1e15 && last - first >= 17) {
        std::uint64_t bits;
        std::memcpy(&bits, &a, sizeof bits);
        const std::uint64_t mantissa = (bits & ((std::uint64_t(1) << 52) - 1)) | (std::uint64_t(1) << 52);
        const int shift = 1075 - static_cast<int>(bits >> 52);  // a = mantissa / 2^shift exactly, 3 to 52
        int whole = 1;                                          // digits before the point
        while (whole < 15 && a >= static_cast<double>(Pow10[whole])) ++whole;
        using U128 = unsigned __int128;
        const U128 scaled = static_cast<U128>(mantissa) * Pow10[15 - whole];
        U128 digits = scaled >> shift;
        const U128 rest = scaled & ((U128(1) << shift) - 1), half = U128(1) << (shift - 1);
        if (rest > half || (rest == half && (digits & 1) != 0)) ++digits;
        if (digits < Pow10[15]) {  // else the rounding carried into a 16th digit
            char text[15];
            // Two halves of 7 and 8 digits: shorter chains of divisions.
            auto high = static_cast<std::uint32_t>(static_cast<std::uint64_t>(digits) / 100000000);
            auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(digits) % 100000000);
            for (int i = 14; i >= 7; --i, low /= 10) text[i] = static_cast<char>('0' + low % 10);
            for (int i = 6; i >= 0; --i, high /= 10) text[i] = static_cast<char>('0' + high % 10);
            int end = 15;
            while (end > whole && text[end - 1] == '0') --end;
            char* p = first;
            if (value < 0) *p++ = '-';
            for (int i = 0; i < end; ++i) {
                if (i == whole) *p++ = '.';
                *p++ = text[i];
            }
            return p;
        }
    }
    return std::to_chars(first, last, value, std::chars_format::general, 15).ptr;
}

void AppendFloatText(std::string& out, double value) {
    char buf[40];
    char* end = FormatGeneral15(buf, buf + sizeof buf, value);
    // Where 15 digits do not read back as the same double, the shortest text that does.
    double back = 0;
    auto [stop, ec] = std::from_chars(buf, end, back);
    if (std::isfinite(value) && (ec != std::errc() || stop != end || back != value))
        end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    for (char* p = buf; p != end; ++p) {
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 32);
    }
    out.append(buf, end);
}

void AppendPaddedInt(std::string& out, int value, int width) {
    char buf[16];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    for (int n = static_cast<int>(end - buf); n < width; ++n) out += '0';
    out.append(buf, end);
}

std::string FloatText(double value) {
    std::string out;
    AppendFloatText(out, value);
    return out;
}

bool TryTextToFloat(std::string_view text, double& result) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == ' ') return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
    return ec == std::errc() && end == text.data() + text.size();
}
