// The ODBC benchmark's setting: a private driver manager configuration naming Debian's
// SQLite and PostgreSQL drivers, and the INSERT scripts that isql runs as the peer of an
// import.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "BenchCommon.h"

namespace bench {

void WriteOdbcConfig(const std::string& folder, const std::vector<TOdbcSource>& sources) {
    std::ofstream drivers(folder + "/odbcinst.ini");
    drivers << "[Bench SQLite3]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n\n"
            << "[Bench PostgreSQL]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\n";
    std::ofstream dsns(folder + "/odbc.ini");
    for (const TOdbcSource& s : sources)
        dsns << "[" << s.Name << "]\nDriver=" << s.Driver << "\n" << s.Keys << "\n";
    if (!drivers || !dsns) throw std::runtime_error("cannot write the ODBC configuration in " + folder);
    // Every process started from here reads these files and no other.
    ::setenv("ODBCSYSINI", folder.c_str(), 1);
    ::setenv("ODBCINI", (folder + "/odbc.ini").c_str(), 1);
}

std::string PostgresOdbcKeys(const std::string& conninfo) {
    std::istringstream in(conninfo);
    std::string word, keys;
    while (in >> word) {
        const auto eq = word.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
        if (key == "host") keys += "Servername=" + value + "\n";
        if (key == "port") keys += "Port=" + value + "\n";
        if (key == "dbname") keys += "Database=" + value + "\n";
        if (key == "user") keys += "Username=" + value + "\n";
    }
    return keys;
}

}  // namespace bench
