// Changing the aliases file: what changes and what is kept line for line, what is
// refused with the file left as it was, and the PostgreSQL connection strings.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "AliasesFile.h"
#include "DataTestEnv.h"
#include "Errors.h"

using testenv::TempDir;
using testenv::WriteFile;

namespace {

// Runs WriteAliasChanges on files in temporary folders and compares the whole result byte for
// byte, so a lost comment, blank line or line end fails a test. A change pairs an existing alias
// name with its new settings: an empty name adds an alias, and nullopt in place of settings
// removes one. The tables of cases mostly start from the same Original text, with Sqlite and
// Postgres building the settings. One test also reads a written file back through the default
// TSession, and the last covers connection strings alone. ReadAll opens the file in binary mode so
// that "\r\n" reaches the comparison unconverted.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The connection string stays empty, as only the path matters for this driver; Postgres below does
// the reverse.
TAliasInfo Sqlite(std::string name, std::string path) {
    return {std::move(name), "SQLITE", std::move(path), "", false};
}
TAliasInfo Postgres(std::string name, std::string connection) {
    return {std::move(name), "POSTGRESQL", "", std::move(connection), false};
}

// A hand-written file: comments, a trailing comment, a key spelt in lower case, blank lines.
const std::string Original =
    "; my databases\n"
    "[Sales]\n"
    "Driver=SQLITE\n"
    "path=/data/sales.sqlite   ; moved in May\n"
    "Owner=Kim\n"
    "\n"
    "; the server\n"
    "[Remote]\n"
    "Driver=POSTGRESQL\n"
    "Connection=host=db1 dbname=sales\n";

// One call of WriteAliasChanges: What labels a failure, Changes go in together, and Expected is
// the complete file afterwards, not just the section touched.
struct ChangeCase {
    const char* What;
    std::vector<TAliasChange> Changes;
    std::string Expected;
};

// Alias names match without regard to case: "sales" finds [Sales]. The order within one call
// counts too: in the last case Remote has to be removed before it is added again, or the name
// would still be taken. A new section goes to the end after a blank line, so there it lands below
// the comment "; the server", which the removal left behind.
TEST(AliasesFile, ChangesKeepEverythingElseAsItWas) {
    const std::vector<ChangeCase> cases = {
        {"added at the end",
         {{"", Sqlite("Shop", "/x/shop.db")}},
         Original + "\n[Shop]\nDriver=SQLITE\nPath=/x/shop.db\n"},
        {"a path changed in place, its comment and the other keys kept",
         {{"Sales", Sqlite("Sales", "/new/sales.sqlite")}},
         "; my databases\n[Sales]\nDriver=SQLITE\npath=/new/sales.sqlite   ; moved in May\nOwner=Kim\n\n"
         "; the server\n[Remote]\nDriver=POSTGRESQL\nConnection=host=db1 dbname=sales\n"},
        {"renamed and made a server alias: the path goes, the connection comes after the last key",
         {{"sales", Postgres("Books", "host=db2")}},
         "; my databases\n[Books]\nDriver=POSTGRESQL\nOwner=Kim\nConnection=host=db2\n\n"
         "; the server\n[Remote]\nDriver=POSTGRESQL\nConnection=host=db1 dbname=sales\n"},
        {"removed: the comment of the next section stays",
         {{"Sales", std::nullopt}},
         "; my databases\n\n; the server\n[Remote]\nDriver=POSTGRESQL\nConnection=host=db1 dbname=sales\n"},
        {"several at once, in order",
         {{"Remote", std::nullopt}, {"", Postgres("Remote", "host=db3")}},
         "; my databases\n[Sales]\nDriver=SQLITE\npath=/data/sales.sqlite   ; moved in May\nOwner=Kim\n\n"
         "; the server\n\n[Remote]\nDriver=POSTGRESQL\nConnection=host=db3\n"},
    };
    // A fresh folder and a fresh copy of Original for each case, so no case sees what an earlier
    // one wrote.
    for (const ChangeCase& c : cases) {
        TempDir dir;
        const std::string file = dir.File("aliases.ini");
        WriteFile(file, Original);
        WriteAliasChanges(file, c.Changes);
        EXPECT_EQ(ReadAll(file), c.Expected) << c.What;
    }
}

// Line ends follow the file: in the "\r\n" file both the blank separator line and the three new
// lines end in "\r\n". A file that did not exist gets "\n" and starts with its section, with no
// blank line before it.
TEST(AliasesFile, LineEndsOfTheFileAreKeptAndANewFileIsMade) {
    TempDir dir;
    const std::string crlf = dir.File("crlf.ini");
    WriteFile(crlf, "[A]\r\nDriver=SQLITE\r\nPath=/a.db\r\n");
    WriteAliasChanges(crlf, {{"", Sqlite("B", "/b.db")}});
    EXPECT_EQ(ReadAll(crlf),
              "[A]\r\nDriver=SQLITE\r\nPath=/a.db\r\n\r\n[B]\r\nDriver=SQLITE\r\nPath=/b.db\r\n");

    // Neither config nor config/rowferry exists yet, so the write has to make both folders as well
    // as the file.
    const std::string fresh = dir.File("config/rowferry/aliases.ini");
    WriteAliasChanges(fresh, {{"", Sqlite("Shop", "/x/shop.db")}});
    EXPECT_EQ(ReadAll(fresh), "[Shop]\nDriver=SQLITE\nPath=/x/shop.db\n");

    // What was written reads back as the aliases of the session.
    TSession::Default().SetAliasesFile(fresh);
    // A copy, so the expectations can run after the session has been turned away from this file.
    const TAliasInfo shop = TSession::Default().FindAlias("Shop");
    TSession::Default().SetAliasesFile("");
    EXPECT_EQ(shop.Driver, "SQLITE");
    EXPECT_EQ(shop.Path, "/x/shop.db");
}

// Names are refused when empty, when they start with a blank or a semicolon, when they hold a "]",
// or when another alias has them in any case. Values are refused when they would not read back: "
// ;" starts a comment, so "/a ;b" would come back as "/a", and a line break would split the value
// over two lines.
TEST(AliasesFile, RefusedChangesLeaveTheFileAsItWas) {
    const std::vector<std::pair<std::vector<TAliasChange>, std::string>> cases = {
        {{{"", Sqlite("", "/a")}}, "Invalid alias name: \"\""},
        {{{"", Sqlite(" Shop", "/a")}}, "Invalid alias name: \" Shop\""},
        {{{"", Sqlite("a]b", "/a")}}, "Invalid alias name: \"a]b\""},
        {{{"", Sqlite(";x", "/a")}}, "Invalid alias name: \";x\""},
        {{{"", Sqlite("SALES", "/a")}}, "An alias named SALES exists already"},
        {{{"Remote", Sqlite("sales", "/a")}}, "An alias named sales exists already"},
        {{{"Gone", std::nullopt}}, "Unknown alias: Gone"},
        {{{"", Sqlite("Shop", "/a ;b")}}, "The Path of alias Shop cannot be stored: \"/a ;b\""},
        {{{"", Postgres("Shop", "host=a\nhost=b")}},
         "The Connection of alias Shop cannot be stored: \"host=a\nhost=b\""},
        // A refusal late in the list undoes the changes before it.
        {{{"Sales", std::nullopt}, {"Gone", std::nullopt}}, "Unknown alias: Gone"},
    };
    for (const auto& [changes, message] : cases) {
        TempDir dir;
        const std::string file = dir.File("aliases.ini");
        WriteFile(file, Original);
        // A try block rather than EXPECT_THROW, because the exact message is compared too.
        // ADD_FAILURE does not end the test, so the file is still checked when no error came.
        try {
            WriteAliasChanges(file, changes);
            ADD_FAILURE() << "no error for: " << message;
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.what(), message);
        }
        // In the last case this shows that [Sales] is still there, though its removal came before
        // the change that failed.
        EXPECT_EQ(ReadAll(file), Original) << message;
    }
}

