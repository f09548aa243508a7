// The password the mariadb client logs in with where none is given: its option files,
// then MYSQL_PWD. Only the password is taken from them: the files' other settings
// (character set, timeouts, TLS) would undo the connection's own.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "MariadbConnection.h"

namespace engines::my {
namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// An option's value as the client reads it: a "#" outside quotes starts a comment,
// quotes around it are dropped, and backslash escapes are undone.
std::string OptionValue(std::string_view raw) {
    char quote = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\') {
            ++i;
        } else if (quote ? raw[i] == quote : raw[i] == '\'' || raw[i] == '"') {
            quote = quote ? 0 : raw[i];
        } else if (!quote && raw[i] == '#') {
            raw = raw.substr(0, i);
            break;
        }
    }
    raw = Trim(raw);
    if (raw.size() >= 2 && (raw.front() == '\'' || raw.front() == '"') && raw.back() == raw.front())
        raw = raw.substr(1, raw.size() - 2);
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            value += raw[i];
            continue;
        }
        switch (const char c = raw[++i]) {
            case 'n':
                value += '\n';
                break;
            case 't':
                value += '\t';
                break;
            case 'r':
                value += '\r';
                break;
            case 'b':
                value += '\b';
                break;
            case 's':
                value += ' ';
                break;
            default:
                value += c;
                break;  // \\, \', \" and any other
        }
    }
    return value;
}

// Reads one option file into password (the last one of the client's groups wins),
// following its !include and !includedir (every .cnf file there, in name order).
void ReadOptionFile(const std::filesystem::path& path, std::string& password, int depth) {
    std::ifstream in(path);
    if (!in || depth > 10) return;
    bool inClientGroup = false;
    for (std::string line; std::getline(in, line);) {
        const std::string_view l = Trim(line);
        if (l.empty() || l.front() == '#' || l.front() == ';') continue;
        if (l.rfind("!include", 0) == 0) {
            const bool dir = l.rfind("!includedir", 0) == 0;
            const std::filesystem::path target(std::string(Trim(l.substr(dir ? 11 : 8))));
            if (!dir) {
                ReadOptionFile(target, password, depth + 1);
                continue;
            }
            std::error_code ec;
            std::vector<std::filesystem::path> files;
            for (const auto& e : std::filesystem::directory_iterator(target, ec))
                if (e.path().extension() == ".cnf") files.push_back(e.path());
            std::sort(files.begin(), files.end());
            for (const auto& f : files) ReadOptionFile(f, password, depth + 1);
            continue;
        }
        if (l.front() == '[') {
            const std::string_view group = Trim(l.substr(1, l.find(']') - 1));
            inClientGroup = group == "client" || group == "client-server" || group == "client-mariadb";
            continue;
        }
        if (!inClientGroup) continue;
        const std::size_t eq = l.find('=');
        if (Trim(l.substr(0, eq)) != "password") continue;
        // "password" alone asks for it: none from the files then.
        password = eq == std::string_view::npos ? std::string() : OptionValue(l.substr(eq + 1));
    }
}

}  // namespace

std::string ClientPassword() {
    std::string password;
    std::vector<std::filesystem::path> files{"/etc/my.cnf", "/etc/mysql/my.cnf"};
    for (const char* var : {"MARIADB_HOME", "MYSQL_HOME"}) {
        if (const char* home = std::getenv(var); home && *home) {
            files.push_back(std::filesystem::path(home) / "my.cnf");
            break;
        }
    }
    if (const char* home = std::getenv("HOME"); home && *home)
        files.push_back(std::filesystem::path(home) / ".my.cnf");
    for (const auto& f : files) ReadOptionFile(f, password, 0);
    if (password.empty())
        if (const char* pwd = std::getenv("MYSQL_PWD")) password = pwd;
    return password;
}

}  // namespace engines::my
