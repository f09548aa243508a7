#pragma once
// The engines an alias can name, one line each: the Driver words of the aliases file that
// choose it, the name shown for it, what the alias dialog asks to connect with, how it
// opens and where its password comes from. The session and the alias dialog choose an
// engine here and nowhere else.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Engine.h"

struct TAliasInfo;

namespace engines {

// What an alias of the engine is made of, as the alias dialog edits it.
enum class AliasForm {
    File,              // a database file: the alias's Path
    Server,            // host, port, database, user and SSL mode, kept as a connection string
    ServerAndSocket,   // the same and a socket
    ConnectionString,  // the alias's Connection, as typed
};

struct EngineEntry {
    // The Driver values that choose the engine (letter case aside); the first is written
    // for an alias made in the dialog, another one kept where the file has it.
    std::vector<const char*> Drivers;
    const char* Caption;  // its name in the dialog's list of types
    AliasForm Form;
    // Connects to the alias's database; user and password "" for the alias's own (a file
    // has neither). Raises EPasswordRequired where the server wants a password not given.
    // check, when given, is asked by the connect and every statement (see Connection::Clone).
    std::unique_ptr<Connection> (*Open)(const TAliasInfo& alias, const std::string& user,
                                        const std::string& password, StopCheck check);
    // The user the alias's connection string names, "" for none; nullptr where the engine
    // has no login.
    std::string (*ConnectionUser)(const std::string& connection);
    // Where a password comes from when no one can be asked for it: the end of that message.
    const char* PasswordSource;
    // The keywords of a Server form's connection string, in its order; EDatabaseError where
    // the string cannot be read. nullptr for the other forms.
    std::vector<std::pair<std::string, std::string>> (*ParseConnection)(const std::string& connection);

    bool Names(std::string_view driver) const;
};

// Every engine, in the order the dialog lists them.
const std::vector<EngineEntry>& EngineTable();
// The engine an alias's Driver chooses, nullptr for none.
const EngineEntry* FindEngine(std::string_view driver);

}  // namespace engines