TEST(AliasesFile, AFileThatCannotBeWrittenRaises) {
    // Its folder is a file: neither the folder nor the file can be made.
    TempDir dir;
    WriteFile(dir.File("plain"), "x");
    EXPECT_THROW(WriteAliasChanges(dir.File("plain/aliases.ini"), {{"", Sqlite("A", "/a")}}), EFileError);
    EXPECT_EQ(ReadAll(dir.File("plain")), "x");
}

TEST(AliasesFile, ConnectionStrings) {
    // Values with blanks, quotes and backslashes survive the round trip.
    const TConnectionParams params = {
        {"host", "/tmp/my sockets"}, {"port", "5433"}, {"dbname", "it's"}, {"user", "a\\b"}, {"sslmode", ""}};
    // Only values that need it are quoted: 5433 stays bare, while a blank, a quote or a backslash
    // brings quotes, with the latter two escaped by a backslash. The empty sslmode is left out
    // altogether, so four of the five parameters come back below.
    const std::string text = ConnectionString(params);
    EXPECT_EQ(text, "host='/tmp/my sockets' port=5433 dbname='it\\'s' user='a\\\\b'");
    TConnectionParams back = ParseConnectionString(text);
    // Sorted by name, so the test does not depend on the order in which the parser returns the
    // parameters; the expected list has to be written in that order.
    std::sort(back.begin(), back.end());
    EXPECT_EQ(back,
              (TConnectionParams{
                  {"dbname", "it's"}, {"host", "/tmp/my sockets"}, {"port", "5433"}, {"user", "a\\b"}}));
    // A URI is read as well; a string that is neither is refused with the reason.
    back = ParseConnectionString("postgresql://kim@db1:5434/sales?sslmode=require");
    std::sort(back.begin(), back.end());
    EXPECT_EQ(back, (TConnectionParams{{"dbname", "sales"},
                                       {"host", "db1"},
                                       {"port", "5434"},
                                       {"sslmode", "require"},
                                       {"user", "kim"}}));
    EXPECT_THROW(ParseConnectionString("host='unclosed"), EDatabaseError);
}

}  // namespace
