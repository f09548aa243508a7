// Feeds arbitrary bytes through the reader of comma-separated files and checks what must
// always hold: no crash, no leak, the records agree with a plain reference reader over
// the whole input, whatever the read buffer's size, and every record read without a
// fault survives a trip back through the writer.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "CsvCodecs.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

struct TRecord {
    std::int64_t line = 0;
    std::vector<std::pair<std::string, bool>> fields;  // text, quoted
    bool faulty = false;
};

// The record rules written the simplest way, over the whole input at once.
std::vector<TRecord> ReferenceRecords(std::string_view d) {
    if (d.substr(0, 3) == "\xEF\xBB\xBF") d.remove_prefix(3);
    std::vector<TRecord> records;
    std::size_t p = 0;
    std::int64_t line = 1;
    while (p < d.size()) {
        TRecord r;
        r.line = line;
        for (;;) {
            std::string field;
            bool quoted = false;
            if (p < d.size() && d[p] == '"') {
                quoted = true;
                ++p;
                bool closed = false;
                while (p < d.size()) {
                    if (d[p] != '"') {
                        line += d[p] == '\n';
                        field += d[p++];
                    } else if (p + 1 < d.size() && d[p + 1] == '"') {
                        field += '"';
                        p += 2;
                    } else {
                        ++p;
                        closed = true;
                        break;
                    }
                }
                r.faulty = r.faulty || !closed;
            }
            bool extra = false;
            while (p < d.size() && d[p] != ',' && d[p] != '\r' && d[p] != '\n') {
                field += d[p++];
                extra = true;
            }
            r.faulty = r.faulty || (quoted && extra);
            r.fields.emplace_back(field, quoted);
            if (p >= d.size()) break;
            const char c = d[p++];
            if (c == ',') continue;
            ++line;
            if (c == '\r' && p < d.size() && d[p] == '\n') ++p;
            break;
        }
        records.push_back(std::move(r));
    }
    return records;
}

std::vector<TRecord> ReadAll(std::string_view bytes, std::size_t bufferSize) {
    TCsvReader reader(MemoryReader(bytes), bufferSize);
    std::vector<TRecord> records;
    std::vector<TFileValue> fields;
    while (reader.ReadRecord(fields)) {
        TRecord& r = records.emplace_back();
        r.line = reader.Line();
        r.faulty = !reader.Error().empty();
        for (const TFileValue& f : fields) r.fields.emplace_back(std::string(f.Text), f.Quoted);
    }
    Check(reader.BytesRead() == bytes.size());
    return records;
}

void CheckRoundTrip(const TRecord& r) {
    std::string bytes;
    for (std::size_t i = 0; i < r.fields.size(); ++i) {
        if (i > 0) bytes += ',';
        // An empty field stays unquoted when it was, so that null stays null.
        if (!r.fields[i].first.empty() || r.fields[i].second) AppendCsvField(bytes, r.fields[i].first);
    }
    bytes += "\r\n";
    const std::vector<TRecord> back = ReadAll(bytes, 1 << 16);
    // A lone empty unquoted field written as a blank line is still one record of one field.
    Check(back.size() == 1 && !back[0].faulty && back[0].fields.size() == r.fields.size());
    for (std::size_t i = 0; i < r.fields.size(); ++i) {
        Check(back[0].fields[i].first == r.fields[i].first);
        if (r.fields[i].first.empty()) Check(back[0].fields[i].second == r.fields[i].second);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the read buffer's size, so quotes and line ends fall across
    // refills.
    const std::size_t bufferSize = 4 + data[0] % 61;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::vector<TRecord> expected = ReferenceRecords(bytes);
    const std::vector<TRecord> read = ReadAll(bytes, bufferSize);
    Check(read.size() == expected.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        Check(read[i].line == expected[i].line && read[i].faulty == expected[i].faulty);
        Check(read[i].fields == expected[i].fields);
        if (!read[i].faulty) CheckRoundTrip(read[i]);
    }
    return 0;
}
