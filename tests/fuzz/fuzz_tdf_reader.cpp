// Feeds arbitrary bytes through everything that reads a data file and checks what
// must always hold: no crash, no leak, and the reader's results agree with a plain
// reference and survive a trip back through the writer.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Errors.h"
#include "TdfCodecs.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

// The line rules written the simplest way, over the whole input at once.
std::vector<std::string> ReferenceLines(std::string_view bytes) {
    std::vector<std::string> lines;
    std::size_t p = 0;
    while (p < bytes.size() && bytes[p] != 26) {
        std::string line;
        while (p < bytes.size() && bytes[p] != '\r' && bytes[p] != 26) line += bytes[p++];
        lines.push_back(line);
        if (p < bytes.size() && bytes[p] == '\r') {
            ++p;
            if (p < bytes.size() && bytes[p] == '\n') ++p;
        }
    }
    return lines;
}

bool DigitsOnly(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

void CheckValue(std::string_view value) {
    (void)TdfValueIsAmbiguous(value);
    (void)DataFileName(value, "t");
    (void)TdfHeaderPath(value);
    try {
        double v = TdfTextToDateTime(value);
        Check(std::isfinite(v));
        std::size_t dot = value.find('.');
        std::string_view f = dot == std::string_view::npos ? std::string_view() : value.substr(dot + 1);
        // A plain fraction of a day reads back close to what it was written as.
        if (DigitsOnly(f) && f.size() <= 10)
            Check(std::fabs(TdfTextToDateTime(DateTimeToTdfText(v)) - v) < 1e-6);
    } catch (const EConvertError&) {
    } catch (const ERangeError&) {
    }
    try {
        std::int32_t length;
        std::string bytes;
        TdfTextToGraphic(value, length, bytes);
        Check(length >= 0 && static_cast<std::size_t>(length) == bytes.size());
        std::int32_t length2;
        std::string bytes2;
        TdfTextToGraphic(GraphicToTdfText(bytes), length2, bytes2);
        Check(bytes2 == bytes);
    } catch (const EConvertError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the read buffer's size, so line ends fall across refills.
    std::size_t bufferSize = 1 + data[0] % 64;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::vector<std::string> expected = ReferenceLines(bytes);
    TTdfLineReader reader(MemoryReader(bytes), bufferSize);
    std::string line;
    std::size_t n = 0;
    std::vector<std::string_view> values;
    while (reader.ReadLine(line)) {
        Check(n < expected.size() && line == expected[n]);
        ++n;
        std::string unescaped = UnescapeLine(line);
        // Unescaping leaves no escape behind, so the writer's escape takes it back exactly.
        Check(UnescapeLine(EscapeLine(unescaped)) == unescaped);
        SplitLineValues(unescaped, 6, values);
        Check(values.size() == 6);
        for (std::string_view v : values) CheckValue(v);
    }
    Check(n == expected.size());
    return 0;
}
