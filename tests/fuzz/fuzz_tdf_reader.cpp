// Feeds arbitrary bytes through everything that reads an exchange file and checks what
// must always hold: no crash, no leak, the data file reader's results agree with a plain
// reference and survive a trip back through the writer, and the header reader accepts
// only lists that agree with their count.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Errors.h"
#include "IniFile.h"
#include "StrUtils.h"
#include "TdfCodecs.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

// The line rules written the simplest way, over the whole input at once.
std::vector<std::string> ReferenceLines(std::string_view bytes) {
    std::string_view data = bytes.substr(0, bytes.find('\x1a'));
    const bool lf = data.find('\r') == std::string_view::npos;
    std::vector<std::string> lines;
    std::size_t p = 0;
    while (p < data.size()) {
        std::string line;
        while (p < data.size() && data[p] != (lf ? '\n' : '\r')) line += data[p++];
        lines.push_back(line);
        if (p < data.size()) {
            ++p;
            if (!lf && p < data.size() && data[p] == '\n') ++p;
        }
    }
    return lines;
}

bool DigitsOnly(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A date-time as the moment it names, in milliseconds: before 1899-12-30 the fraction
// still counts forward within the day, so the raw values of two equal moments can lie
// two days apart (23:59:59.9999 of one day and the next midnight).
double Moment(double value) {
    double whole = std::trunc(value);
    return (whole + std::fabs(value - whole)) * 86400000.0;
}

void CheckDateTime(std::string_view value) {
    double v;
    try {
        v = TdfTextToDateTime(value);
    } catch (const EConvertError&) {
        return;
    } catch (const ERangeError&) {
        return;
    }
    Check(std::isfinite(v));
    std::size_t dot = value.find('.');
    Check(dot == std::string_view::npos || DigitsOnly(value.substr(dot + 1)));
    // What was read can be written, and reads back as the same moment to the millisecond.
    Check(std::fabs(Moment(TdfTextToDateTime(DateTimeToTdfText(v))) - Moment(v)) <= 1.0);
}

void CheckValue(std::string_view value) {
    (void)TdfValueIsAmbiguous(value);
    (void)DataFileName(value, "t");
    (void)TdfHeaderPath(value);
    CheckDateTime(value);
    try {
        std::int32_t length;
        std::string bytes;
        TdfTextToGraphic(value, length, bytes);
        Check(length >= 0 && static_cast<std::size_t>(length) == bytes.size());
        std::int32_t length2;
        std::string bytes2;
        TdfTextToGraphic(GraphicToTdfText(bytes), length2, bytes2);
        Check(bytes2 == bytes);
    } catch (const EConvertError& e) {
        // A message quotes at most 100 bytes of the text, escaped.
        Check(std::string_view(e.what()).size() < 200);
    }
}

void CheckDataFile(std::size_t bufferSize, std::string_view bytes) {
    std::vector<std::string> expected = ReferenceLines(bytes);
    TTdfLineReader reader(MemoryReader(bytes), bufferSize, DetectTdfLineEnd(MemoryReader(bytes)));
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
}

// The bytes as a header file: every section's lists are read as an import reads them.
void CheckHeader(std::string_view bytes) {
    static const int fd = ::memfd_create("header", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    Check(fd >= 0 && ::ftruncate(fd, 0) == 0);
    Check(::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
    TIniFile header(path);
    std::vector<std::string> sections = header.ReadSections();
    if (sections.size() > 8) sections.resize(8);
    for (const std::string& section : sections) {
        Check(header.SectionExists(section));
        std::string names = header.ReadString(section, "FieldNames", "", std::string::npos);
        std::string types = header.ReadString(section, "FieldTypes", "", std::string::npos);
        std::int32_t count = 0;
        if (!TryStrToInt(header.ReadString(section, "NoOfFields", ""), count)) continue;
        if (!CheckHeaderLists(names, types, count).empty()) continue;
        Check(SplitHeaderList(names).size() == static_cast<std::size_t>(count));
        Check(SplitHeaderList(types).size() == static_cast<std::size_t>(count));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the read buffer's size, so line ends fall across refills.
    std::size_t bufferSize = 1 + data[0] % 64;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    CheckDataFile(bufferSize, bytes);
    CheckHeader(bytes);
    return 0;
}
