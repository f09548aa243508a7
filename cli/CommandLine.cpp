/*
 * Turns the argument list into a TParsedArgs in two passes. ParseArgs first splits the arguments
 * from left to right into command, options, toolkit options and positionals, looking each up in
 * constant tables. CheckShape then tests the whole against the command's CommandSpec, and runs
 * only when the split found no error and no help was asked for. Problems are reported as text in
 * the result, the first one found being kept, and nothing is printed or run here. The file system
 * is asked only about a first word that names no command, to tell a database file from a mistyped
 * command.
 */
#include "CommandLine.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

namespace cli {

namespace {

// An option of the program's own. With TakesValue the value is what follows "=" or else the next
// argument; without it, a "=" form is refused. A new option needs an entry in AllOptions and,
// unless it is common to every command, in the Allowed list of each command that takes it: without
// the first it is unknown, without the second it "does not apply".
struct OptionSpec {
    std::string_view Name;
    bool TakesValue;
};

// Every option the program knows; which command accepts which is in CommandSpec.
constexpr OptionSpec AllOptions[] = {
    {"--aliases", true}, {"--settings", true}, {"--alias", true},       {"--table", true},
    {"--index", true},   {"--filter", true},   {"--descending", false}, {"--yes", false},
    {"--format", true},  {"--from", true},     {"--to", true},          {"--as", true},
    {"--create", false}, {"--order", true},    {"--separator", true},   {"--no-header", false},
    {"--quote", true},   {"--null", true},     {"--bom", false},
};

// The toolkit's own options for the window, which it takes from the arguments itself:
// accepted here with their values so that they are neither refused nor taken for a
// database file. Like the toolkit, a leading "--" counts as "-".
struct ToolkitOptionSpec {
    // Written with a single dash, because FindToolkitOption strips one dash from a "--" argument
    // before it compares.
    std::string_view Name;
    bool TakesValue;
    bool EqualsForm;  // also given as "-name=value"
};
constexpr ToolkitOptionSpec ToolkitOptions[] = {
    {"-style", true, true},          {"-stylesheet", true, true},    {"-widgetcount", false, false},
    {"-reverse", false, false},      {"-platform", true, false},     {"-platformpluginpath", true, false},
    {"-platformtheme", true, false}, {"-plugin", true, false},       {"-qwindowgeometry", true, false},
    {"-qwindowicon", true, false},   {"-qwindowtitle", true, false}, {"-session", true, false},
    {"-display", true, false},       {"-geometry", true, false},
};

// The toolkit option arg names, and whether its value is in it ("-style=Fusion"); null
// for any other argument.
const ToolkitOptionSpec* FindToolkitOption(std::string_view arg, bool& valueInArg) {
    // Both spellings meet in one form here: "--style=Fusion" becomes "-style=Fusion". The position
    // of "=" is taken after this, so that it fits the shortened text.
    if (arg.rfind("--", 0) == 0) arg.remove_prefix(1);
    const std::size_t eq = arg.find('=');
    // Names are compared whole, so "-platform" does not match "-platformtheme". Only an entry with
    // EqualsForm is compared up to the "=": "-style=Fusion" matches "-style", while
    // "-platform=xcb" is compared in full, matches nothing and ends as an unknown option.
    // valueInArg has a meaning only when an entry is returned.
    for (const auto& o : ToolkitOptions) {
        valueInArg = o.EqualsForm && eq != std::string_view::npos;
        if (arg.substr(0, valueInArg ? eq : std::string_view::npos) == o.Name) return &o;
    }
    return nullptr;
}

// These two are accepted with every command and also with none, when the window is opened.
bool IsCommonOption(std::string_view name) { return name == "--aliases" || name == "--settings"; }

// What one command accepts. CheckShape refuses an option outside Allowed before it looks at
// Required, so a required option left out of Allowed would make the command impossible to call.
// The order of Arguments matters: the position in it tells which argument is missing.
struct CommandSpec {
    std::string_view Name;
    std::vector<std::string_view> Allowed;    // besides the common options
    std::vector<std::string_view> Required;   // a subset of Allowed
    std::vector<std::string_view> Arguments;  // names of the positional arguments, all required
};

// Built on the first call and not changed afterwards, so the pointers FindCommand returns into it
// stay valid. The views in it refer to string literals, which last as long as the program.
const std::vector<CommandSpec>& Commands() {
    static const std::vector<CommandSpec> commands = {
        {"aliases", {}, {}, {}},
        {"tables", {}, {}, {"ALIAS"}},
        {"export",
         {"--alias", "--table", "--index", "--order", "--descending", "--filter", "--format", "--separator",
          "--no-header", "--quote", "--null", "--bom"},
         {"--alias", "--table"},
         {"FILE"}},
        {"import",
         {"--alias", "--table", "--format", "--separator", "--no-header", "--quote", "--null"},
         {"--alias", "--table"},
         {"FILE"}},
        {"copy",
         {"--from", "--table", "--to", "--as", "--create", "--index", "--order", "--descending", "--filter"},
         {"--from", "--table", "--to"},
         {}},
        // --yes is part of the command's shape: emptying a table is never done by accident.
        {"delete-all", {"--alias", "--table", "--yes"}, {"--alias", "--table", "--yes"}, {}},
    };
    return commands;
}

// Exact match, letter case counting and without abbreviations; null for an unknown name.
const OptionSpec* FindOption(std::string_view name) {
    for (const auto& o : AllOptions) {
        if (o.Name == name) return &o;
    }
    return nullptr;
}

const CommandSpec* FindCommand(std::string_view name) {
    for (const auto& c : Commands()) {
        if (c.Name == name) return &c;
    }
    return nullptr;
}

bool Contains(const std::vector<std::string_view>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// A word no command has that names a file: a folder in it or an extension.
bool LooksLikeAFile(const std::string& arg) {
    // Only the form of the word counts here: "sales.db" and "data/sales" look like files, "exprot"
    // does not and is reported as an unknown command.
    return arg.find('/') != std::string::npos || std::filesystem::path(arg).has_extension();
}

// The first shape error after all arguments are split, or "".
std::string CheckShape(const TParsedArgs& r) {
    // No command means the window: at most a database file and a table name. Toolkit options pass
    // here, whereas with a command they are refused below.
    if (r.Command.empty()) {
        for (const auto& [name, value] : r.Options) {
            if (!IsCommonOption(name)) return "option '" + name + "' needs a command";
        }
        if (r.Positional.size() > 2) return "too many arguments: '" + r.Positional[2] + "'";
        return {};
    }
    // Not null: ParseArgs stores a command only after FindCommand has found it.
    const CommandSpec* command = FindCommand(r.Command);
    if (!r.ToolkitOptions.empty())
        return "option '" + r.ToolkitOptions.front() + "' does not apply to '" + r.Command + "'";
    // Options that do not belong are reported before those that are missing, and both before the
    // format and the positional arguments.
    for (const auto& [name, value] : r.Options) {
        if (!IsCommonOption(name) && !Contains(command->Allowed, name)) {
            return "option '" + name + "' does not apply to '" + r.Command + "'";
        }
    }
    for (auto name : command->Required) {
        if (!r.Options.count(std::string(name))) {
            return "'" + r.Command + "' needs the option '" + std::string(name) + "'";
        }
    }
    if (auto format = r.Options.find("--format"); format != r.Options.end()) {
        std::string problem = FormatProblem(format->second);
        if (!problem.empty()) return problem;
    }
    // The count of arguments given is also the index of the first one missing: "tables" alone has
    // none, so Arguments[0], ALIAS, is named.
    if (r.Positional.size() < command->Arguments.size()) {
        return "'" + r.Command + "' needs the argument " +
               std::string(command->Arguments[r.Positional.size()]);
    }
    // Here the count of arguments expected is the index of the first surplus one. "copy" expects
    // none, so its Positional[0] is named.
    if (r.Positional.size() > command->Arguments.size()) {
        return "too many arguments for '" + r.Command + "': '" + r.Positional[command->Arguments.size()] +
               "'";
    }
    return {};
}

}  // namespace

// Returns "" for a known format, else the message to show. Letter case counts, so "CSV" is
// refused. Only the name is judged, not whether a given command can read or write that format.
std::string FormatProblem(const std::string& format) {
    if (format == "tdf" || format == "csv" || format == "json" || format == "jsonl" || format == "xlsx")
        return {};
    return "unknown format '" + format + "' (the formats are tdf, csv, json, jsonl and xlsx)";
}

TParsedArgs ParseArgs(const std::vector<std::string>& args) {
    TParsedArgs r;
    // The first error is the one reported; the scan goes on so that --help anywhere wins.
    auto fail = [&r](std::string message) {
        // Records the message without leaving ParseArgs, so each caller has to skip the rest of
        // its own argument.
        if (r.Error.empty()) r.Error = std::move(message);
    };
    bool optionsEnded = false;  // after "--" every argument is positional
    // Set by the first positional word whatever becomes of it, so that the words after an unknown
    // command are not tried as commands too.
    bool commandSeen = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        // A lone "-" and an empty argument count as positional. After "--" the first word may
        // still be the command if none came before.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            if (!commandSeen) {
                commandSeen = true;
                // A command's name wins over a file of that name: "export" is the command, while
                // "./export" can open a file called export.
                if (FindCommand(arg)) {
                    r.Command = arg;
                } else if (std::error_code ec; std::filesystem::is_regular_file(arg, ec)) {
                    r.Positional.push_back(arg);  // the window opens on this database file
                } else if (LooksLikeAFile(arg) && !std::filesystem::exists(arg, ec)) {
                    // Said as the other missing files are: an error of the run, not of its usage.
                    if (r.Error.empty()) r.ErrorCode = ExitError;
                    // The code is set before this call because fail fills Error; the test for an
                    // empty Error keeps ErrorCode from being changed on behalf of a message that
                    // is not the one reported.
                    fail("Database file not found: " + arg);
                } else {
                    fail("unknown command '" + arg + "'");
                }
            } else {
                r.Positional.push_back(arg);
            }
            continue;
        }

