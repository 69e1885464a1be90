#include "platform/verify_work.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace VerifyWork {

QString Item(const QString& shownPath, const QString& why)
{
    return QStringLiteral("“%1”：%2").arg(shownPath, why);
}

void Findings::add(const QByteArray& key, const QString& item)
{
    const std::lock_guard lock(m_mutex);
    m_items.append({key, item});
}

bool Findings::any() const
{
    const std::lock_guard lock(m_mutex);
    return !m_items.isEmpty();
}

QStringList Findings::sorted() const
{
    QList<std::pair<QByteArray, QString>> items;
    {
        const std::lock_guard lock(m_mutex);
        items = m_items;
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList texts;
    texts.reserve(items.size());
    for (const auto& item : std::as_const(items))
        texts.append(item.second);
    return texts;
}

// Opens a path below the folder without passing through any symbolic link on the way:
// a backup holds links as links, and a link where a file was listed is no such file.
int OpenBeneath(int folder, const QByteArray& path, int flags)
{
    flags |= O_NOFOLLOW | O_CLOEXEC;
    static std::atomic<bool> noOpenat2 = false;
    if (!noOpenat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = quint64(flags);
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, folder, path.constData(), &how, sizeof how);
        if (fd >= 0 || errno != ENOSYS)
            return int(fd);
        noOpenat2.store(true, std::memory_order_relaxed);
    }
    // An older kernel: only the last step is kept from following a link. The walk
    // found the folders above as folders.
    return ::openat(folder, path.constData(), flags);
}

void ForEachShared(qsizetype count, const std::function<void(qsizetype, int)>& work,
                   const std::atomic<bool>* cancel, const std::function<void()>& between)
{
    std::atomic<qsizetype> next = 0;
    const auto cancelled = [cancel] {
        return cancel && cancel->load(std::memory_order_relaxed);
    };
    const auto drain = [&](int slot) {
        for (qsizetype i; !cancelled() && (i = next.fetch_add(1)) < count;) {
            work(i, slot);
            if (slot == 0 && between)
                between();
        }
    };
    std::thread helper;
    if (count > 1) {
        try {
            helper = std::thread(drain, 1);
        } catch (const std::system_error&) {
            // No second thread: the caller does it all.
        }
    }
    drain(0);
    if (helper.joinable())
        helper.join();
}

int ReadThrough(int fd, QByteArray& buffer, const std::function<void(const char*, qsizetype)>& sink,
                std::atomic<qint64>& bytes, const std::atomic<bool>* cancel)
{
    if (buffer.size() < kReadBuffer)
        buffer.resize(kReadBuffer);
    bool advised = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), size_t(buffer.size()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return 0;
        sink(buffer.constData(), n);
        bytes.fetch_add(n, std::memory_order_relaxed);
        // Only a file larger than one piece is worth a call to ask for read-ahead.
        if (!advised && n == buffer.size()) {
            advised = true;
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        }
        if (cancel && cancel->load(std::memory_order_relaxed))
            return ECANCELED;
    }
}

} // namespace VerifyWork
