#pragma once

#include "platform/zip_directory.h"

#include <QByteArray>

#include <archive.h>

// A view of a ZIP file in which the directory holds only some of its entries: the file up
// to its directory, then the records of those entries and an end record of their own.
// libarchive gives up on a whole archive after some kinds of damage in one entry (a
// deflate stream that doesn't decode, a local header that is gone); a reader opened on
// such a view goes on with the entries behind it. Must outlive the reader.
class ZipWindow
{
public:
    // The records [from, to) of `directory`, which fd was read into.
    ZipWindow(int fd, const ZipDirectory& directory, qsizetype from, qsizetype to);
    ZipWindow(const ZipWindow&) = delete;
    ZipWindow& operator=(const ZipWindow&) = delete;

    // Opens `reader`, its formats set, on the view; libarchive's result.
    int open(archive* reader);

private:
    static la_ssize_t read(archive*, void* self, const void** buffer);
    static la_int64_t seek(archive*, void* self, la_int64_t offset, int whence);
    static la_int64_t skip(archive*, void* self, la_int64_t request);

    int m_fd;
    qint64 m_prefix; // the file's own bytes: up to where its directory begins
    QByteArray m_tail;
    qint64 m_position = 0;
    QByteArray m_buffer;
};