        // Toolkit options are tried before the program's own, so an own option with the same name,
        // with one dash or two, would never be reached.
        if (bool valueInArg = false; const ToolkitOptionSpec* toolkit = FindToolkitOption(arg, valueInArg)) {
            // Left in the program's arguments, where the toolkit finds it.
            if (toolkit->TakesValue && !valueInArg) {
                // Steps over the value so that it is not taken for the command or a database file.
                // It is skipped whatever it begins with.
                if (i + 1 < args.size())
                    ++i;
                else
                    fail("option '" + arg + "' needs a value");
            }
            // Only the name is kept, with its dashes as typed, for CheckShape to quote when a
            // command is given.
            r.ToolkitOptions.push_back(arg.substr(0, arg.find('=')));
            continue;
        }
        // Only a "--" argument is split, and at its first "=", so the value may hold more of them:
        // "--filter=(total = 5)" gives "--filter" and "(total = 5)". "-h=x" stays whole and is an
        // unknown option.
        std::size_t eq = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        std::string name = arg.substr(0, eq);
        if (name == "--help" || name == "-h") {
            if (eq != std::string::npos) fail("option '" + name + "' takes no value");
            r.Help = true;
            continue;
        }
        const OptionSpec* option = FindOption(name);
        if (!option) {
            fail("unknown option '" + name + "'");
            continue;
        }
        std::string value;
        if (option->TakesValue) {
            if (eq != std::string::npos) {
                // May be empty: "--null=" stores an empty text, which differs from not giving the
                // option.
                value = arg.substr(eq + 1);
            } else if (i + 1 < args.size()) {
                // The next argument is taken as it is, even if it begins with a dash, and the
                // index moves past it.
                value = args[++i];
            } else {
                fail("option '" + name + "' needs a value");
                continue;
            }
        } else if (eq != std::string::npos) {
            fail("option '" + name + "' takes no value");
            continue;
        }
        // emplace leaves an existing entry alone, so a repeated option keeps its first value and
        // is reported.
        if (!r.Options.emplace(name, std::move(value)).second) {
            fail("option '" + name + "' is given more than once");
        }
    }
    // With --help the rest need not be complete: "rowferry export --help" shows the usage.
    if (r.Error.empty() && !r.Help) r.Error = CheckShape(r);
    // Help and Error can both be set, as by "--help=x".
    return r;
}

