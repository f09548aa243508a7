// Whether a MariaDB login can write in its database: the rights SHOW GRANTS lists for the
// session, which are the login's own, those of its enabled roles (the default role and
// the roles granted to it) and those granted to PUBLIC.
#include <cctype>
#include <optional>
#include <string_view>
#include <vector>

#include "MariadbConnection.h"
#include "StrUtils.h"

namespace engines::my {

namespace {

// The first server whose SUPER no longer includes READ_ONLY ADMIN.
constexpr unsigned long SuperApartSince = 101100;

// Splits a GRANT line's privilege list at its commas, but not at those of a column list.
std::vector<std::string> Privileges(std::string_view list) {
    std::vector<std::string> out;
    std::string current;
    int depth = 0;
    bool quoted = false;
    for (char ch : list) {
        if (ch == '`') quoted = !quoted;
        if (!quoted && ch == '(') ++depth;
        if (!quoted && ch == ')') --depth;
        if (!quoted && depth == 0 && ch == ',') {
            out.push_back(current);
            current.clear();
            continue;
        }
        // The column list goes: a right on some columns is a right all the same.
        if (depth == 0 && !quoted && ch != ')') current += ch;
    }
    out.push_back(current);
    for (std::string& p : out) {
        while (!p.empty() && std::isspace(static_cast<unsigned char>(p.back()))) p.pop_back();
        while (!p.empty() && std::isspace(static_cast<unsigned char>(p.front()))) p.erase(0, 1);
    }
    return out;
}

// A `quoted` name or "*" at text[at], moving at past it; nullopt for "*".
std::optional<std::string> NameAt(std::string_view text, std::size_t& at, bool& ok) {
    ok = true;
    if (at < text.size() && text[at] == '*') {
        ++at;
        return std::nullopt;
    }
    if (at >= text.size() || text[at] != '`') {
        ok = false;
        return std::nullopt;
    }
    std::string name;
    for (++at; at < text.size(); ++at) {
        if (text[at] == '`') {
            if (at + 1 < text.size() && text[at + 1] == '`') {
                name += '`';
                ++at;
                continue;
            }
            ++at;
            return name;
        }
        name += text[at];
    }
    ok = false;
    return std::nullopt;
}

// A database name of a grant, where "%" and "_" are wildcards and "\" takes the next
// character as it is, against the name of the connection's database.
bool MatchesDatabase(std::string_view pattern, std::string_view name) {
    if (pattern.empty()) return name.empty();
    if (pattern[0] == '%') {
        for (std::size_t skip = 0; skip <= name.size(); ++skip)
            if (MatchesDatabase(pattern.substr(1), name.substr(skip))) return true;
        return false;
    }
    if (name.empty()) return false;
    if (pattern[0] == '\\' && pattern.size() > 1)
        return pattern[1] == name[0] && MatchesDatabase(pattern.substr(2), name.substr(1));
    return (pattern[0] == '_' || pattern[0] == name[0]) && MatchesDatabase(pattern.substr(1), name.substr(1));
}

struct GrantFacts {
    bool writes = false;         // may insert, update or delete rows of the database
    bool readOnlyAdmin = false;  // may write while the server is read-only
};

// One line of SHOW GRANTS ("GRANT SELECT, INSERT ON `db`.* TO `role`"); lines that give
// no rights on tables (a role granted, a default role, routines, PROXY) add nothing.
void AddGrant(std::string_view line, std::string_view database, bool superIsAdmin, GrantFacts& facts) {
    if (line.rfind("GRANT ", 0) != 0) return;
    // " ON " outside quotes and column lists ends the privileges.
    std::size_t on = std::string_view::npos;
    bool quoted = false;
    int depth = 0;
    for (std::size_t i = 6; i + 4 <= line.size(); ++i) {
        if (line[i] == '`') quoted = !quoted;
        if (!quoted && line[i] == '(') ++depth;
        if (!quoted && line[i] == ')') --depth;
        if (!quoted && depth == 0 && line.substr(i, 4) == " ON ") {
            on = i;
            break;
        }
    }
    if (on == std::string_view::npos) return;
    std::size_t at = on + 4;
    bool ok = false;
    const std::optional<std::string> db = NameAt(line, at, ok);
    if (!ok || at >= line.size() || line[at] != '.') return;  // a routine's grant, PROXY
    ++at;
    const std::optional<std::string> table = NameAt(line, at, ok);
    if (!ok) return;
    const bool global = !db;
    // A table's grant names its database as it is, a database's grant as a pattern.
    const bool here = !database.empty() && db && (table ? *db == database : MatchesDatabase(*db, database));
    for (const std::string& right : Privileges(line.substr(6, on - 6))) {
        const std::string upper = UpperText(right);
        const bool all = upper == "ALL PRIVILEGES" || upper == "ALL";
        if ((global || here) && (all || upper == "INSERT" || upper == "UPDATE" || upper == "DELETE"))
            facts.writes = true;
        if (global && (all || upper == "READ_ONLY ADMIN" || (superIsAdmin && upper == "SUPER")))
            facts.readOnlyAdmin = true;
    }
}

}  // namespace

// Whether this login can write here: a server in read-only mode (for every login, but
// one that may write there when the alias lets it), or a user without a right to
// change rows in this database.
void MyConnection::ReadSessionFacts() {
    std::string serverReadOnly, database;
    {
        auto rs = Run("SELECT @@read_only, DATABASE()", {}, false);
        if (rs->Next()) {
            rs->GetText(0, ftString, serverReadOnly);
            rs->GetText(1, ftString, database);
        }
    }
    const bool superIsAdmin = mysql_get_server_version(conn_) < SuperApartSince;
    GrantFacts facts;
    auto rs = Run("SHOW GRANTS", {}, false);
    std::string line;
    while (rs->Next())
        if (rs->GetText(0, ftString, line)) AddGrant(line, database, superIsAdmin, facts);
    const bool serverRefuses = serverReadOnly == "1" && !(login_.readOnlyAdminWrites && facts.readOnlyAdmin);
    readOnly_ = serverRefuses || !facts.writes;
    readOnlyReason_ = serverRefuses ? "the server is in read-only mode"
                      : readOnly_   ? "the login may not change rows of this database"
                                    : "";
}

}  // namespace engines::my
