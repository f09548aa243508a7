#pragma once
// What can stand at the place of an export's file, shared by the file formats: a FIFO
// with a reader and a private copy of a device node (refused, left as they were), a
// read-only file (refused), a symbolic link (its target file is replaced) and a mode-600
// file of another group (replaced, keeping both). Never a real device of the machine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "Errors.h"
#include "TdfTestDb.h"

namespace tdftest {

// export(): writes the files of one export, among them target (a file the export replaces).
inline void CheckExportTarget(const std::string& target, const std::function<void()>& exportFiles) {
    namespace fs = std::filesystem;
    SCOPED_TRACE(target);
    struct stat st;
    const auto refused = [&](const std::string& what) {
        try {
            exportFiles();
            ADD_FAILURE() << what << " was written over";
        } catch (const EFileError& e) {
            EXPECT_EQ(std::string(e.what()).find("Unable to write to " + target + ": "), 0u) << e.what();
        }
    };

    ASSERT_EQ(::mkfifo(target.c_str(), 0666), 0);
    const int reader = ::open(target.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    refused("a FIFO");
    char c;
    EXPECT_EQ(::read(reader, &c, 1), 0);  // no writer came, and nothing was written
    ::close(reader);
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    fs::remove(target);

    // The numbers of the null device, in a node of our own (only root may make one).
    if (::geteuid() == 0) {
        ASSERT_EQ(::mknod(target.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
        refused("a device");
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        fs::remove(target);
    }

    WriteFileBytes(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    refused("a read-only file");
    EXPECT_EQ(ReadFileBytes(target), "old");
    fs::remove(target);

    const std::string elsewhere = target + ".d";
    fs::create_directory(elsewhere);
    WriteFileBytes(elsewhere + "/real", "old");
    fs::create_symlink(elsewhere + "/real", target);
    exportFiles();
    EXPECT_TRUE(fs::is_symlink(target));
    EXPECT_NE(ReadFileBytes(elsewhere + "/real"), "old");
    fs::remove(target);
    fs::remove_all(elsewhere);

    WriteFileBytes(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    const gid_t group = ::geteuid() == 0 ? 4321 : ::getegid();
    ASSERT_EQ(::chown(target.c_str(), static_cast<uid_t>(-1), group), 0);
    exportFiles();
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_NE(ReadFileBytes(target), "old");
    fs::remove(target);
}

}  // namespace tdftest
