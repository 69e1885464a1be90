#pragma once

#include "platform/zip_writer.h"

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// All or part of one ZIP entry's data, to be checksummed and compressed off the caller's
// thread.
struct ZipJob
{
    enum class Kind
    {
        Ready, // nothing to compute: folders, links, empty files
        Store, // CRC only
        Whole, // a whole file, deflated, or stored when deflating does not make it smaller
        Chunk, // one piece of a deflated stream that runs over several jobs
    };

    Kind kind = Kind::Ready;
    ZipEntry entry;    // the entry this job belongs to
    bool first = true; // the entry's first job
    bool last = true;  // the entry's last job
    // A Chunk's input starts with up to 32 KiB of the data before it, which only primes
    // the compressor's dictionary.
    QByteArray input;
    qsizetype history = 0;

    // Results, set once the pipeline hands the job back.
    quint32 crc = 0;       // of the data after the history
    bool deflated = false; // the entry data is output, else the input after the history
    QByteArray output;
    bool failed = false; // the compressor ran out of memory
    bool done = false;

    const char* data() const { return input.constData() + history; }
    qsizetype dataSize() const { return input.size() - history; }
};

// Whether the name is of a type whose content is compressed already (pictures, sound,
// video, archives, office documents): such files are stored, not deflated again.
bool IsCompressedType(const QByteArray& name);

class ZipCompressor;

// Runs ZipJobs on a few threads and hands them back in the order they came in.
// Used from one thread only.
class ZipDeflatePipeline
{
public:
    explicit ZipDeflatePipeline(int threads);
    ZipDeflatePipeline(const ZipDeflatePipeline&) = delete;
    ZipDeflatePipeline& operator=(const ZipDeflatePipeline&) = delete;
    ~ZipDeflatePipeline();

    void submit(std::unique_ptr<ZipJob> job);
    // The oldest job once it is done. Null when nothing is pending, or when it is still
    // being worked on and wait is false.
    std::unique_ptr<ZipJob> takeFinished(bool wait);

    // Input held by the jobs not yet taken back.
    qsizetype pendingBytes() const { return m_pendingBytes; }
    qsizetype pendingJobs() const { return qsizetype(m_pending.size()); }

private:
    void work();

    std::mutex m_mutex;
    std::condition_variable m_workReady;
    std::condition_variable m_jobDone;
    std::deque<ZipJob*> m_queue; // waiting for a thread
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
    // For when no thread could be started: the caller does the work itself.
    std::unique_ptr<ZipCompressor> m_inline;

    std::deque<std::unique_ptr<ZipJob>> m_pending;
    qsizetype m_pendingBytes = 0;
};
