/*
 * Turns ZipJobs into archive entries through a compression pipeline and a ZipWriter. submit queues
 * a job and writes whatever has finished; write stitches the pieces of one entry together, opening
 * it on the first piece, folding later pieces' CRCs into one and closing it on the last. Before
 * each entry opens, its start, the counters and the digest position are recorded, so dropLastEntry
 * can drain the pipeline, rewind to that start and restore the counters. finish drains the
 * pipeline, writes the central directory and only then completes the digest.
 */
#include "platform/zip_output.h"

#include <QThread>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>

#include <zlib.h>

namespace {

// Bounds the memory of a pack: data read but not yet written out, besides which its
// compressed form takes about as much again.
constexpr qsizetype kMaxPendingBytes = 8 * 1024 * 1024;
constexpr qsizetype kMaxPendingJobs = 4096;
constexpr int kMaxThreads = 8;

} // namespace

ZipOutput::ZipOutput(int fd, ProgressThrottle<qint64, qint64>& progress)
    : m_fd(fd), m_writer(fd), m_progress(progress), m_digest(fd),
      m_pipeline(std::clamp(QThread::idealThreadCount(), 1, kMaxThreads))
{}

bool ZipOutput::submit(std::unique_ptr<ZipJob> job)
{
    m_pipeline.submit(std::move(job));
    // Passing full to takeFinished asks it to wait, so this loop blocks only while the backlog is
    // over a limit and otherwise writes only jobs that are already done.
    for (;;) {
        const bool full = m_pipeline.pendingBytes() > kMaxPendingBytes ||
                          m_pipeline.pendingJobs() > kMaxPendingJobs;
        const std::unique_ptr<ZipJob> done = m_pipeline.takeFinished(full);
        if (!done)
            return true;
        if (!write(*done))
            return false;
    }
}

bool ZipOutput::dropLastEntry()
{
    // Its pieces are the last ones pending; all of them go out before the cut.
    if (!writeAllPending() || !m_writer.rewind(m_entryMark))
        return false;
    m_files = m_filesBefore;
    m_bytes = m_bytesBefore;
    return true;
}

bool ZipOutput::finish()
{
    if (!writeAllPending() || !m_writer.finish())
        return false;
    struct stat st;
    if (::fstat(m_fd, &st) != 0)
        return false;
    // The digest is closed at the size fstat reports after the central directory is written.
    m_digestValue = m_digest.finish(quint64(st.st_size));
    return !m_digestValue.isEmpty();
}

bool ZipOutput::writeAllPending()
{
    while (const std::unique_ptr<ZipJob> job = m_pipeline.takeFinished(true)) {
        if (!write(*job))
            return false;
    }
    return true;
}

bool ZipOutput::write(const ZipJob& job)
{
    // errno is set here because every failure path must leave errno set.
    if (job.failed) {
        errno = ENOMEM;
        return false;
    }
    const char* data = job.deflated ? job.output.constData() : job.data();
    const qsizetype size = job.deflated ? job.output.size() : job.dataSize();
    if (job.first) {
        m_entryMark = m_writer.mark();
        // Only the entry begun last can still be taken back out.
        m_digest.advance(m_entryMark.offset);
        m_filesBefore = m_files;
        m_bytesBefore = m_bytes;
        ZipEntry entry = job.entry;
        // The first piece's job.deflated picks the method for the whole entry.
        entry.method = job.deflated ? 8 : 0;
        if (!m_writer.beginEntry(entry))
            return false;
        m_crc = job.crc;
        m_entrySize = 0;
    } else {
        // For example, two 1 MiB pieces: crc32_combine(crc of the first, crc of the second,
        // 1048576) gives the CRC of all 2 MiB.
        m_crc = quint32(crc32_combine(m_crc, job.crc, job.dataSize()));
    }
    // The entry's size counts uncompressed bytes, not `size`, which is the compressed length when
    // deflated.
    m_entrySize += job.dataSize();
    if (!m_writer.writeData(data, size))
        return false;
    if (job.last && !m_writer.endEntry(m_crc, quint64(m_entrySize)))
        return false;

    if (S_ISREG(job.entry.mode))
        m_bytes += job.dataSize();
    if (job.last && !S_ISDIR(job.entry.mode))
        ++m_files;
    m_progress.update(m_files, m_bytes);
    return true;
}
