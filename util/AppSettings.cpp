#include "AppSettings.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

std::string IniFileName;

std::string IniFileNameFor(std::string_view programPath) {
    std::size_t slash = programPath.rfind('/');
    std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    std::size_t dot = programPath.rfind('.');
    if (dot != std::string_view::npos && dot >= nameStart) programPath = programPath.substr(0, dot);
    return std::string(programPath) + ".INI";
}

std::string ProgramFilePath(const char* argv0) {
    // argv[0] may be a bare name found on PATH; the kernel knows the real file.
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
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
    if (CanCreateFileIn(slash == std::string::npos ? std::string(".")
                                                   : beside.substr(0, slash == 0 ? 1 : slash)))
        return beside;
    const std::string folder = UserConfigFolder() + "/rowferry";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);  // a failure shows at the first write
    return folder + "/rowferry.ini";
}
