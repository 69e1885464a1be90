#pragma once

#include "platform/posix_handles.h"

#include <sys/stat.h>

// Opens the folder `name` in `parent` to copy into, creating it when missing. A
// link found there is replaced by a real folder (never written through), and a
// folder left locked by an earlier copy is made writable for its owner again.
// Invalid, with errno set, when the folder can't be had.
UniqueFd OpenDestinationFolder(int parent, const char* name);

// Gives the owner full access to a folder being copied into.
void MakeFolderWritable(int fd, const struct stat& st);

// The empty file a copy is written into, or why there is none.
struct DestinationFile
{
    UniqueFd fd;
    int error = 0;         // errno when fd is invalid
    bool isSource = false; // what lies there is the source itself
};

// Opens the file `name` in `parent` to copy the file `source` into, created or
// emptied. A link there is replaced, never written through, and so is a file that
// can't be written into (read-only, a running program).
DestinationFile OpenDestinationFile(int parent, const char* name, const struct stat& source);