// Written by hand and not built from the tables above, so a change to a command, an option or a
// format has to be made here as well.
std::string Usage() {
    return "Usage:\n"
           "  rowferry [--settings FILE] [--aliases FILE]\n"
           "      Open the window.\n"
           "  rowferry [--settings FILE] [--aliases FILE] DATABASE [TABLE]\n"
           "      Open the window on the SQLite database file DATABASE (and its table TABLE);\n"
           "      the file is an alias for this run, named after it.\n"
           "  rowferry aliases\n"
           "      List the database aliases.\n"
           "  rowferry tables ALIAS\n"
           "      List the tables of an alias.\n"
           "  rowferry export --alias A --table T [--index NAME | --order FIELD[,FIELD...]]\n"
           "                  [--descending] [--filter EXPR] [--format tdf|csv|json|jsonl|xlsx]\n"
           "                  [CSV OPTIONS] FILE\n"
           "      Write the records of a table to a file, in the order of the index NAME or\n"
           "      of the fields named (any fields, indexed or not; descending if asked),\n"
           "      only those that pass the filter EXPR.\n"
           "  rowferry import --alias A --table T [--format tdf|csv|jsonl] [CSV OPTIONS] FILE\n"
           "      Append the records of a file to a table.\n"
           "  rowferry copy --from A --table T [--index NAME | --order FIELD[,FIELD...]]\n"
           "                [--descending] [--filter EXPR] --to B [--as NAME] [--create]\n"
           "      Copy the records of a table of alias A into the table of alias B of that\n"
           "      name (or NAME): fields paired by name, or with --create a new table made\n"
           "      from T's columns, primary key and indexes. Values go over exactly; a\n"
           "      record the target refuses is named and the others are stored.\n"
           "  rowferry delete-all --alias A --table T --yes\n"
           "      Delete every record of a table.\n"
           "\n"
           "--filter EXPR: conditions in parentheses joined by AND, for example\n"
           "  (status = 'paid') AND (total > 500)    compare with < <= = <> >= >\n"
           "  (name = 'Sh*')                         = or <>: a prefix, letter case counting\n"
           "  (name CONTAINS 'garc')                 holds the text, letter case ignored\n"
           "  (name STARTS 'ch')                     begins with it, letter case ignored\n"
           "  (note IS NULL)   (note IS NOT NULL)    empty (null), or not\n"
           "  (\"Phone Number\" = '0637')             a name that is no plain word, quoted\n"
           "Values in single quotes ('O''Brien'), numbers also bare; dates YYYY-MM-DD,\n"
           "times HH:MM:SS, booleans True/False.\n"
           "\n"
           "The format is FILE's by its extension (\".csv\", \".tdf\", \".json\", \".jsonl\", \".xlsx\"),\n"
           "else TDF; --format, when given, must agree with such an extension.\n"
           "--format tdf: a Tagged Data File. FILE names the header file; its extension\n"
           "becomes \".TDF\", and each table's records go to a data file beside it.\n"
           "--format csv: FILE is a comma-separated file, a row of field names first (RFC 4180,\n"
           "UTF-8; a null is an empty field, an empty text \"\"; dates and times in ISO 8601).\n"
           "CSV OPTIONS (export and import; the defaults above when none is given):\n"
           "  --separator C     the character between fields: one character, or tab\n"
           "  --no-header       no row of field names: the columns are the table's fields in order\n"
           "  --quote C         the character that quotes a field (doubled inside it)\n"
           "  --null TEXT       TEXT for a null (an unquoted TEXT reads as null), not an empty field\n"
           "  --bom             (export) begin with a UTF-8 byte-order mark, for spreadsheet programs;\n"
           "                    an import skips one\n"
           "--format jsonl: JSON Lines, one object a record (field names as keys; numbers as\n"
           "numbers where exact, else strings; binary values in base64), after a first line\n"
           "{\"@rowferry\":\"fields\",NAME:TYPE,...} that readers may skip.\n"
           "--format json: one JSON array of such objects (export only).\n"
           "--format xlsx: a spreadsheet of one sheet, the field names in its first row; numbers,\n"
           "dates and booleans as the sheet's own (export only).\n"
           "\n"
           "Options for every command:\n"
           "  --aliases FILE    the aliases file (else $ROWFERRY_ALIASES, else\n"
           "                    $XDG_CONFIG_HOME/rowferry/aliases.ini)\n"
           "  --settings FILE   the settings file (else the program's path with \".INI\")\n"
           "  -h, --help        show this text\n"
           "The window also takes Qt's own options, such as -style NAME, -platform NAME and\n"
           "-reverse.\n"
           "Options take their value as \"--opt value\" or \"--opt=value\"; \"--\" ends the options.\n"
           "\n"
           "Exit status: 0 success, 1 error, 2 bad usage, 3 import or copy finished but rejected lines\n"
           "or found no field of the file in the table.\n";
}

}  // namespace cli
