#pragma once

#include "platform/posix_handles.h"

#include <sys/stat.h>

// A regular file of a source, open for reading: the folder walk and both sinks open
// files the same way and agree on when a read of one stood still.
struct SourceFile
{
    UniqueFd fd;
    struct stat st = {};
    int errnum = 0;          // why it could not be opened; 0 when it was
    bool notRegular = false; // opened, or refused as a link, but no regular file
    bool ok() const { return fd.valid() && !notRegular; }
};

// Opens `name` in `folder` without following a link unless `follow` (the source
// itself may be one), and without waiting should a pipe have taken its place.
SourceFile OpenSourceFile(int folder, const char* name, bool follow);

// The span of one read of a file. The file's times move in clock ticks, so a write
// under way when the read begins may leave them as they were: a read counts as
// whole only when the file last changed well before it began and not during it.
class ReadSpan
{
public:
    ReadSpan(); // the read begins
    bool stoodStill(const struct stat& before, const struct stat& after) const;
    // The file changed too recently to tell; the next read should wait a moment.
    bool tooRecent(const struct stat& before) const;
    // Waits until a change just now is old enough for the next read to tell.
    static void settle();

private:
    struct timespec m_begin = {};
};
