#pragma once
// Where a write that puts a new file in place of an old one lands, and what the new file
// keeps of the old: what users of shell tools expect of "> file". A symbolic link's
// target file is replaced, never the link; a replaced file keeps its mode and group (its
// owner too where the process may set it); anything that is not a regular file (a
// device, a FIFO, a socket, a folder) and a read-only file are refused before anything
// is written.
#include <sys/types.h>

#include <string>

struct TReplaceTarget {
    std::string Path;  // the file to replace: the path itself, or where its links lead
    bool Exists = false;
    mode_t Mode = 0;  // of the existing file
    uid_t Owner = 0;
    gid_t Group = 0;
};

// The file that a write to path replaces. Raises EFileError "Unable to write to <path>:
// <reason>" when it is no regular file or is read-only (no write permission for anyone,
// or none for this process), and for a loop of symbolic links.
TReplaceTarget ReplaceTarget(const std::string& path);

// Gives the new file behind fd the mode and group (owner where allowed) of the file it
// replaces; nothing for a new file. False, with errno set, when the mode cannot be set.
bool KeepAttributes(int fd, const TReplaceTarget& target);
