#pragma once
// Where this run keeps its per-table settings.
#include <string>
#include <string_view>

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
