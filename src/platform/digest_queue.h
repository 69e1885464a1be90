#pragma once

#include "platform/posix_handles.h"
#include "platform/result.h"

#include <QByteArray>
#include <QHash>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Checksums of the files a copy writes, taken on a thread of its own from the copy's
// files as written, while the copy goes on with the next ones.
class DigestQueue
{
public:
    // Hears of each file's BLAKE2b-512 digest by its path below the copy's top ("" for a
    // copy of one file), on the queue's thread, in the order the files were handed in.
    using Sink = std::function<void(const QByteArray& relative, const QByteArray& digest)>;

    explicit DigestQueue(Sink sink);
    DigestQueue(const DigestQueue&) = delete;
    DigestQueue& operator=(const DigestQueue&) = delete;
    ~DigestQueue();

    // Digests of files a copy shares with an earlier one, by their path below its top,
    // as that copy's manifest has them: such files are not read again.
    void setKnown(QHash<QByteArray, QByteArray> known);

    // A file just written, open for reading (the queue takes the descriptor). Waits
    // while too many files are waiting.
    void add(UniqueFd file, const QByteArray& relative);
    // A file the copy holds that it did not write: read, unless `known` and its digest is.
    void addShared(int folder, const char* name, const QByteArray& relative, bool known);

    // Waits until every file is hashed; why one could not be read, if any.
    Status finish();

private:
    struct Item
    {
        UniqueFd file;
        QByteArray relative;
        QByteArray digest; // known already
        int error = 0;     // the file could not be opened
    };
    void push(Item item);
    void run();
    void hash(Item& item);

    Sink m_sink;
    QHash<QByteArray, QByteArray> m_known;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Item> m_items;
    bool m_done = false;
    QString m_error; // the first failure; the thread's until it has ended
    std::vector<char> m_buffer;
    std::thread m_thread;
};
