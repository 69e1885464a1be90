#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>

// What the checks of one backup share: the damage found so far, the totals, and running
// the work on two threads.
namespace VerifyWork {

// One backup being checked.
struct Target
{
    int datedFolder = -1; // open
    QByteArray name;      // of the backup in it
    // Its manifest's lines that belong to it, by path relative to the dated folder;
    // null without a manifest.
    const QHash<QByteArray, QByteArray>* digests = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    // Reports progress; calling thread only.
    std::function<void()> between;
};

// "“path”：why", as a damaged item is listed.
QString Item(const QString& shownPath, const QString& why);

// Collects damage from both threads; listed in the order of their keys.
class Findings
{
public:
    void add(const QByteArray& key, const QString& item);
    bool any() const;
    QStringList sorted() const;

    std::atomic<qint64> files = 0;
    std::atomic<qint64> bytes = 0;

private:
    mutable std::mutex m_mutex;
    QList<std::pair<QByteArray, QString>> m_items;
};

// Opens a path below the folder (O_CLOEXEC and O_NOFOLLOW added) without passing
// through any symbolic link on the way: a backup holds links as links, and a link
// where a file was listed is no such file. ELOOP or EXDEV when a link is in the way.
int OpenBeneath(int folder, const QByteArray& path, int flags);

// Runs work(i, slot) for every i in [0, count) on the calling thread (slot 0) and a
// second one (slot 1), each taking the next index as it gets free; no new index is taken
// once cancel is set. `between` runs on the calling thread alone, after each of its items.
void ForEachShared(qsizetype count, const std::function<void(qsizetype, int)>& work,
                   const std::atomic<bool>* cancel, const std::function<void()>& between = {});

// Reads fd from where it is to its end in pieces of buffer's size, handing each to
// sink and counting it in `bytes`. 0 when read through, ECANCELED when cancel was set
// on the way, else the errno of the failed read.
int ReadThrough(int fd, QByteArray& buffer, const std::function<void(const char*, qsizetype)>& sink,
                std::atomic<qint64>& bytes, const std::atomic<bool>* cancel);

// The buffer each thread reads into: large pieces keep the calls few.
constexpr qsizetype kReadBuffer = qsizetype(1) << 20;

} // namespace VerifyWork
