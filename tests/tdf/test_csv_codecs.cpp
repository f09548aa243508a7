// The text forms of a comma-separated file, byte for byte, and the reading of records
// with every buffer size, so that no state is lost where a read ends.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "CsvCodecs.h"
#include "Errors.h"

using namespace std::string_literals;

namespace {

// A field as "text" when quoted, text when not; the records with the line each starts
// on and the error of each.
struct TRead {
    std::int64_t line;
    std::vector<std::string> fields;
    std::string error;
    bool operator==(const TRead&) const = default;
};

std::vector<TRead> ReadAll(const std::string& bytes, std::size_t bufferSize) {
    TCsvReader reader(MemoryReader(bytes), bufferSize);
    std::vector<TRead> out;
    std::vector<TFileValue> fields;
    while (reader.ReadRecord(fields)) {
        TRead& r = out.emplace_back(TRead{reader.Line(), {}, reader.Error()});
        for (const TFileValue& f : fields)
            r.fields.push_back(f.Quoted ? "\"" + std::string(f.Text) + "\"" : std::string(f.Text));
    }
    EXPECT_EQ(reader.BytesRead(), bytes.size());
    return out;
}

std::string Field(std::string_view value) {
    std::string out;
    AppendCsvField(out, value);
    return out;
}

}  // namespace

TEST(CsvCodecs, FieldsAreQuotedOnlyWhenTheyMustBe) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"", "\"\""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"l1\r\nl2", "\"l1\r\nl2\""},
        {"cr\r", "\"cr\r\""},
        {"lf\n", "\"lf\n\""},
        {" spaced ", " spaced "},
        {"\xEF\xBB\xBF"
         "bom",
         "\"\xEF\xBB\xBF"
         "bom\""},
        {"a|b#$0D\t", "a|b#$0D\t"},
        {"\0\xff"s, "\0\xff"s},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
    };
    for (const auto& [value, written] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(Field(value), written);
        // What is written reads back as the value, and an empty text stays apart from null.
        const std::vector<TRead> back = ReadAll(written + "\r\n", 1 << 20);
        ASSERT_EQ(back.size(), 1u);
        ASSERT_EQ(back[0].fields.size(), 1u);
        EXPECT_EQ(back[0].fields[0], written.front() == '"' ? "\"" + value + "\"" : value);
    }
}

TEST(CsvCodecs, RecordsOfEveryShapeAtEveryBufferSize) {
    struct Case {
        std::string bytes;
        std::vector<TRead> records;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"a,b\r\n1,2\r\n", {{1, {"a", "b"}, ""}, {2, {"1", "2"}, ""}}},
        // LF and CR alone end lines too, and a last line needs no line end.
        {"a,b\n1,2\r3,4", {{1, {"a", "b"}, ""}, {2, {"1", "2"}, ""}, {3, {"3", "4"}, ""}}},
        // Empty fields: none at all is null, quotes make the empty text.
        {",\"\",\r\n", {{1, {"", "\"\"", ""}, ""}}},
        {"\r\n\r\n", {{1, {""}, ""}, {2, {""}, ""}}},
        // A quoted field keeps commas, doubled quotes and line breaks, which count as lines.
        {"\"a,b\",\"x\"\"y\"\"\",\"l1\r\nl2\nl3\"\r\nnext\r\n",
         {{1, {"\"a,b\"", "\"x\"y\"\"", "\"l1\r\nl2\nl3\""}, ""}, {4, {"next"}, ""}}},
        // A byte-order mark before the first record is no data; one later is.
        {"\xEF\xBB\xBF"
         "id\r\n\xEF\xBB\xBF\r\n",
         {{1, {"id"}, ""}, {2, {"\xEF\xBB\xBF"}, ""}}},
        // A quote inside an unquoted field is data.
        {"a\"b,c\r\n", {{1, {"a\"b", "c"}, ""}}},
        // Malformed records are read to their end, so the next one starts where it should.
        {"\"ab\"cd,e\r\nok\r\n",
         {{1, {"\"abcd\"", "e"}, "the quoted value 1 is followed by other text"}, {2, {"ok"}, ""}}},
        {"x,\"never closed\r\nmore",
         {{1, {"x", "\"never closed\r\nmore\""}, "the quoted value 2 has no closing quote"}}},
    };
    for (const Case& c : cases) {
        for (std::size_t size :
             {std::size_t(4), std::size_t(5), std::size_t(6), std::size_t(7), std::size_t(1) << 20}) {
            SCOPED_TRACE(testing::Message() << c.bytes << " read " << size << " bytes at a time");
            EXPECT_EQ(ReadAll(c.bytes, size), c.records);
        }
    }
}

