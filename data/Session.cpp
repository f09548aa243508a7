#include "Session.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "AppSettings.h"
#include "DbError.h"
#include "IniFile.h"
#include "StrUtils.h"
#include "Table.h"
#include "engines/Engine.h"
#include "engines/EngineTable.h"

namespace fs = std::filesystem;

namespace {

std::string EnvOr(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// One section of the aliases file with its keys in file order.
struct AliasSection {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Keys;

    std::string Value(std::string_view key) const {
        for (const auto& [k, v] : Keys) {
            if (SameText(k, key)) return v;
        }
        return "";
    }
};

// A value without its trailing comment (";" after a blank) and without enclosing quotes.
std::string CleanValue(std::string_view raw) {
    std::string v(raw);
    for (std::size_t i = 1; i < v.size(); ++i) {
        if (v[i] == ';' && std::isspace(static_cast<unsigned char>(v[i - 1]))) {
            v.resize(i);
            break;
        }
    }
    v = std::string(TrimSpace(v));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
}

// Reads the aliases file, in time linear in its size: sections and keys are found by
// their upper-cased names.
std::vector<AliasSection> ReadAliasesFile(const std::string& path) {
    std::vector<AliasSection> sections;
    if (!std::ifstream(path, std::ios::binary))
        throw EDatabaseError("Unable to read the aliases file " + path + ": " + std::strerror(errno));
    // Bounded: a device or a huge file chosen by mistake is refused, not read for ever.
    std::istringstream in(ReadProfileText(path));
    std::unordered_map<std::string, std::size_t> sectionAt;
    std::unordered_set<std::string> keysSeen;  // section index + "\n" + upper-cased key
    std::string line;
    std::size_t current = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string t(TrimSpace(line));
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t[0] == '[') {
            auto close = t.find(']');
            std::string name(
                TrimSpace(t.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
            // A repeated section goes on where the first one was.
            auto [it, added] = sectionAt.emplace(UpperText(name), sections.size());
            if (added) sections.push_back(AliasSection{name, {}});
            current = it->second;
            continue;
        }
        if (sections.empty()) continue;
        auto eq = t.find('=');
        if (eq == std::string::npos) continue;
        std::string key(TrimSpace(t.substr(0, eq)));
        // A repeated key keeps its first value, as profile reads do.
        if (keysSeen.insert(std::to_string(current) + "\n" + UpperText(key)).second)
            sections[current].Keys.emplace_back(key, CleanValue(t.substr(eq + 1)));
    }
    return sections;
}

// The value of a "NAME=VALUE" parameter line, names compared without regard to case.
std::string ParamValue(const std::vector<std::string>& params, std::string_view name) {
    for (const std::string& line : params) {
        auto eq = line.find('=');
        if (eq != std::string::npos && SameText(TrimSpace(std::string_view(line).substr(0, eq)), name))
            return line.substr(eq + 1);
    }
    return "";
}

// Connects to an alias, asking the session's login handler for a password where the
// server wants one.
std::unique_ptr<engines::Connection> ConnectAlias(const TSession& session, const TAliasInfo& alias,
                                                  const std::vector<std::string>& params, bool loginPrompt,
                                                  const engines::StopCheck& check = {}) {
    const engines::EngineEntry* engine = engines::FindEngine(alias.Driver);
    if (!engine)
        throw EDatabaseError("Alias " + alias.Name + " has an unknown driver: \"" + alias.Driver + "\"");
    // The engines with a login log in alike: first as the alias says, then with a password.
    try {
        return engine->Open(alias, "", "", check);
    } catch (const EPasswordRequired&) {
        const TLoginHandler& login = session.LoginHandler();
        if (!engine->ConnectionUser) throw;
        if (!loginPrompt || !login)
            throw EDatabaseError("Password required for alias " + alias.Name + ": " + engine->PasswordSource);
        // The alias's own user first; the database's parameter only where it names none.
        std::string user = engine->ConnectionUser(alias.Connection);
        if (user.empty()) user = ParamValue(params, "USER NAME");
        std::string password;
        for (int attempt = 0;; ++attempt) {
            if (!login(alias.Name, user, password)) {
                WipeSecret(password);
                throw ELoginCancelled("Login to alias " + alias.Name + " cancelled");
            }
            try {
                auto conn = engine->Open(alias, user, password, check);
                WipeSecret(password);
                return conn;
            } catch (const EPasswordRequired&) {
                WipeSecret(password);
                if (attempt >= 2) throw;
            } catch (...) {
                WipeSecret(password);
                throw;
            }
        }
    }
}

// The machine's ODBC data source of that name as an alias, where there is one.
std::optional<TAliasInfo> OdbcSourceAlias(const std::string& name) {
    for (const std::string& dsn : engines::OdbcDataSources()) {
        if (!SameText(dsn, name)) continue;
        TAliasInfo info;
        info.Name = dsn;
        info.Driver = "ODBC";
        // Braced where the name holds what would end the value.
        const bool plain = dsn.find_first_of(";{}") == std::string::npos;
        info.Connection = "DSN=" + (plain ? dsn : "{" + ReplaceAll(dsn, "}", "}}") + "}");
        info.OdbcSource = true;
        return info;
    }
    return std::nullopt;
}

}  // namespace

// --- TSession ---

TSession& TSession::Default() {
    static TSession session;
    return session;
}

void TSession::SetAliasesFile(std::string path) { aliasesFile_ = std::move(path); }

std::string TSession::AliasesFile() const {
    if (!aliasesFile_.empty()) return aliasesFile_;
    std::string env = EnvOr("ROWFERRY_ALIASES");
    if (!env.empty()) return env;
    return UserConfigFolder() + "/rowferry/aliases.ini";
}

void TSession::SetDemoFolder(std::string folder) { demoFolder_ = std::move(folder); }

std::string TSession::DemoFile() const {
    std::string folder = demoFolder_;
    if (folder.empty()) {
        std::string data = EnvOr("XDG_DATA_HOME");
        if (data.empty() || data[0] != '/') data = EnvOr("HOME") + "/.local/share";
        folder = data + "/rowferry";
    }
    return (fs::path(folder) / "demo.sqlite").string();
}

std::string TSession::ExistingAliasesFile() const {
    const std::string file = AliasesFile();
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (fs::is_directory(status)) throw EDatabaseError("The aliases file " + file + " is a folder");
    if (fs::exists(status)) return file;
    // Only where no file was named does the built-in alias stand in.
    if (!aliasesFile_.empty() || !EnvOr("ROWFERRY_ALIASES").empty())
        throw EDatabaseError("Aliases file not found: " + file);
    return {};
}

std::vector<std::string> TSession::GetAliasNames() const {
    const std::string file = ExistingAliasesFile();
    std::vector<std::string> names;
    if (!file.empty())
        for (const AliasSection& s : ReadAliasesFile(file)) names.push_back(s.Name);
    if (std::none_of(names.begin(), names.end(), [](const std::string& n) { return SameText(n, "DEMO"); }))
        names.push_back("DEMO");
    for (const TAliasInfo& a : fileAliases_) names.push_back(a.Name);
    // The machine's ODBC data sources, where no alias has their name already.
    for (const std::string& dsn : engines::OdbcDataSources())
        if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return SameText(n, dsn); }))
            names.push_back(dsn);
    return names;
}

