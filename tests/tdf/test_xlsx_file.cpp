// Export of tables to spreadsheet files, read back by unzipping the file and reading the
// sheet's cells.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include "DbError.h"
#include "RoundTrips.h"
#include "TdfTestDb.h"
#include "XlsxFile.h"

using tdftest::TOpened;
using tdftest::TTestDb;

namespace {

struct TCell {
    std::string Kind;  // "n" a number, "d" a number shown as a date or time, "b" a boolean, "s" a text
    std::string Value;
};

// The sheet's XML as the file holds it, through the unzip tool.
std::string SheetXml(const std::string& file) {
    const std::string command = "unzip -p '" + file + "' xl/worksheets/sheet1.xml";
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string xml;
    char buf[65536];
    for (std::size_t n; pipe && (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) xml.append(buf, n);
    EXPECT_EQ(pipe ? ::pclose(pipe) : -1, 0) << command;
    return xml;
}

std::string Unescaped(std::string text) {
    for (const auto& [from, to] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
        for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += std::strlen(to))
            text.replace(at, std::strlen(from), to);
    }
    return text;
}

// The text between the first open and the close after from, "" when there is none.
std::string Between(const std::string& xml, std::size_t from, std::size_t to, const std::string& open,
                    const std::string& close) {
    std::size_t at = xml.find(open, from);
    if (at == std::string::npos || at >= to) return {};
    at = xml.find('>', at) + 1;  // past the open tag's attributes
    return xml.substr(at, xml.find(close, at) - at);
}

// The cells by their reference ("B2"). (The sheets here are plain enough to be read by
// finding their tags: a regular expression would recurse through a long text's bytes.)
std::map<std::string, TCell> Cells(const std::string& xml) {
    std::map<std::string, TCell> cells;
    for (std::size_t at = 0; (at = xml.find("<c r=\"", at)) != std::string::npos;) {
        const std::size_t refEnd = xml.find('"', at + 6);
        const std::string ref = xml.substr(at + 6, refEnd - at - 6);
        const std::size_t tagEnd = xml.find('>', refEnd);
        const std::string attributes = xml.substr(refEnd, tagEnd - refEnd);
        const bool empty = xml[tagEnd - 1] == '/';
        const std::size_t end = empty ? tagEnd : xml.find("</c>", tagEnd);
        TCell c;
        c.Kind = attributes.find("t=\"inlineStr\"") != std::string::npos ? "s"
                 : attributes.find("t=\"b\"") != std::string::npos       ? "b"
                 : attributes.find(" s=\"") != std::string::npos         ? "d"
                                                                         : "n";
        c.Value = Unescaped(c.Kind == "s" ? Between(xml, tagEnd, end, "<t", "</t>")
                                          : Between(xml, tagEnd, end, "<v", "</v>"));
        cells[ref] = c;
        at = end;
    }
    return cells;
}

std::string Exact(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

}  // namespace

// Every field type goes to the cell type of the sheet that holds it exactly: numbers
// (an integer past a sheet number's 15 digits as text), booleans, dates and times as the
// sheet's day numbers, binary values as hex, texts whole up to the 32,767 characters a
// cell holds; a longer one and a null leave their cells empty, the warning names the
// longer one.
TEST(XlsxFile, CellsHoldTheTableAsTheSheetsOwnTypes) {
    TTestDb db(false);
    tdftest::CreateEveryTypeTable(db, "types");
    const std::string longest(32766, 'x');
    db.Exec("INSERT INTO types (a_auto, m_text) VALUES (3, '<a&b> \"" + longest.substr(8) + "\xC3\xA9')");
    db.Exec("INSERT INTO types (a_auto, m_text) VALUES (4, '" + longest + "yz')");
    const std::string file = db.Path("out.xlsx");
    TTdfExportResult result;
    {
        TOpened t("types");
        result = TXlsxFile(file).ExportTable(t.table);
    }
    EXPECT_EQ(result.Records, 4);
    ASSERT_EQ(result.Warnings.size(), 1u);
    EXPECT_EQ(
        result.Warnings[0],
        "1 value(s) longer than the 32767 characters a cell of a sheet holds left their cells empty; the "
        "first is record 4, field m_text (32768 characters)");

    const std::map<std::string, TCell> cells = Cells(SheetXml(file));
    const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
        {"A1", "s", "a_auto"},
        {"Q1", "s", "q_guid"},
        {"A2", "n", "1"},
        {"B2", "n", "-5"},
        {"C2", "n", "65535"},
        {"D2", "n", "-2147483648"},
        {"E2", "s", "9007199254740993"},
        {"F2", "b", "1"},
        {"G2", "n", "0.1"},
        {"H2", "n", "12.34"},
        {"I2", "n", "12345.67"},
        {"J2", "d", "36585"},  // 2000-02-29
        {"K2", "d", Exact((13 * 3600 + 45 * 60 + 30.25) / 86400)},
        {"L2", "d", "36526.5"},
        {"M2", "s", "a\tb"},
        {"O2", "s", "0x0001FF"},
        {"P2", "s", "0x00FF41"},
        {"Q2", "s", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
        {"A3", "n", "2"},
        {"M4", "s", "<a&b> \"" + longest.substr(8) + "\xC3\xA9"},
        {"A5", "n", "4"},
    };
    for (const auto& [ref, kind, value] : expected) {
        SCOPED_TRACE(ref);
        ASSERT_EQ(cells.count(ref), 1u);
        EXPECT_EQ(cells.at(ref).Kind, kind);
        if (kind == "s" || kind == "b")
            EXPECT_EQ(cells.at(ref).Value, value);
        else
            EXPECT_NEAR(std::stod(cells.at(ref).Value), std::stod(value), 1e-9);
    }
    // The memo's line break is in its text; the null row's cells and the long text's are empty.
    EXPECT_EQ(cells.at("N2").Value.substr(0, 2), "l1");
    EXPECT_EQ(cells.size(), 17u + 17u + 1u + 2u + 1u);
    EXPECT_EQ(cells.count("M5"), 0u);
}

// A cancel writes nothing: an older file of the name stays as it was.
TEST(XlsxFile, ACancelLeavesTheOldFile) {
    TTestDb db(false);
    db.Exec("CREATE TABLE t (id INT PRIMARY KEY)");
    db.Exec(
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 10000) "
        "INSERT INTO t SELECT x FROM n");
    const std::string file = db.Path("out.xlsx");
    tdftest::WriteFileBytes(file, "old");
    TOpened t("t");
    TXlsxFile xlsx(file);
    xlsx.SetProgressHandler([](const TTdfProgress& p) { return p.Records < 4096; });
    const TTdfExportResult result = xlsx.ExportTable(t.table);
    EXPECT_TRUE(result.Cancelled);
    EXPECT_EQ(tdftest::ReadFileBytes(file), "old");
}
