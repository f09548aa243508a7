/*
 * Drives the profile-file classes and the helpers that choose and use the settings file, working
 * on real files in a temporary folder. Most tests write through one object, then check both the
 * raw bytes on disk and what a reader gets back, since either can be wrong while the other looks
 * right. The fixture gives a test its own folder and a settings path where no file exists yet.
 * Tests of refused writes also list the folder, because a failed write must leave no stray file.
 * The last tests change process-wide state, the environment and IniFileName, and put it back or
 * clear it before they end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "AppSettings.h"
#include "Errors.h"
#include "IniFile.h"

using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

// A fresh folder for one test, removed with everything in it afterwards.
class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so the template has to be a writable array
        // and not a pointer to a literal.
        char templ[] = "/tmp/rowferry-ini.XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir_ = templ;
        // Only the name is set here; a test starts with no settings file and the first write has
        // to create it.
        path_ = dir_ + "/settings.INI";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Returns the raw bytes, line ends included. A file that cannot be opened gives an empty text,
    // just like an empty file.
    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void Put(const std::string& path, const std::string& content) {
        // The stream is a temporary that closes at the end of this statement, so the content is on
        // disk before the next call reads it.
        std::ofstream(path, std::ios::binary) << content;
    }
    // Every name in the folder, to see that no temporary file is left behind.
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        // A directory iterator promises no order; sorting lets the tests compare against a fixed
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string dir_;
    std::string path_;
};

TEST_F(IniFileTest, MissingFileReadsAsDefaultsAndIsNotCreated) {
    TIniFile ini(path_);
    EXPECT_EQ(ini.FileName(), path_);
    EXPECT_EQ(ini.ReadString("orders", "ParaTag", "dflt"), "dflt");
    EXPECT_EQ(ini.ReadInteger("orders.Grid", "Col1", 64), 64);
    EXPECT_TRUE(ini.ReadBool("orders", "Editable", true));
    EXPECT_FALSE(ini.ReadBool("orders", "Editable", false));
    EXPECT_TRUE(ini.ReadSection("orders").empty());
    EXPECT_FALSE(ini.SectionExists("orders"));
    EXPECT_FALSE(ini.ValueExists("orders", "ParaTag"));
    // Deleting from a file that is not there has nothing to do, and it must not create the file as
    // a side effect, which the last check proves.
    ini.DeleteKey("orders", "ParaTag");
    TProfileFile(path_).DeleteKey("orders", "NoOfRecords");
    EXPECT_FALSE(fs::exists(path_));
}

TEST_F(IniFileTest, WritesCreateFileSectionsAndKeysInOrder) {
    {
        TIniFile ini(path_);
        ini.WriteString("orders", "ParaTag", "#13");
        ini.WriteBool("orders", "Editable", true);
        ini.WriteInteger("orders.Grid", "Col0", 12);
        ini.WriteInteger("orders.Grid", "Col1", -7);
        ini.WriteString("ORDERS", "editable", "0");  // same key, other case: replaced in place
        ini.WriteString("Orders", "Count", "2");     // new key: end of its section
    }
    // Count is written last but lands behind Editable, ahead of the blank line that parts the two
    // sections. The headings and keys keep the spelling of their first write: "ORDERS" and
    // "editable" changed only the value, from 1 to 0.
    EXPECT_EQ(Slurp(path_),
              "[orders]\r\nParaTag=#13\r\nEditable=0\r\nCount=2\r\n\r\n"
              "[orders.Grid]\r\nCol0=12\r\nCol1=-7\r\n");
    TIniFile other(path_);  // a second object sees what the first wrote
    EXPECT_EQ(other.ReadString("ORDERS", "paratag", ""), "#13");
    EXPECT_FALSE(other.ReadBool("orders", "Editable", true));
    EXPECT_EQ(other.ReadInteger("Orders.grid", "COL1", 0), -7);
    EXPECT_EQ(other.ReadSection("orders"), (std::vector<std::string>{"ParaTag", "Editable", "Count"}));
    EXPECT_TRUE(other.SectionExists("ORDERS.GRID"));
    EXPECT_EQ(Listing(), std::vector<std::string>{"settings.INI"});
}

TEST_F(IniFileTest, WrittenValuesReadBackByteExact) {
    TIniFile ini(path_);
    // Reading trims blanks around a value and takes off one pair of enclosing quotes, so values
    // such as " lead" or "\"quoted\"" survive only if the writer protects them. The nul entry
    // needs the s suffix, as a plain literal would end at the nul.
    const std::string values[] = {
        "",
        " lead",
        "trail ",
        " both ",
        "\t",
        "\"quoted\"",
        "\"",
        "\"\"",
        "\"half",
        "a=b=c",
        ";not a comment",
        "#not a comment",
        "[not a section]",
        "|a|b|",
        "\xE9\xFF\x01\x7F",
        "nul\0inside"s,
        "\"x\" ",
        "a\tb",
    };
    int n = 0;
    for (const auto& v : values) ini.WriteString("values", "K" + std::to_string(n++), v);
    // Reading starts only after all the writes, so a later write that damaged an earlier key would
    // show. Numbering restarts to give the same K0, K1 and so on.
    n = 0;
    for (const auto& v : values)
        EXPECT_EQ(ini.ReadString("values", "K" + std::to_string(n++), "<absent>"), v);
    // The empty value is present, not the default.
    EXPECT_EQ(ini.ReadString("values", "K0", "<absent>"), "");
}

TEST_F(IniFileTest, LongValuesAreWrittenInFullAndReadCut) {
    TIniFile ini(path_);
    std::string value;
    // The size is tested before each addition, so the loop ends with at least 3000 characters,
    // well over the 2047 that a read returns.
    for (int i = 0; value.size() < 3000; ++i) value += "Field" + std::to_string(i) + "|";
    ini.WriteString("orders", "FieldNames", value);
    ini.WriteString("orders", "Exact", value.substr(0, 2047));
    ini.WriteString("orders", "Quoted", " " + value);
    // The uncut text is in the file, so the limit belongs to reading and not to writing.
    EXPECT_NE(Slurp(path_).find(value), std::string::npos);
    EXPECT_EQ(ini.ReadString("orders", "FieldNames", ""), value.substr(0, 2047));
    EXPECT_EQ(ini.ReadString("orders", "Exact", ""), value.substr(0, 2047));
    // The leading blank counts towards the limit while the quotes that protect it do not: the
    // result is one blank and the first 2046 characters of value.
    EXPECT_EQ(ini.ReadString("orders", "Quoted", ""), (" " + value).substr(0, 2047));
}

TEST_F(IniFileTest, ReadIntegerAndReadBool) {
    struct Case {
        std::string stored;
        int32_t def, expected;
    };
    // Hexadecimal text is taken as a 32-bit pattern, so 0xFFFFFFFF is -1, while 0x100000000 needs
    // 33 bits and yields the default. Decimal text must fit the signed range: 2147483648 is one
    // too many. Rows that must be refused use the default 7, which no partial reading of their
    // text would give.
    const Case cases[] = {
        {"64", 0, 64},
        {"-64", 0, -64},
        {"0x1F", 0, 31},
        {"0X1f", 0, 31},
        {"$1F", 0, 31},
        {"x10", 0, 16},
        {"$FFFFFFFF", 0, -1},
        {"0xFFFFFFFF", 0, -1},
        {"0x100000000", 7, 7},
        {"2147483648", 7, 7},
        {"-2147483648", 0, INT32_MIN},
        {"", 7, 7},
        {"0x", 7, 7},
        {"12px", 7, 7},
        {"twelve", 7, 7},
        {"1 2", 7, 7},
        {"-0x1", 7, 7},
    };
    TIniFile ini(path_);
    for (const auto& c : cases) {
        ini.WriteString("s", "v", c.stored);
        EXPECT_EQ(ini.ReadInteger("s", "v", c.def), c.expected) << c.stored;
    }
    struct BoolCase {
        std::string stored;
        bool def, expected;
    };
    // The text is read as an integer and anything but zero is true, so "-1" is true and "$0" is
    // false. Words are not integers: "yes" gives back whichever default was passed, and "True"
    // with default false stays false.
    const BoolCase bools[] = {
        {"1", false, true},    {"0", true, false},  {"5", false, true},
        {"-1", false, true},   {"$0", true, false}, {"yes", true, true},
        {"yes", false, false}, {"", true, true},    {"True", false, false},
    };
    for (const auto& c : bools) {
        ini.WriteString("s", "b", c.stored);
        EXPECT_EQ(ini.ReadBool("s", "b", c.def), c.expected) << c.stored;
    }
    ini.WriteInteger("s", "i", INT32_MIN);
    EXPECT_EQ(ini.ReadString("s", "i", ""), "-2147483648");
    ini.WriteBool("s", "b", false);
    EXPECT_EQ(ini.ReadString("s", "b", ""), "0");
}

TEST_F(IniFileTest, HandEditedFileReadsAsExpectedAndKeepsItsOtherLines) {
    // The text mixes LF and CRLF line ends, starts with a byte order mark, has blanks around names
    // and values, and repeats Col0, so one file covers what an editor or a person may leave
    // behind.
    Put(path_,
        "\xEF\xBB\xBF; settings of the demo tables\n"
        "stray=outside any section\n"
        "[ Orders ]\n"
        "  ParaTag = #13#10  \n"
        "# a note\n"
        "Editable=1\n"
        "Quoted = \"  spaced  \"\n"
        "Empty=\n"
        "not an entry\n"
        "\n"
        "[orders.Grid]\r\n"
        "Col0=12\r\n"
        "Col0=99\r\n"
        "[customers]\n"
        "\tCount\t=\t3\n");
    TIniFile ini(path_);
    EXPECT_EQ(ini.ReadString("orders", "ParaTag", ""), "#13#10");
    EXPECT_EQ(ini.ReadString("orders", "Quoted", ""), "  spaced  ");
    // A key with nothing after the "=" is present with an empty value, so the default is not used.
    EXPECT_EQ(ini.ReadString("orders", "Empty", "d"), "");
    // The entry stands above the first heading and so belongs to no section; it must not be found
    // under the one that follows.
    EXPECT_EQ(ini.ReadString("orders", "stray", "d"), "d");
    EXPECT_EQ(ini.ReadString("orders", "# a note", "d"), "d");
    EXPECT_EQ(ini.ReadInteger("orders.grid", "Col0", 0), 12);  // the first copy counts
    EXPECT_EQ(ini.ReadInteger("customers", "count", 0), 3);
    EXPECT_EQ(ini.ReadSection("orders.Grid"), std::vector<std::string>{"Col0"});

    // The new key goes behind the last entry of its section, Empty, and therefore ahead of the
    // line "not an entry". The new section goes to the end of the file after a blank line.
    ini.WriteString("orders", "NewKey", "v");
    ini.WriteInteger("orders.Grid", "Col0", 40);
    ini.WriteString("other", "a", "b");
    // A write turns the line ends into CRLF but leaves the text of untouched lines alone, odd
    // spacing included. Of the two Col0 lines only the first, the one that reads use, changes from
    // 12 to 40; 99 stays.
    EXPECT_EQ(Slurp(path_),
              "\xEF\xBB\xBF; settings of the demo tables\r\n"
              "stray=outside any section\r\n"
              "[ Orders ]\r\n"
              "  ParaTag = #13#10  \r\n"
              "# a note\r\n"
              "Editable=1\r\n"
              "Quoted = \"  spaced  \"\r\n"
              "Empty=\r\n"
              "NewKey=v\r\n"
              "not an entry\r\n"
              "\r\n"
              "[orders.Grid]\r\n"
              "Col0=40\r\n"
              "Col0=99\r\n"
              "[customers]\r\n"
              "\tCount\t=\t3\r\n"
              "\r\n"
              "[other]\r\n"
              "a=b\r\n");

    // Removing a key removes every copy of it, so no older copy shows through.
    ini.DeleteKey("ORDERS.GRID", "col0");
    // With just the first copy removed, this would read 99.
    EXPECT_EQ(ini.ReadInteger("orders.Grid", "Col0", -1), -1);
    // The heading outlives its last key when that key is removed with DeleteKey.
    EXPECT_TRUE(ini.SectionExists("orders.grid"));
}

// Several keys change in one update, and the values it hands back (whole, not cut)
// put the section back byte for byte.
TEST_F(IniFileTest, UpdateKeysAndPutThemBack) {
    // Longer than the 2047 characters a normal read returns, so handing back a cut value would be
    // noticed.
    const std::string longValue(3000, 'v');
    const std::string before = "[a]\r\nx=1\r\n[T]\r\nk=old\r\nK=copy\r\nlong=" + longValue + "\r\n";
    // The first content already has the section, with k twice in different case; the second lacks
    // it, so the update has to create it and the way back has to remove it.
    for (const std::string& content : {before, std::string("[a]\r\nx=1\r\n")}) {
        Put(path_, content);
        TIniFile ini(path_);
        // A change without a value removes the key. The blanks around "blank" check that an update
        // protects values as WriteString does.
        const std::vector<TIniFile::TKeyChange> changes = {
            {"k", "new"}, {"long", std::nullopt}, {"added", " blank "}};
        auto old = ini.UpdateKeys("t", changes);
        EXPECT_EQ(ini.ReadSection("T"), (std::vector<std::string>{"k", "added"}));
        EXPECT_EQ(ini.ReadString("t", "added", ""), " blank ");
        std::vector<TIniFile::TKeyChange> back;
        // The old values come in the order of the changes, so index i pairs each key with what it
        // held. A key that was absent has no value, and putting that back deletes it: "added"
        // disappears again.
        for (std::size_t i = 0; i < changes.size(); ++i) back.emplace_back(changes[i].first, old[i]);
        ini.UpdateKeys("t", back);
        if (content == before) {
            // The removed key returns at the end of its section, which is where it stood before,
            // so the bytes can match.
            EXPECT_EQ(old[1], longValue);
            // Only the first copy of a repeated key comes back.
            EXPECT_EQ(Slurp(path_), "[a]\r\nx=1\r\n[T]\r\nk=old\r\nlong=" + longValue + "\r\n");
        } else {
            EXPECT_EQ(Slurp(path_), content);  // a section that was not there goes again
        }
    }
    EXPECT_EQ(TIniFile(path_).ReadSections(), std::vector<std::string>{"a"});
}

TEST_F(IniFileTest, DeleteKeyRemovesOnlyThatKeyAndNeverRaises) {
    TProfileFile ini(path_);
    ini.WriteString("orders", "FieldNames", "a|");
    ini.WriteString("orders", "NoOfRecords", "5");
    ini.WriteString("customers", "NoOfRecords", "6");
    ini.DeleteKey("Orders", "noofrecords");
    EXPECT_EQ(ini.ReadString("orders", "NoOfRecords", "gone"), "gone");
    EXPECT_EQ(ini.ReadString("customers", "NoOfRecords", ""), "6");
    EXPECT_EQ(ini.ReadString("orders", "FieldNames", ""), "a|");

    // Removing an absent key leaves the very same file (not even rewritten).
    struct stat before, after;
    // A rewrite puts a new file in place of the old one, which would show as another inode number
    // even if the bytes were equal.
    ASSERT_EQ(::stat(path_.c_str(), &before), 0);
    const std::string content = Slurp(path_);
    ini.DeleteKey("orders", "NoOfRecords");
    ini.DeleteKey("nosuchsection", "x");
    ASSERT_EQ(::stat(path_.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(Slurp(path_), content);

    // A file that cannot be written: nothing raised.
    Put(dir_ + "/plain", "x");
    // The first path runs through a plain file and the second is a folder. WriteString raises for
    // such paths, as the next test shows, but DeleteKey stays silent.
    TIniFile(dir_ + "/plain/settings.INI").DeleteKey("a", "b");
    TProfileFile(dir_).DeleteKey("a", "b");
}

TEST_F(IniFileTest, UnwritableFileRaisesUnableToWrite) {
    // Root ignores file modes, so make the write fail in ways that hold for every user:
    // a path below a plain file, and a path that is a folder.
    // The message gives the system's reason.
    Put(dir_ + "/plain", "x");
    const std::pair<std::string, std::string> cases[] = {
        {dir_ + "/plain/settings.INI", "Not a directory"},
        {dir_ + "/missing/settings.INI", "No such file or directory"},
        {dir_, "a folder is there, not a regular file; nothing was written"},
    };
    for (const auto& [path, reason] : cases) {
        TIniFile ini(path);
        try {
            ini.WriteString("orders", "ParaTag", "x");
            ADD_FAILURE() << path;
        } catch (const EFileError& e) {
            EXPECT_EQ(e.what(), "Unable to write to " + path + ": " + reason);
        }
        EXPECT_THROW(ini.WriteInteger("orders", "Col0", 1), EFileError);
        // Reading the same impossible path is no error and gives the default.
        EXPECT_EQ(ini.ReadString("orders", "ParaTag", "d"), "d");
    }
    // The failed writes left no temporary file and did not create the folder "missing".
    EXPECT_EQ(Listing(), std::vector<std::string>{"plain"});
}

// What cannot be a profile file (a device, a data file chosen by mistake) is refused at
// once with a message naming it, by reads and writes alike, and is never replaced.
TEST_F(IniFileTest, FilesTooBigForAProfileAreRefused) {
    const std::string longLine = dir_ + "/long.INI", big = dir_ + "/big.INI", edge = dir_ + "/edge.INI";
    // The "k=" counts as part of the line, so this one is two characters over the limit.
    Put(longLine, "[s]\nk=" + std::string(MaxProfileLineLength, 'x') + "\n");
    const std::string line = "k=" + std::string(1000, 'v') + "\n";
    // A line here has 1003 bytes, far below the line limit, so only the total size can cause the
    // refusal. The loop stops with the first line that takes the text past the maximum.
    std::string lines = "[s]\n";
    lines.reserve(MaxProfileFileSize + line.size());
    while (lines.size() <= MaxProfileFileSize) lines += line;
    Put(big, lines);
    // The longest line allowed, its line end not counted, is read.
    Put(edge, "[s]\nk=" + std::string(MaxProfileLineLength - 2, 'x') + "\n");
    // With the two characters of "k=" the line is exactly as long as allowed. The value still
    // comes back cut, because the limit for a value is separate from the one for a line.
    EXPECT_EQ(TIniFile(edge).ReadString("s", "k", "").size(), MaxProfileValueLength);

    struct Case {
        std::string path, reason;
        bool device;
    };
    std::vector<Case> cases = {
        {longLine, "it has a line longer than 1 MB", false},
        {big, "it is larger than 64 MB", false},
    };
    // A private node with the numbers of the zero device (only root may make one): reads
    // refuse its endless line, a write refuses a device before reading it.
    const std::string zero = dir_ + "/zero";
    if (::geteuid() == 0) {
        ASSERT_EQ(::mknod(zero.c_str(), S_IFCHR | 0666, ::makedev(1, 5)), 0);
        cases.push_back({zero, "it has a line longer than 1 MB", true});
    }
    for (const auto& [path, reason, device] : cases) {
        const std::string message = "The file " + path + " is not used: " + reason;
        TIniFile ini(path);
        // Each of these calls must raise. The last one captures path by an initializer because a
        // structured binding cannot be captured directly before C++20.
        for (const std::function<void()>& use : std::initializer_list<std::function<void()>>{
                 [&] { ini.ReadString("s", "k", ""); },
                 [&] { ini.ReadSections(); },
                 [&] { ini.WriteString("s", "k", "v"); },
                 [&path = path] { ReadProfileText(path); },
             }) {
            try {
                use();
                ADD_FAILURE() << path;
            } catch (const EFileError& e) {
                // For the device the two kinds of message are told apart by their start: the reads
                // complain about the endless line, the write about the kind of file.
                if (device && std::string(e.what()).rfind("Unable to write", 0) == 0)
                    EXPECT_EQ(e.what(), "Unable to write to " + path +
                                            ": a character device is there, not a regular file; nothing was "
                                            "written");
                else
                    EXPECT_EQ(e.what(), message);
            }
        }
    }
    // The 7 bytes besides the x characters are "[s]" with its line end (4), "k=" (2) and the last
    // line end (1). The unchanged size shows that the refused write did not touch the file.
    EXPECT_EQ(fs::file_size(longLine), MaxProfileLineLength + 7);
    if (::geteuid() == 0) {
        EXPECT_TRUE(fs::is_character_file(zero));
        // Removing the node makes the listing below the same for root and for other users.
        fs::remove(zero);
    }
    EXPECT_EQ(Listing(), (std::vector<std::string>{"big.INI", "edge.INI", "long.INI"}));

    // Bound to no file: defaults, and nothing is written anywhere.
    TIniFile none("");
    none.WriteString("s", "k", "v");
    EXPECT_EQ(none.ReadString("s", "k", "d"), "d");
    EXPECT_EQ(Listing().size(), 3u);
}

TEST_F(IniFileTest, ValuesThatCannotBeStoredAreRefused) {
    TIniFile ini(path_);
    ini.WriteString("s", "k", "old");
    // Stored as they are, these would read back as something else: a line break starts a new line,
    // "a=b" would become key "a", ";k" a comment and "[k]" a heading. Spelling out the first pair
    // gives the list its element type.
    for (auto [key, value] :
         {std::pair{"k", "two\r\nlines"}, {"k", "lf\n"}, {"a=b", "v"}, {";k", "v"}, {"[k]", "v"}}) {
        try {
            ini.WriteString("s", key, value);
            ADD_FAILURE() << key;
        } catch (const EFileError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Unable to write to " + path_ + ": ", 0), 0u) << e.what();
        }
    }
    EXPECT_THROW(ini.WriteString("two\nlines", "k", "v"), EFileError);
    // The refused writes left the earlier value and added no key.
    EXPECT_EQ(ini.ReadString("s", "k", ""), "old");
    EXPECT_EQ(ini.ReadSection("s"), std::vector<std::string>{"k"});
}

TEST_F(IniFileTest, RewriteKeepsModeAndSymbolicLink) {
    TIniFile(path_).WriteString("s", "k", "1");
    ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
    const std::string link = dir_ + "/link.INI";
    ASSERT_EQ(::symlink(path_.c_str(), link.c_str()), 0);
    // The write must follow the link. If it replaced the name it was given, the link would become
    // a regular file and path_ would still read "1".
    TIniFile(link).WriteString("s", "k", "2");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(TIniFile(path_).ReadString("s", "k", ""), "2");
    struct stat st;
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"link.INI", "settings.INI"}));
}

TEST_F(IniFileTest, ConcurrentWritersKeepEachOthersKeys) {
    constexpr int Writers = 3, Keys = 60;
    std::vector<pid_t> children;
    for (int w = 0; w < Writers; ++w) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // A child must leave through _exit. Returning would run the rest of the test and TearDown
        // in the child and delete the folder under the other writers. An exception becomes exit
        // code 1, the only result the parent can see.
        if (pid == 0) {
            int failures = 0;
            try {
                TIniFile ini(path_);
                for (int k = 0; k < Keys; ++k) {
                    // Half the keys share one section, so writers also interleave inside it.
                    std::string section = k % 2 ? "shared" : "writer" + std::to_string(w);
                    ini.WriteInteger(section, "W" + std::to_string(w) + "K" + std::to_string(k), k);
                }
            } catch (...) {
                failures = 1;
            }
            ::_exit(failures);
        }
        children.push_back(pid);
    }
    // All writers must have ended before the file is checked, otherwise keys still to come would
    // count as lost.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Every write rewrites the whole file, so a writer working from an outdated copy would drop
    // keys of the others. A lost key reads as -1, which is no valid k.
    TIniFile ini(path_);
    for (int w = 0; w < Writers; ++w) {
        for (int k = 0; k < Keys; ++k) {
            std::string section = k % 2 ? "shared" : "writer" + std::to_string(w);
            EXPECT_EQ(ini.ReadInteger(section, "W" + std::to_string(w) + "K" + std::to_string(k), -1), k);
        }
    }
    // Odd values of k go to the shared section, 30 from each of the 3 writers, so 90 keys.
    EXPECT_EQ(ini.ReadSection("shared").size(), static_cast<std::size_t>(Writers * Keys / 2));
    EXPECT_EQ(Listing(), std::vector<std::string>{"settings.INI"});
}

TEST(SettingsPath, ExtensionOfTheProgramFileBecomesIni) {
    struct Case {
        const char* program;
        const char* settings;
    };
    // Only the part from the last "." of the file name is replaced: "rowferry.tar.gz" keeps
    // ".tar", and a trailing "." does not end up doubled.
    const Case cases[] = {
        {"/usr/bin/rowferry", "/usr/bin/rowferry.INI"},
        {"/opt/app.v2/rowferry", "/opt/app.v2/rowferry.INI"},  // a "." in a folder name is no extension
        {"/opt/rowferry.exe", "/opt/rowferry.INI"},
        {"/opt/rowferry.tar.gz", "/opt/rowferry.tar.INI"},
        {"/opt/rowferry.", "/opt/rowferry.INI"},
        {"rowferry", "rowferry.INI"},
        {"./rowferry.bin", "./rowferry.INI"},
    };
    for (const auto& c : cases) EXPECT_EQ(IniFileNameFor(c.program), c.settings) << c.program;
    EXPECT_EQ(ProgramFilePath("ignored").front(), '/');
}

// An installed program cannot write its own folder: its settings go to the user's
// configuration folder instead, and a program in a folder of its user stays beside it.
TEST_F(IniFileTest, SettingsOfAnInstalledProgramGoToTheConfigFolder) {
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    // The values are copied because setenv may invalidate the pointers getenv returned, and they
    // are needed at the end to restore the environment for later tests.
    const std::string saved = oldConfig ? oldConfig : "",
                      home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    EXPECT_EQ(UserConfigFolder(), dir_ + "/config");
    EXPECT_EQ(DefaultIniFileName(dir_ + "/bin/rowferry"),
              dir_ + "/config/rowferry/rowferry.ini");  // no such folder
    EXPECT_TRUE(fs::is_directory(dir_ + "/config/rowferry"));
    EXPECT_EQ(DefaultIniFileName("/proc/rowferry"),
              dir_ + "/config/rowferry/rowferry.ini");  // takes no file, not even from root
    EXPECT_EQ(DefaultIniFileName(dir_ + "/rowferry"), dir_ + "/rowferry.INI");
    EXPECT_EQ(fs::directory_iterator(dir_)->path().filename(), "config");  // the probe left nothing behind
    // A relative path in this variable does not count, so the folder falls back to .config below
    // HOME.
    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    setenv("HOME", dir_.c_str(), 1);
    EXPECT_EQ(UserConfigFolder(), dir_ + "/.config");
    setenv("HOME", home.c_str(), 1);
    if (saved.empty())
        unsetenv("XDG_CONFIG_HOME");
    else
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

// The tables opened last: the latest first, each once, at most ten; the folders per kind
// of file. Neither is stored where no settings file is in use, and an unwritable one
// keeps what it had without an error.
TEST_F(IniFileTest, RecentTablesAndFoldersAreRemembered) {
    // The functions below take no file name; they use the one in this global, which is cleared
    // again further down.
    IniFileName = path_;
    // Twelve tables go in and the oldest drop out. After the database file is added the list runs
    // from it through t11 down to t3; remembering t5 again moves it to the front without a second
    // entry, so index 2 is t11 and index 9 still t3.
    for (int i = 0; i < 12; ++i) RememberRecentTable({"", "Shop", "t" + std::to_string(i)});
    RememberRecentTable({dir_ + "/a.sqlite", "", "t"});
    RememberRecentTable({"", "Shop", "t5"});
    std::vector<TRecentTable> recent = ReadRecentTables();
    ASSERT_EQ(recent.size(), RecentCount);
    EXPECT_EQ(recent[0], (TRecentTable{"", "Shop", "t5"}));
    EXPECT_EQ(recent[1], (TRecentTable{dir_ + "/a.sqlite", "", "t"}));
    EXPECT_EQ(recent[2].Table, "t11");
    EXPECT_EQ(recent[9].Table, "t3");
    // Each table takes two keys. The count shows that entries pushed out of the list are also
    // removed from the file.
    EXPECT_EQ(TIniFile(path_).ReadSection(RecentSection).size(), 2 * RecentCount);

    RememberFolder("CSV", dir_ + "/sub/x.csv");
    EXPECT_EQ(LastFolder("CSV"), dir_ + "/sub");
    EXPECT_EQ(LastFolder("TDF"), "");

    // The folder does not exist, so these writes fail; nothing may be raised, and the folder must
    // not be created.
    IniFileName = dir_ + "/no folder/settings.INI";
    RememberFolder("CSV", "/x.csv");
    RememberRecentTable({"", "Other", "t"});
    EXPECT_EQ(ReadRecentTables(), std::vector<TRecentTable>{});
    IniFileName.clear();
    EXPECT_EQ(LastFolder("CSV"), "");
    RememberRecentTable({"", "Other", "t"});
    EXPECT_FALSE(fs::exists(dir_ + "/no folder"));
}

}  // namespace
