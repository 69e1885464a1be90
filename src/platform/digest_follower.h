#pragma once

#include <QByteArray>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// The BLAKE2b-512 digest of a file while it is being written, taken on a thread of its
// own from the part the writer says will not change again, so that little is left to
// read once it is done.
class DigestFollower
{
public:
    // `fd` stays open, readable with pread, until finish() has returned.
    explicit DigestFollower(int fd);
    DigestFollower(const DigestFollower&) = delete;
    DigestFollower& operator=(const DigestFollower&) = delete;
    ~DigestFollower();

    // The first `bytes` of the file are final.
    void advance(quint64 bytes);
    // The file is complete at `size` bytes: its digest, or empty with errno set when it
    // could not be read.
    QByteArray finish(quint64 size);

private:
    void run();

    int m_fd;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    quint64 m_final = 0;
    bool m_complete = false;
    bool m_stop = false;
    // The thread's own until it has ended.
    quint64 m_hashed = 0;
    QByteArray m_digest;
    int m_error = 0;
    std::vector<char> m_buffer;
    std::thread m_thread;
};