// Fields made of random runs of the bytes that matter, written and read back whole.
TEST(CsvCodecs, RandomRecordsReadBackAsWritten) {
    std::mt19937 random(20);
    const std::string alphabet = ",\"\r\nab \xEF\xBB\xBF";
    for (int round = 0; round < 300; ++round) {
        std::vector<std::vector<std::string>> records(1 + random() % 4);
        std::string bytes;
        for (auto& record : records) {
            record.resize(1 + random() % 4);
            for (std::size_t i = 0; i < record.size(); ++i) {
                for (int n = static_cast<int>(random() % 6); n > 0; --n)
                    record[i] += alphabet[random() % alphabet.size()];
                if (i > 0) bytes += ',';
                AppendCsvField(bytes, record[i]);
            }
            bytes += random() % 2 ? "\r\n" : "\n";
        }
        TCsvReader reader(MemoryReader(bytes), 4 + random() % 4);
        std::vector<TFileValue> fields;
        for (const auto& record : records) {
            ASSERT_TRUE(reader.ReadRecord(fields)) << bytes;
            ASSERT_EQ(reader.Error(), "");
            ASSERT_EQ(fields.size(), record.size()) << bytes;
            for (std::size_t i = 0; i < record.size(); ++i) {
                EXPECT_EQ(fields[i].Text, record[i]) << bytes;
                EXPECT_TRUE(fields[i].Quoted || !record[i].empty());
            }
        }
        EXPECT_FALSE(reader.ReadRecord(fields));
    }
}

TEST(CsvCodecs, RecordLongerThanTheLimitIsAnError) {
    TCsvReader reader(MemoryReader("ok\r\n\"0123456789\r\n\"\r\n"), 4, 8);
    std::vector<TFileValue> fields;
    ASSERT_TRUE(reader.ReadRecord(fields));
    try {
        reader.ReadRecord(fields);
        ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "the record is longer than 8 bytes, the longest record an import reads");
    }
    EXPECT_EQ(reader.Line(), 2);
}

// The separator the first lines use alike; quoted separators do not count, and a comma
// when nothing tells.
TEST(CsvGuess, TheSeparatorTheFirstLinesUseAlike) {
    const std::pair<std::string, char> cases[] = {
        {"a,b,c\r\n1,2,3\r\n", ','},
        {"a;b;c\n1;2,5;3\n4;5;6\n", ';'},
        {"a\tb\n1\t2\n", '\t'},
        {"a|b\n\"x|y|z\"|2\n3|4\n", '|'},
        {"\"a;b\",c\n\"1;2\",3\n", ','},
        {"single\nvalues\n", ','},
        {"", ','},
        {"a;b\n1;2\n3;4\n5;", ';'},  // a last line cut short
    };
    for (const auto& [head, separator] : cases) EXPECT_EQ(GuessCsvSeparator(head), separator) << head;

    TCsvOptions o;
    o.Separator = ';';
    o.HasNullText = true;
    o.NullText = "-";
    EXPECT_EQ(ReadCsvText("a;\"-\";-\n1;2", o, 5),
              (std::vector<std::vector<std::string>>{{"a", "-", ""}, {"1", "2"}}));
    EXPECT_EQ(ReadCsvText("a\nb\nc\n", o, 2).size(), 2u);
}
