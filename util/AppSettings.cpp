#include "AppSettings.h"

#include <unistd.h>

#include <climits>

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
