/*
 * Hashes a file on a background thread while another thread is still writing it. The writer
 * reports with advance() how many leading bytes are final, and run() reads each new stretch with
 * pread into one 1 MiB buffer and feeds the hasher, sleeping on the condition variable until more
 * is final. finish() fixes the size, marks the file complete and joins the thread, which reads the
 * rest first. Only the destructor stops the thread early, and then the file stays partly hashed.
 */
#include "platform/digest_follower.h"

#include "platform/b2sum_line.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace {

constexpr std::size_t kBufferSize = 1 << 20;

} // namespace

DigestFollower::DigestFollower(int fd) : m_fd(fd), m_thread([this] { run(); }) {}

DigestFollower::~DigestFollower()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void DigestFollower::advance(quint64 bytes)
{
    {
        const std::lock_guard lock(m_mutex);
        // Calls that do not move the final mark forward are dropped, so the mark only grows and
        // the thread is not woken for nothing.
        if (bytes <= m_final)
            return;
        m_final = bytes;
    }
    m_changed.notify_all();
}

QByteArray DigestFollower::finish(quint64 size)
{
    {
        const std::lock_guard lock(m_mutex);
        m_final = size;
        m_complete = true;
    }
    m_changed.notify_all();
    m_thread.join();
    // A file shorter than `size` ends with no digest and errno EIO: for example, 900 bytes read of
    // 1000 promised.
    if (m_error != 0 || m_hashed != size) {
        errno = m_error != 0 ? m_error : EIO;
        return {};
    }
    return m_digest;
}

void DigestFollower::run()
{
    m_buffer.resize(kBufferSize);
    B2sumLine::Hasher hasher;
    for (;;) {
        quint64 target;
        bool complete;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stop || m_complete || m_final > m_hashed; });
            // Once finish() has set m_complete, the stop flag no longer ends the thread early, and
            // the rest is always read.
            if (m_stop && !m_complete)
                return;
            target = m_final;
            complete = m_complete;
        }
        // The writer may not have handed all of it to the file yet: what is there now.
        while (m_hashed < target) {
            const std::size_t want = std::size_t(std::min<quint64>(target - m_hashed, kBufferSize));
            const ssize_t got = ::pread(m_fd, m_buffer.data(), want, off_t(m_hashed));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                m_error = errno;
                return;
            }
            if (got == 0)
                break;
            hasher.add(m_buffer.data(), got);
            m_hashed += quint64(got);
        }
        if (complete) {
            if (m_hashed == target)
                m_digest = hasher.finish();
            return;
        }
        if (m_hashed < target) {
            // Wait for more to reach the file rather than spin on a short read.
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock,
                           [this, target] { return m_stop || m_complete || m_final > target; });
        }
    }
}
