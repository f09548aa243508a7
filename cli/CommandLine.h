#pragma once
// The command line: the same program exports and imports without a window.
//   rowferry [--settings FILE] [--aliases FILE] [DATABASE [TABLE]]  opens the window
//   rowferry aliases | tables ALIAS | export ... | import ... | delete-all ...
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

struct TSortColumn;

namespace cli {

enum ExitCode { ExitOk = 0, ExitError = 1, ExitUsage = 2, ExitRejected = 3 };

struct TParsedArgs {
    bool Help = false;
    std::string Command;                         // "" when the window is to open
    std::map<std::string, std::string> Options;  // "--alias" -> "A", "--descending" -> ""
    // After the command; without one, the database file the window opens on and a table.
    std::vector<std::string> Positional;
    // The toolkit's options for the window ("-style"), by name; the toolkit reads them and
    // their values from the program's arguments.
    std::vector<std::string> ToolkitOptions;
    std::string Error;          // bad usage: the message, else ""
    int ErrorCode = ExitUsage;  // Error's exit code; ExitError for a missing file
};

// Splits the arguments (without the program name). Common options (--settings,
// --aliases, --help) are accepted with or without a command.
TParsedArgs ParseArgs(const std::vector<std::string>& args);

// An option's value ("" when not given), and whether it was given.
const std::string& Option(const TParsedArgs& p, const std::string& name);
bool HasOption(const TParsedArgs& p, const std::string& name);
// The fields of --order ("city, name"), split at the commas, blanks around them dropped.
std::vector<TSortColumn> OrderOf(std::string list);

// "" for a file format that export and import know ("tdf", "csv"); else the usage error.
std::string FormatProblem(const std::string& format);

// The usage text printed by --help.
std::string Usage();

// Runs a parsed command (Command not empty). Errors go to err as "rowferry: <message>";
// returns the exit code.
int RunCommand(const TParsedArgs& parsed, std::ostream& out, std::ostream& err);

}  // namespace cli