std::string TSession::AddFileAlias(const std::string& path) {
    const std::string absolute = fs::absolute(fs::path(path)).lexically_normal().string();
    for (const TAliasInfo& a : fileAliases_)
        if (a.Path == absolute) return a.Name;
    // A file opens whatever the state of the aliases file: names it cannot give are not taken.
    std::vector<std::string> taken;
    try {
        taken = GetAliasNames();
    } catch (const EDatabaseError&) {
    }
    // A file that an alias names already opens under that alias.
    for (const std::string& n : taken) {
        try {
            const TAliasInfo a = FindAlias(n);
            std::error_code ec;
            if (SameText(a.Driver, "SQLITE") && !a.Path.empty() && fs::equivalent(a.Path, absolute, ec))
                return a.Name;
        } catch (const EDatabaseError&) {
        }
    }
    const std::string stem = fs::path(absolute).stem().string();
    std::string name = stem.empty() ? std::string("database") : stem;
    for (int n = 2;
         std::any_of(taken.begin(), taken.end(), [&](const std::string& t) { return SameText(t, name); });
         ++n)
        name = stem + " (" + std::to_string(n) + ")";
    TAliasInfo alias;
    alias.Name = name;
    alias.Driver = "SQLITE";
    alias.Path = absolute;
    fileAliases_.push_back(alias);
    return name;
}

void TSession::ForgetFileAlias(const std::string& name) {
    std::erase_if(fileAliases_, [&](const TAliasInfo& a) { return SameText(a.Name, name); });
}

bool TSession::IsFileAlias(const std::string& name) const {
    return std::any_of(fileAliases_.begin(), fileAliases_.end(),
                       [&](const TAliasInfo& a) { return SameText(a.Name, name); });
}

std::vector<std::string> TSession::TableNamesOf(const TAliasInfo& alias) const {
    // The login offers the user the connection string names, else a database's default.
    return ConnectAlias(*this, alias, {"USER NAME=acttim"}, true)->TableNames();
}

