/*
 * Runs one worker thread that computes the digest of each file a copy hands in and passes it to
 * the sink, in hand-in order. add() and addShared() wrap a descriptor, an open error or an already
 * known digest into an Item and push it onto a deque capped at 256 waiting items. run() pops the
 * items one at a time, and hash() reads each file from offset 0 to its end. After the first
 * failure, m_error holds its message and later items are only closed. finish(), which the
 * destructor also calls, drains the queue and joins the thread.
 */
#include "platform/digest_queue.h"

#include "platform/b2sum_line.h"
#include "platform/sys_error.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>

namespace {

// Enough to keep the thread busy behind a copy of small files, few enough descriptors.
constexpr std::size_t kWaitingFiles = 256;
constexpr std::size_t kBufferSize = 1 << 20;

} // namespace

DigestQueue::DigestQueue(Sink sink) : m_sink(std::move(sink)), m_thread([this] { run(); }) {}

DigestQueue::~DigestQueue()
{
    finish();
}

void DigestQueue::setKnown(QHash<QByteArray, QByteArray> known)
{
    const std::lock_guard lock(m_mutex);
    m_known = std::move(known);
}

void DigestQueue::add(UniqueFd file, const QByteArray& relative)
{
    Item item;
    // errno must still hold the failed open's error when an invalid descriptor is passed in.
    item.error = file.valid() ? 0 : errno;
    item.file = std::move(file);
    item.relative = relative;
    push(std::move(item));
}

void DigestQueue::addShared(int folder, const char* name, const QByteArray& relative, bool known)
{
    Item item;
    item.relative = relative;
    if (known) {
        const std::lock_guard lock(m_mutex);
        item.digest = m_known.value(relative);
    }
    // An empty lookup result, from an unlisted path or from `known` being false, falls back to
    // reading the file.
    if (item.digest.isEmpty()) {
        item.file.reset(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
        item.error = item.file.valid() ? 0 : errno;
    }
    push(std::move(item));
}

void DigestQueue::push(Item item)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_items.size() < kWaitingFiles; });
    m_items.push_back(std::move(item));
    m_changed.notify_all();
}

Status DigestQueue::finish()
{
    {
        const std::lock_guard lock(m_mutex);
        m_done = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    return m_error.isEmpty() ? Status{} : Status::failed(m_error);
}

void DigestQueue::run()
{
    for (;;) {
        Item item;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_done || !m_items.empty(); });
            // The queue is done and empty, so every queued item has been taken before the thread
            // ends.
            if (m_items.empty())
                return;
            item = std::move(m_items.front());
            m_items.pop_front();
        }
        // Wakes a push() blocked on a full queue, now that a slot is free.
        m_changed.notify_all();
        // After a failure the copy fails anyway; the rest only needs its descriptors closed.
        if (m_error.isEmpty())
            hash(item);
    }
}

void DigestQueue::hash(Item& item)
{
    if (item.digest.isEmpty()) {
        int err = item.error;
        if (err == 0) {
            if (m_buffer.empty())
                m_buffer.resize(kBufferSize);
            ::posix_fadvise(item.file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
            B2sumLine::Hasher hasher;
            off_t at = 0;
            for (;;) {
                const ssize_t got = ::pread(item.file.get(), m_buffer.data(), m_buffer.size(), at);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0) {
                    err = errno;
                    break;
                }
                if (got == 0)
                    break;
                hasher.add(m_buffer.data(), got);
                at += got;
            }
            if (err == 0)
                item.digest = hasher.finish();
        }
        if (err != 0) {
            m_error = QStringLiteral("无法读取刚写入的“%1”来计算校验值：%2")
                          .arg(QFile::decodeName(item.relative), systemErrorText(err));
            return;
        }
    }
    // The descriptor closes before the sink runs. On failure it closes when run() drops the item,
    // and the sink never hears of that file.
    item.file.reset();
    m_sink(item.relative, item.digest);
}
