#include <gtest/gtest.h>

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
    EXPECT_EQ(r.Positional, Args{"-odd.tdf"});
    r = ParseArgs({"export", "--alias", "A", "--table", "T", "--filter=a=b", "f"});
    EXPECT_EQ(r.Options.at("--filter"), "a=b");
}

TEST(CommandLine, Help) {
    for (const Args& args :
         {Args{"--help"}, Args{"-h"}, Args{"export", "--help"}, Args{"--bogus", "--help"}}) {
        auto r = ParseArgs(args);
        EXPECT_TRUE(r.Help) << args[0];
    }
    EXPECT_EQ(ParseArgs({"export", "-h"}).Error, "");  // an incomplete command with --help is fine
    const std::string usage = cli::Usage();
    for (const char* part :
         {"rowferry aliases", "rowferry tables ALIAS",
          "rowferry export --alias A --table T [--index NAME] [--descending] [--filter EXPR] FILE",
          "rowferry import --alias A --table T FILE", "rowferry delete-all --alias A --table T --yes",
          "--aliases FILE", "--settings FILE", "--help"}) {
        EXPECT_NE(usage.find(part), std::string::npos) << part;
    }
}

TEST(CommandLine, BadUsage) {
    struct Case {
        Args args;
        std::string error;
    };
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
        EXPECT_EQ(r.Error, c.error) << c.args[0];
        EXPECT_FALSE(r.Help);
    }
}
