#pragma once

#include "platform/digest_follower.h"
#include "platform/posix_handles.h"
#include "platform/zip_deflate.h"
#include "platform/zip_writer.h"

#include <memory>

// Turns ZipJobs into the entries of a ZIP file: compressed on a few threads, written in the
// order they came in. Every call returns false with errno set when writing fails; the file
// is then of no use.
class ZipOutput
{
public:
    // Reports files and bytes written so far to progress.
    ZipOutput(int fd, ProgressThrottle<qint64, qint64>& progress);
    ZipOutput(const ZipOutput&) = delete;
    ZipOutput& operator=(const ZipOutput&) = delete;

    // Writes out whatever is done by now, waiting only while too much is in the works.
    bool submit(std::unique_ptr<ZipJob> job);
    // Takes the entry of the last jobs submitted back out, whole or in part, so that it
    // can be written again or left out.
    bool dropLastEntry();
    // Everything pending, then the central directory; the file's digest is then known.
    bool finish();
    // The BLAKE2b-512 digest of the whole file, once finish() has succeeded.
    const QByteArray& digest() const { return m_digestValue; }

    // Entries other than folders, and the bytes of files, written so far.
    qint64 files() const { return m_files; }
    qint64 bytes() const { return m_bytes; }

private:
    bool writeAllPending();
    bool write(const ZipJob& job);

    int m_fd;
    ZipWriter m_writer;
    ProgressThrottle<qint64, qint64>& m_progress;
    qint64 m_files = 0;
    qint64 m_bytes = 0;
    // The entry being written: where it began, and its data so far.
    ZipWriter::Mark m_entryMark;
    qint64 m_filesBefore = 0;
    qint64 m_bytesBefore = 0;
    quint32 m_crc = 0;
    qint64 m_entrySize = 0;
    // Hashes what is written as it becomes final.
    DigestFollower m_digest;
    QByteArray m_digestValue;
    // Last, so that its threads stop before anything they use goes away.
    ZipDeflatePipeline m_pipeline;
};
