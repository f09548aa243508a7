/*
 * Works out which settings file a run uses and keeps two small memories in it: the last folder per
 * kind of file, and the tables opened last. The path functions only compute a path, apart from a
 * probe file and a folder made on the way; storing the result in IniFileName is left to the
 * caller. The reading and remembering functions open that path anew on each call, and while it is
 * empty they return nothing and store nothing.
 */
#include "AppSettings.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "Errors.h"
#include "IniFile.h"

std::string IniFileName;

std::string IniFileNameFor(std::string_view programPath) {
    std::size_t slash = programPath.rfind('/');
    // A dot counts only from here on, so a dot in a folder name is no extension: "/opt/v1.2/tool"
    // gives "/opt/v1.2/tool.INI".
    std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    std::size_t dot = programPath.rfind('.');
    if (dot != std::string_view::npos && dot >= nameStart) programPath = programPath.substr(0, dot);
    return std::string(programPath) + ".INI";
}

std::string ProgramFilePath(const char* argv0) {
    // argv[0] may be a bare name found on PATH; the kernel knows the real file.
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    // readlink adds no terminating zero, so the length comes from n. A result that fills the
    // buffer may have been cut short and is not used.
    if (n > 0 && static_cast<std::size_t>(n) < sizeof buf)
        return std::string(buf, static_cast<std::size_t>(n));
    return argv0 ? std::string(argv0) : std::string();
}

std::string UserConfigFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return config;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config";
}

namespace {

// Whether a new file can be made in folder: tried, not judged by the access bits, which
// say yes to the superuser on folders that take no file.
bool CanCreateFileIn(const std::string& folder) {
    std::string probe = folder + "/.rowferry-probe.XXXXXX";
    // mkstemp writes the name it picked over the X's in probe, so the unlink below removes just
    // the file made here.
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

}  // namespace

std::string DefaultIniFileName(std::string_view programPath) {
    std::string beside = IniFileNameFor(programPath);
    const std::size_t slash = beside.rfind('/');
    // "/opt/app/tool.INI" probes "/opt/app". A slash at index 0 is kept, as the root folder would
    // otherwise become an empty text.
    if (CanCreateFileIn(slash == std::string::npos ? std::string(".")
                                                   : beside.substr(0, slash == 0 ? 1 : slash)))
        return beside;
    const std::string folder = UserConfigFolder() + "/rowferry";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);  // a failure shows at the first write
    return folder + "/rowferry.ini";
}

std::string LastFolder(std::string_view kind) {
    if (IniFileName.empty()) return {};
    return TIniFile(IniFileName).ReadString(FoldersSection, kind, "");
}

void RememberFolder(std::string_view kind, const std::string& file) {
    if (IniFileName.empty()) return;
    const std::string folder = std::filesystem::absolute(file).parent_path().string();
    // An unchanged folder causes no write.
    if (folder == LastFolder(kind)) return;
    try {
        TIniFile(IniFileName).WriteString(FoldersSection, kind, folder);
    } catch (const EFileError&) {
        // the dialog starts in the old folder next time
    }
}

namespace {
std::string RecentKey(const char* name, std::size_t n) { return name + std::to_string(n); }
}  // namespace

std::vector<TRecentTable> ReadRecentTables() {
    std::vector<TRecentTable> list;
    if (IniFileName.empty()) return list;
    const TIniFile settings(IniFileName);
    for (std::size_t n = 1; n <= RecentCount; ++n) {
        TRecentTable e{settings.ReadString(RecentSection, RecentKey("File", n), ""),
                       settings.ReadString(RecentSection, RecentKey("Alias", n), ""),
                       settings.ReadString(RecentSection, RecentKey("Table", n), "")};
        // Exactly one of File and Alias must be set, and Table as well. Other slots are skipped,
        // so the list closes up over gaps.
        if ((e.File.empty() == e.Alias.empty()) || e.Table.empty()) continue;
        list.push_back(std::move(e));
    }
    return list;
}

void RememberRecentTable(const TRecentTable& entry) {
    if (IniFileName.empty()) return;
    std::vector<TRecentTable> list = ReadRecentTables();
    if (!list.empty() && list.front() == entry) return;
    // Removing the equal entry before inserting moves a reopened table to the front instead of
    // listing it twice.
    std::erase(list, entry);
    list.insert(list.begin(), entry);
    std::vector<TIniFile::TKeyChange> keys;
    for (std::size_t n = 1; n <= RecentCount; ++n) {
        // The list can hold RecentCount + 1 entries here; the loop leaves the last one out. With
        // fewer entries, e is null for the slots past the end.
        const TRecentTable* e = n <= list.size() ? &list[n - 1] : nullptr;
        const auto value = [&](const std::string& v) {
            // nullopt marks a key without a value. An alias entry thus passes nullopt for its File
            // key, which may hold the path of the entry that had this slot before.
            return e && !v.empty() ? std::optional(v) : std::nullopt;
        };
        keys.push_back({RecentKey("File", n), value(e ? e->File : "")});
        keys.push_back({RecentKey("Alias", n), value(e ? e->Alias : "")});
        keys.push_back({RecentKey("Table", n), value(e ? e->Table : "")});
    }
    try {
        TIniFile(IniFileName).UpdateKeys(RecentSection, keys);
    } catch (const EFileError&) {
        // the list stays as it was
    }
}
