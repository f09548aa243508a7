#pragma once
// Where this run keeps its settings, and what it remembers beside the per-table ones.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The program's title: the caption of its message boxes (the windows show their own
// captions alone).
inline constexpr char AppTitle[] = "Norvik's Rowferry";

// The settings file of this run. Set once at start-up, before any window exists (the
// program's path with ".INI", or --settings FILE); emptied at program end. Every part
// that reads or writes settings uses this one path.
extern std::string IniFileName;

// The settings path for a program file: its extension (the text from the last "." of
// the file-name part, after the last "/") replaced by ".INI", or ".INI" appended when
// the file name has no ".".
std::string IniFileNameFor(std::string_view programPath);

// The full path of the running program's own file; argv0 when the system cannot tell.
std::string ProgramFilePath(const char* argv0);

// The user's folder of configuration files: $XDG_CONFIG_HOME when it is an absolute
// path, else $HOME/.config.
std::string UserConfigFolder();

// The settings path when none is given: IniFileNameFor(programPath) where a file can be
// created beside the program; else, as for an installed program, "rowferry.ini" in
// UserConfigFolder() + "/rowferry" (the folder is created when missing).
std::string DefaultIniFileName(std::string_view programPath);

// --- What the program remembers beside the per-table sections ---
// Their sections are named so that no table's section has keys of their names.
inline constexpr char FoldersSection[] = "Recent Folders";  // key: the kind of file
inline constexpr char RecentSection[] = "Recent Tables";    // keys File<n> or Alias<n>, Table<n>
inline constexpr std::size_t RecentCount = 10;

// The folder last used for files of a kind ("TDF", "CSV", "Database"); "" when none is
// stored or the settings file is not in use.
std::string LastFolder(std::string_view kind);
// Stores the folder of file as the last one for kind. A settings file that cannot be
// written keeps the old folder: remembering is no reason to fail what the file was for.
void RememberFolder(std::string_view kind, const std::string& file);

// A table opened: of a database file opened by its path, or of an alias.
struct TRecentTable {
    std::string File;   // the database file's absolute path, or ""
    std::string Alias;  // the alias, where File is ""
    std::string Table;
    bool operator==(const TRecentTable&) const = default;
};
// The tables opened last, the latest first, at most RecentCount.
std::vector<TRecentTable> ReadRecentTables();
// Puts entry first (once) and keeps the latest RecentCount; a settings file that cannot
// be written keeps the old list.
void RememberRecentTable(const TRecentTable& entry);