TAliasInfo TSession::FindAlias(const std::string& name) const {
    // A file opened is found whatever the state of the aliases file; its name is no other's.
    for (const TAliasInfo& a : fileAliases_)
        if (SameText(a.Name, name)) return a;
    const std::string file = ExistingAliasesFile();
    const std::vector<AliasSection> sections =
        file.empty() ? std::vector<AliasSection>() : ReadAliasesFile(file);
    for (const AliasSection& s : sections) {
        if (!SameText(s.Name, name)) continue;
        TAliasInfo info;
        info.Name = s.Name;
        info.Driver = UpperText(s.Value("Driver"));
        std::string path = s.Value("Path");
        if (!path.empty()) {
            fs::path p(path);
            // A relative path is taken from the aliases file's folder, not the working folder.
            if (p.is_relative()) p = fs::absolute(fs::path(file)).parent_path() / p;
            info.Path = p.lexically_normal().string();
        }
        info.Connection = s.Value("Connection");
        return info;
    }
    if (SameText(name, "DEMO")) {
        TAliasInfo demo;
        demo.Name = "DEMO";
        demo.Driver = "SQLITE";
        demo.Path = DemoFile();
        demo.BuiltIn = true;
        return demo;
    }
    if (std::optional<TAliasInfo> dsn = OdbcSourceAlias(name)) return *dsn;
    throw EDatabaseError("Unknown alias: " + name);
}

void TSession::ReadTables(const std::string& name, const std::function<void(engines::Connection&)>& read) {
    if (TDatabase* db = FindDatabase(name)) return read(db->Connection());
    // The alias of a connected database: no second login.
    for (TDatabase* db : databases_) {
        if (db->Connected() && SameText(db->AliasName(), name)) return read(db->Connection());
    }
    read(*ConnectAlias(*this, FindAlias(name), {"USER NAME=acttim"}, true));
}

std::vector<std::string> TSession::GetTableNames(const std::string& name) {
    std::vector<std::string> names;
    ReadTables(name, [&](engines::Connection& c) { names = c.TableNames(); });
    return names;
}

std::vector<engines::ListedTable> TSession::GetTableList(const std::string& name) {
    std::vector<engines::ListedTable> list;
    ReadTables(name, [&](engines::Connection& c) { list = c.TableList(); });
    return list;
}

void TSession::SetLoginHandler(TLoginHandler handler) { login_ = std::move(handler); }

const TLoginHandler& TSession::LoginHandler() const { return login_; }

TDatabase* TSession::FindDatabase(const std::string& databaseName) const {
    for (TDatabase* db : databases_) {
        if (db->Connected() && SameText(db->DatabaseName(), databaseName)) return db;
    }
    return nullptr;
}

void TSession::Register(TDatabase* db) { databases_.push_back(db); }

void TSession::Unregister(TDatabase* db) { std::erase(databases_, db); }

// --- TDatabase ---

TDatabase::TDatabase() { TSession::Default().Register(this); }

TDatabase::~TDatabase() {
    try {
        SetConnected(false);
    } catch (...) {
        // a destructor cannot report; the tables are closed either way
    }
    TSession::Default().Unregister(this);
}

void TDatabase::SetAliasName(std::string name) {
    if (Connected()) throw EDatabaseError("Cannot perform this operation on an open database");
    aliasName_ = std::move(name);
}

void TDatabase::SetDatabaseName(std::string name) {
    if (Connected()) throw EDatabaseError("Cannot perform this operation on an open database");
    databaseName_ = std::move(name);
}

void TDatabase::SetConnected(bool value) {
    if (value == Connected()) return;
    if (!value) {
        // Each table takes itself off the list as it closes; one that fails to write
        // what it still holds does not keep the others open.
        std::exception_ptr failure;
        while (!tables_.empty()) {
            TTable* t = tables_.back();
            try {
                t->Close();
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
            std::erase(tables_, t);
        }
        if (connection_->InTransaction()) {
            try {
                connection_->Rollback();
            } catch (const EDatabaseError&) {
            }
        }
        connection_.reset();
        if (failure) std::rethrow_exception(failure);
        return;
    }
    TSession& session = TSession::Default();
    TAliasInfo alias = session.FindAlias(aliasName_);
    connection_ = ConnectAlias(session, alias, params_, LoginPrompt, stopCheck_);
    alias_ = std::move(alias);
}

void TDatabase::ConnectAsCloneOf(TDatabase& source, engines::StopCheck check) {
    if (Connected()) throw EDatabaseError("Cannot perform this operation on an open database");
    connection_ = source.Connection().Clone(std::move(check));
    aliasName_ = source.aliasName_;
    alias_ = source.alias_;
}

engines::Connection& TDatabase::Connection() {
    if (!connection_) throw EDatabaseError("Database " + databaseName_ + " is not connected");
    return *connection_;
}

bool TDatabase::ReadOnly() { return Connection().ReadOnly(); }

void TDatabase::StartTransaction() { Connection().Begin(); }
void TDatabase::Commit() { Connection().Commit(); }
void TDatabase::Rollback() { Connection().Rollback(); }
bool TDatabase::InTransaction() const { return connection_ && connection_->InTransaction(); }
