/*
 * Chooses the conversion by field type and parses numbers into a local first, so a failed parse
 * leaves out as it was.
 */
#include "Binding.h"

#include <charconv>

#include "NumText.h"

namespace engines {

bool BindBytesOrNumber(TFieldType type, std::string_view text, Param& out) {
    if (IsBinaryType(type)) {
        out.kind = Param::Blob;
        out.s.assign(text);
        return true;
    }
    if (IsIntegerType(type)) {
        std::int64_t v = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        // from_chars stops at the first character it cannot use: "12.5" yields 12 with end at the
        // point, hence the second test. Empty text, a leading "+" or overflow sets ec.
        if (ec != std::errc() || end != text.data() + text.size()) return false;
        out.kind = Param::Integer;
        out.i = v;
        return true;
    }
    if (type == ftFloat || type == ftCurrency) {
        double v = 0;
        if (!TryTextToFloat(text, v)) return false;
        out.kind = Param::Float;
        out.f = v;
        return true;
    }
    return false;
}

}  // namespace engines
