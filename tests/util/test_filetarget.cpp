// Where a write that replaces a file lands: on fresh folders with links, FIFOs, a private
// copy of a device node, read-only and mode-600 files, never a real device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Errors.h"
#include "FileTarget.h"
#include "IniFile.h"

namespace fs = std::filesystem;

namespace {

class FileTarget : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/rowferry-target.XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    void Put(const std::string& name, const std::string& content) const {
        std::ofstream(Path(name), std::ios::binary) << content;
    }
    // Things that are no regular file, each made in the folder; name -> what it is.
    std::vector<std::pair<std::string, std::string>> NoFiles() const {
        std::vector<std::pair<std::string, std::string>> made;
        EXPECT_EQ(::mkfifo(Path("fifo").c_str(), 0666), 0);
        made.emplace_back("fifo", "a FIFO");
        fs::create_directory(Path("folder"));
        made.emplace_back("folder", "a folder");
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", Path("socket").c_str());
        EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(s);
        made.emplace_back("socket", "a socket");
        // A private node with the numbers of the null device: only root may make one.
        if (::geteuid() == 0) {
            EXPECT_EQ(::mknod(Path("device").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
            made.emplace_back("device", "a character device");
        }
        return made;
    }
    std::string dir_;
};

void ExpectRefused(const std::function<void()>& write, const std::string& path, const std::string& reason) {
    try {
        write();
        ADD_FAILURE() << path << " was written";
    } catch (const EFileError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + path + ": " + reason);
    }
}

}  // namespace

TEST_F(FileTarget, LinksLeadToTheFileAndOddThingsAreRefused) {
    Put("file", "x");
    ASSERT_EQ(::symlink("file", Path("link").c_str()), 0);
    ASSERT_EQ(::symlink("link", Path("link2").c_str()), 0);
    ASSERT_EQ(::symlink("sub/new", Path("dangling").c_str()), 0);
    ASSERT_EQ(::symlink("loop", Path("loop").c_str()), 0);
    EXPECT_EQ(ReplaceTarget(Path("file")).Path, Path("file"));
    EXPECT_TRUE(ReplaceTarget(Path("file")).Exists);
    EXPECT_EQ(ReplaceTarget(Path("link2")).Path, Path("file"));
    // A link to a file not there yet: the file is made where it points.
    EXPECT_EQ(ReplaceTarget(Path("dangling")).Path, Path("sub/new"));
    EXPECT_FALSE(ReplaceTarget(Path("dangling")).Exists);
    EXPECT_FALSE(ReplaceTarget(Path("none")).Exists);
    ExpectRefused([&] { ReplaceTarget(Path("loop")); }, Path("loop"), "Too many levels of symbolic links");

    for (const auto& [name, kind] : NoFiles()) {
        ExpectRefused([&, &name = name] { ReplaceTarget(Path(name)); }, Path(name),
                      kind + " is there, not a regular file; nothing was written");
        ASSERT_EQ(::symlink(name.c_str(), Path("to-" + name).c_str()), 0);
        EXPECT_THROW(ReplaceTarget(Path("to-" + name)), EFileError) << name;
    }
    // Read-only for everyone, root included.
    Put("ro", "keep");
    ASSERT_EQ(::chmod(Path("ro").c_str(), 0444), 0);
    ExpectRefused([&] { ReplaceTarget(Path("ro")); }, Path("ro"), "the file is read-only");
}

// A new file takes over the mode and group of the one it replaces.
TEST_F(FileTarget, ReplacementKeepsModeAndGroup) {
    Put("file", "x");
    ASSERT_EQ(::chmod(Path("file").c_str(), 0600), 0);
    const gid_t group = ::geteuid() == 0 ? 4321 : ::getegid();
    ASSERT_EQ(::chown(Path("file").c_str(), static_cast<uid_t>(-1), group), 0);
    const TReplaceTarget target = ReplaceTarget(Path("file"));
    const int fd = ::open(Path("new").c_str(), O_CREAT | O_WRONLY, 0666);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(KeepAttributes(fd, target));
    ::close(fd);
    struct stat st;
    ASSERT_EQ(::stat(Path("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_gid, group);
}

// The settings and aliases files are profile files written through the same rule: what
// is not a regular file stays as it was, and a FIFO's reader gets nothing.
TEST_F(FileTarget, ProfileFilesReplaceOnlyRegularFiles) {
    for (const auto& [name, kind] : NoFiles()) {
        const std::string reason = kind + " is there, not a regular file; nothing was written";
        ExpectRefused([&, &name = name] { TIniFile(Path(name)).WriteString("s", "k", "v"); }, Path(name),
                      reason);
        ExpectRefused(
            [&, &name = name] {
                UpdateTextFile(Path(name), [](std::vector<std::string>& l) {
                    l.push_back("x");
                    return true;
                });
            },
            Path(name), reason);
        struct stat st;
        ASSERT_EQ(::lstat(Path(name).c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode)) << name;
    }
    const int reader = ::open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    char c;
    EXPECT_EQ(::read(reader, &c, 1), 0);
    ::close(reader);
    // A mode-600 settings file stays 600 and keeps its group.
    const std::string settings = Path("settings.INI");
    TIniFile(settings).WriteString("s", "k", "1");
    ASSERT_EQ(::chmod(settings.c_str(), 0600), 0);
    const gid_t group = ::geteuid() == 0 ? 4321 : ::getegid();
    ASSERT_EQ(::chown(settings.c_str(), static_cast<uid_t>(-1), group), 0);
    TIniFile(settings).WriteString("s", "k", "2");
    struct stat st;
    ASSERT_EQ(::stat(settings.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_gid, group);
    ASSERT_EQ(::chmod(settings.c_str(), 0400), 0);
    ExpectRefused([&] { TIniFile(settings).WriteString("s", "k", "3"); }, settings, "the file is read-only");
    EXPECT_EQ(TIniFile(settings).ReadString("s", "k", ""), "2");
}
