#pragma once

#include <QElapsedTimer>

#include <dirent.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <utility>

// Owns a POSIX file descriptor.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    // close()'s own result: some file systems report a failed write only here.
    int close() { return m_fd >= 0 ? ::close(std::exchange(m_fd, -1)) : 0; }

private:
    int m_fd = -1;
};

struct DirStreamCloser
{
    void operator()(DIR* dir) const { ::closedir(dir); }
};
// Owns an open directory stream.
using DirStream = std::unique_ptr<DIR, DirStreamCloser>;

// Passes a value on at most once per interval (the first one at once), so a
// long copy does not flood its listeners; flush() passes the last one always.
template <typename... Args> class ProgressThrottle
{
public:
    using Callback = std::function<void(Args...)>;

    explicit ProgressThrottle(Callback callback, qint64 intervalMs = 100)
        : m_callback(std::move(callback)), m_intervalMs(intervalMs)
    {}

    // Starts an interval now, so that the next value waits for it too.
    void startInterval() { m_timer.start(); }

    void update(Args... values)
    {
        if (!m_callback)
            return;
        if (m_timer.isValid() && !m_timer.hasExpired(m_intervalMs))
            return;
        m_timer.start();
        m_callback(values...);
    }
    void flush(Args... values) const
    {
        if (m_callback)
            m_callback(values...);
    }

private:
    Callback m_callback;
    qint64 m_intervalMs;
    QElapsedTimer m_timer;
};
