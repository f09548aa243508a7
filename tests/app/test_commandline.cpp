/*
 * Feeds argument lists straight to cli::ParseArgs and checks the result it returns: command,
 * options, positional arguments, toolkit options, help flag, error text and exit code. The lists
 * start after the program's name. Bad usage comes back as text in Error, empty when the arguments
 * are good, so the tests compare strings and expect no exception. Parsing also looks at the disk
 * when a word is no command, which is why the last two tests make a temporary folder first and
 * remove it at the end.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CommandLine.h"

using cli::ParseArgs;
using Args = std::vector<std::string>;

TEST(CommandLine, NoArgumentsOpensTheWindow) {
    auto r = ParseArgs({});
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(r.Command, "");
    EXPECT_FALSE(r.Help);

    // A value may be the next argument or follow "=". Both forms end under the same key, dashes
    // included, and neither option calls for a command.
    r = ParseArgs({"--settings", "/tmp/s.INI", "--aliases=/tmp/a.ini"});
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(r.Command, "");
    EXPECT_EQ(r.Options.at("--settings"), "/tmp/s.INI");
    EXPECT_EQ(r.Options.at("--aliases"), "/tmp/a.ini");
}

TEST(CommandLine, CommandsAndTheirOptions) {
    auto r =
        ParseArgs({"--aliases", "a.ini", "export", "--alias", "DEMO", "--table=orders", "--index", "Customer",
                   "--descending", "--filter", "Amount > 5", "out.tdf", "--settings", "s.ini"});
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(r.Command, "export");
    // The whole map is compared, so a stray option fails as surely as a lost one. An option
    // without a value is stored with empty text: its key being there is what counts. The two file
    // options are accepted before the command and after FILE alike.
    EXPECT_EQ(r.Options, (std::map<std::string, std::string>{{"--aliases", "a.ini"},
                                                             {"--alias", "DEMO"},
                                                             {"--table", "orders"},
                                                             {"--index", "Customer"},
                                                             {"--descending", ""},
                                                             {"--filter", "Amount > 5"},
                                                             {"--settings", "s.ini"}}));
    EXPECT_EQ(r.Positional, Args{"out.tdf"});

    r = ParseArgs({"tables", "DEMO"});
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(r.Positional, Args{"DEMO"});

    r = ParseArgs({"aliases"});
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(r.Command, "aliases");

    r = ParseArgs({"import", "--alias", "A", "--table", "T", "in.TDF"});
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(r.Positional, Args{"in.TDF"});

    r = ParseArgs({"delete-all", "--alias=A", "--table=T", "--yes"});
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(r.Options.count("--yes"), 1u);

    // Values may look like anything, also empty or starting with "-".
    r = ParseArgs({"export", "--alias", "A", "--table", "T", "--filter", "-5", "--index=", "--", "-odd.tdf"});
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(r.Options.at("--filter"), "-5");
    EXPECT_EQ(r.Options.at("--index"), "");
    // After "--" a leading dash no longer marks an option, so this is the FILE that export needs.
    EXPECT_EQ(r.Positional, Args{"-odd.tdf"});
    r = ParseArgs({"export", "--alias", "A", "--table", "T", "--filter=a=b", "f"});
    // The split is at the first "=": "--filter=a=b" gives the name "--filter" and the value "a=b",
    // so a filter expression can hold the sign itself.
    EXPECT_EQ(r.Options.at("--filter"), "a=b");
}

TEST(CommandLine, Help) {
    for (const Args& args :
         {Args{"--help"}, Args{"-h"}, Args{"export", "--help"}, Args{"--bogus", "--help"}}) {
        // Help is set even when an unknown option stands before it, as in "--bogus --help".
        auto r = ParseArgs(args);
        EXPECT_TRUE(r.Help) << args[0];
    }
    EXPECT_EQ(ParseArgs({"export", "-h"}).Error, "");  // an incomplete command with --help is fine
    const std::string usage = cli::Usage();
    // Pieces of the text are looked for, so wording around them may change. The export entry spans
    // three lines, however, and its line breaks and indentation must match exactly.
    for (const char* part :
         {"rowferry aliases", "rowferry tables ALIAS",
          "rowferry export --alias A --table T [--index NAME | --order FIELD[,FIELD...]]\n"
          "                  [--descending] [--filter EXPR] [--format tdf|csv|json|jsonl|xlsx]\n"
          "                  [CSV OPTIONS] FILE",
          "rowferry import --alias A --table T [--format tdf|csv|jsonl] [CSV OPTIONS] FILE", "--separator C",
          "--no-header", "--quote C", "--null TEXT", "--bom", "rowferry copy --from A --table T",
          "rowferry delete-all --alias A --table T --yes", "--aliases FILE", "--settings FILE", "--help"}) {
        EXPECT_NE(usage.find(part), std::string::npos) << part;
    }
}

TEST(CommandLine, BadUsage) {
    struct Case {
        Args args;
        std::string error;
    };
    // Each kind of mistake has its own message: an option that exists but belongs to other
    // commands "does not apply", while one that exists nowhere is "unknown". Command names are
    // case-sensitive ("Export" is refused), and an unknown option is reported without its value,
    // "--x=1" as '--x'.
    const Case cases[] = {
        {{"--x"}, "unknown option '--x'"},
        {{"--x=1"}, "unknown option '--x'"},
        {{"aliases", "-q"}, "unknown option '-q'"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"Export"}, "unknown command 'Export'"},
        {{"--settings"}, "option '--settings' needs a value"},
        {{"export", "--alias", "A", "--table", "T", "f", "--filter"}, "option '--filter' needs a value"},
        {{"export", "--alias", "A", "f"}, "'export' needs the option '--table'"},
        {{"import", "--table", "T", "f"}, "'import' needs the option '--alias'"},
        {{"delete-all", "--alias", "A", "--table", "T"}, "'delete-all' needs the option '--yes'"},
        {{"export", "--alias", "A", "--table", "T"}, "'export' needs the argument FILE"},
        {{"tables"}, "'tables' needs the argument ALIAS"},
        {{"tables", "A", "B"}, "too many arguments for 'tables': 'B'"},
        {{"aliases", "x"}, "too many arguments for 'aliases': 'x'"},
        {{"import", "--alias", "A", "--table", "T", "f", "g"}, "too many arguments for 'import': 'g'"},
        {{"import", "--alias", "A", "--table", "T", "--index", "I", "f"},
         "option '--index' does not apply to 'import'"},
        {{"aliases", "--yes"}, "option '--yes' does not apply to 'aliases'"},
        {{"--alias", "A"}, "option '--alias' needs a command"},
        {{"export", "--descending=1", "--alias", "A", "--table", "T", "f"},
         "option '--descending' takes no value"},
        {{"tables", "A", "--aliases", "a", "--aliases", "b"}, "option '--aliases' is given more than once"},
        // The first error is reported.
        {{"--x", "--y"}, "unknown option '--x'"},
    };
    for (const auto& c : cases) {
        auto r = ParseArgs(c.args);
        // The first argument labels a failure, so a case must have at least one. Many cases share
        // "export"; the expected text tells those apart.
        EXPECT_EQ(r.Error, c.error) << c.args[0];
        EXPECT_FALSE(r.Help);
    }
}

// Qt's own options for the window are left to Qt, their values with them, wherever they
// stand; with a command, which opens no window, they are bad usage.
TEST(CommandLine, ToolkitOptionsGoToTheWindow) {
    // mkdtemp writes the folder's final name over the X's, so this has to be a writable array and
    // not a pointer to a literal.
    char folder[] = "/tmp/rfcmd.XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::string shop = std::string(folder) + "/shop.sqlite";
    // The file must exist for its path to be accepted as the first word. Its content does not
    // matter here: a single "x" is no database.
    std::ofstream(shop) << "x";
    struct Case {
        Args args;
        Args toolkit;
        Args positional;
        std::string error;
    };
    // The toolkit list holds names alone: "-style=Windows" is recorded as "-style", and "Fusion"
    // appears in neither list. A value is still consumed when the command makes the option an
    // error, so the "aliases" case ends with no positional arguments.
    const Case cases[] = {
        {{"-style", "Fusion"}, {"-style"}, {}, ""},
        {{"-style=Windows", "-reverse"}, {"-style", "-reverse"}, {}, ""},
        {{"--style", "Fusion", shop}, {"--style"}, {shop}, ""},
        {{shop, "-platform", "offscreen", "orders", "-platformtheme", "gtk3"},
         {"-platform", "-platformtheme"},
         {shop, "orders"},
         ""},
        {{"--settings", "s.INI", "-qwindowgeometry", "640x480+10+10", "-widgetcount"},
         {"-qwindowgeometry", "-widgetcount"},
         {},
         ""},
        {{"-style"}, {"-style"}, {}, "option '-style' needs a value"},
        // Only the toolkit's "=" forms; and no near miss is taken for one.
        {{"-platform=offscreen"}, {}, {}, "unknown option '-platform=offscreen'"},
        {{"-styles", "x"}, {}, {}, "unknown option '-styles'"},
        {{"aliases", "-style", "Fusion"}, {"-style"}, {}, "option '-style' does not apply to 'aliases'"},
    };
    for (const auto& c : cases) {
        auto r = ParseArgs(c.args);
        EXPECT_EQ(r.Error, c.error) << c.args[0];
        EXPECT_EQ(r.ToolkitOptions, c.toolkit) << c.args[0];
        EXPECT_EQ(r.Positional, c.positional) << c.args[0];
    }
    std::filesystem::remove_all(folder);
}

// A first argument that is an existing file and no command opens the window on it; a
// command of that name stays the command.
TEST(CommandLine, ADatabaseFileOpensTheWindowOnIt) {
    char folder[] = "/tmp/rfcmd.XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::string dir = folder;
    for (const char* name : {"shop.sqlite", "aliases", "-dash.db"}) std::ofstream(dir + "/" + name) << "x";
    // A folder exists too, but must not pass for a database file.
    std::filesystem::create_directory(dir + "/folder");
    const std::string shop = dir + "/shop.sqlite";
    struct Case {
        Args args;
        Args positional;
        std::string error;
        // Cases that succeed keep this default and are compared with it as well, so ErrorCode is
        // ExitUsage even without an error. It means something only once Error is found not to be
        // empty.
        int code = cli::ExitUsage;
    };
    // A first word that fails is left out of Positional while the words after it stay: "missing.db
    // orders" gives just "orders". A dot or a slash makes a missing name count as a file, as in
    // "missing.db" and "sub/shop"; plain "shop" is taken for a command.
    const Case cases[] = {
        {{shop}, {shop}, ""},
        {{shop, "orders"}, {shop, "orders"}, ""},
        {{"--settings", "s.INI", shop, "--aliases=a.ini", "orders"}, {shop, "orders"}, ""},
        {{"--", dir + "/-dash.db"}, {dir + "/-dash.db"}, ""},
        {{shop, "orders", "more"}, {shop, "orders", "more"}, "too many arguments: 'more'"},
        {{shop, "--alias", "A"}, {shop}, "option '--alias' needs a command"},
        {{dir + "/folder"}, {}, "unknown command '" + dir + "/folder'"},
        // A missing file is a failed run, as the commands' missing files are; a word that
        // names no file is bad usage.
        {{dir + "/missing.db"}, {}, "Database file not found: " + dir + "/missing.db", cli::ExitError},
        {{"missing.db", "orders"}, {"orders"}, "Database file not found: missing.db", cli::ExitError},
        {{"--", "sub/shop"}, {}, "Database file not found: sub/shop", cli::ExitError},
        {{"shop", "orders"}, {"orders"}, "unknown command 'shop'"},
    };
    for (const auto& c : cases) {
        auto r = ParseArgs(c.args);
        EXPECT_EQ(r.Error, c.error) << c.args[0];
        EXPECT_EQ(r.ErrorCode, c.code) << c.args[0];
        EXPECT_EQ(r.Command, "");
        EXPECT_EQ(r.Positional, c.positional) << c.args[0];
    }
    // A file named like a command in the working folder: the command wins.
    const auto cwd = std::filesystem::current_path();
    // The working folder belongs to the whole process, so it is changed for this one call and
    // restored before the checks and before the folder is removed.
    std::filesystem::current_path(dir);
    const auto r = ParseArgs({"aliases"});
    std::filesystem::current_path(cwd);
    EXPECT_EQ(r.Command, "aliases");
    EXPECT_EQ(r.Error, "");
    std::filesystem::remove_all(dir);
}
