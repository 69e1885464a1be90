#include "platform/extract_tree.h"

#include "platform/extract_tree_steps.h"
#include "platform/partial_file.h"

#include <cerrno>
#include <future>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

// The batches: files committed to the tree go to disk together and get their names then.

using ExtractTreeSteps::makeTemporary;
using ExtractTreeSteps::replace;
using ExtractTreeSteps::systemError;

// syncfs() needs a descriptor that is no mere path: one of the files written is kept.
bool ExtractTree::keepSyncHandle(int fd, dev_t device)
{
    if (m_batch.syncHandles.contains(device))
        return true;
    UniqueFd handle(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!handle.valid())
        return false;
    m_batch.syncHandles.emplace(device, std::move(handle));
    return true;
}

// A full batch goes to disk in the background while the next one is written: the wait
// for the disk overlaps the work.
ExtractTree::Error ExtractTree::schedule(Pending pending, qint64 size)
{
    Error error = flushIfPending(pending.slot.path);
    m_batch.paths.insert(pending.slot.path);
    m_batch.files.push_back(std::move(pending));
    m_batch.bytes += size;
    if (m_batch.files.size() < m_batchFiles && m_batch.bytes < kBatchBytes)
        return error;
    if (const Error finished = finishSealed(); !error)
        error = finished;
    m_sealed = std::exchange(m_batch, {});
    // The handles stay open with m_sealed until the sync is done.
    m_syncing = std::async(std::launch::async,
                           [handles = syncHandlesOf(m_sealed)] { return syncAll(handles); });
    return error;
}

ExtractTree::Error ExtractTree::flushIfPending(const QByteArray& path)
{
    return m_batch.paths.contains(path) || m_sealed.paths.contains(path) ? flush() : Error();
}

ExtractTree::SyncHandles ExtractTree::syncHandlesOf(const Batch& batch)
{
    SyncHandles handles;
    for (const auto& [device, handle] : batch.syncHandles)
        handles.emplace_back(device, handle.get());
    return handles;
}

ExtractTree::SyncErrors ExtractTree::syncAll(const SyncHandles& handles)
{
    SyncErrors errors;
    for (const auto& [device, fd] : handles)
        errors[device] = ::syncfs(fd) == 0 ? 0 : errno;
    return errors;
}

ExtractTree::Error ExtractTree::finishSealed()
{
    if (!m_syncing.valid())
        return {};
    return placeAll(m_sealed, m_syncing.get());
}

ExtractTree::Error ExtractTree::flush()
{
    const Error sealed = finishSealed();
    const Error error = placeAll(m_batch, syncAll(syncHandlesOf(m_batch)));
    return sealed ? sealed : error;
}

ExtractTree::Error ExtractTree::placeAll(Batch& batch, const SyncErrors& errors)
{
    Error error;
    for (Pending& pending : batch.files) {
        Error failed;
        const auto synced = errors.find(pending.device);
        if (const int syncError = synced == errors.end() ? 0 : synced->second) {
            failed = systemError(syncError, pending.slot.path);
            if (!pending.temporary.isEmpty())
                ::unlinkat(pending.slot.fd(), pending.temporary.constData(), 0);
        } else {
            failed = putInPlace(pending);
        }
        if (failed && !error)
            error = failed;
    }
    batch = {};
    // A replaced entry may have been a folder: the next entry looks its folders up anew.
    m_last = {};
    return error;
}

ExtractTree::Error ExtractTree::putInPlace(Pending& pending)
{
    const Slot& slot = pending.slot;
    const int folder = slot.fd();
    if (pending.temporary.isEmpty()) {
        // A new name is given at once; an old file is replaced through a temporary name,
        // locked like any other.
        if (!pending.replaces && linkUnnamed(pending.file.get(), folder, slot.name))
            return pending.file.close() == 0 ? Error() : systemError(errno, slot.path);
        if (!pending.replaces && errno != EEXIST)
            return systemError(errno, slot.path);
        LockTemporary(pending.file.get());
        if (makeTemporary(slot.name, pending.temporary, [&](const char* name) {
                return linkUnnamed(pending.file.get(), folder, name) ? 0 : -1;
            }) < 0) {
            pending.temporary.clear();
            return systemError(errno, slot.path);
        }
    }
    // close() is checked too: some file systems report a failed write only there.
    if (pending.file.close() != 0 || replace(folder, pending.temporary, slot.name) != 0) {
        const int errnum = errno;
        ::unlinkat(folder, pending.temporary.constData(), 0);
        return systemError(errnum, slot.path);
    }
    return {};
}

// Gives the file without a name opened as fd the name `name` in folder.
bool ExtractTree::linkUnnamed(int fd, int folder, const QByteArray& name)
{
    if (!m_linkThroughProc) {
        if (::linkat(fd, "", folder, name.constData(), AT_EMPTY_PATH) == 0)
            return true;
        // Only with CAP_DAC_READ_SEARCH; anyone may go through /proc.
        if (errno != EPERM && errno != ENOENT)
            return false;
        m_linkThroughProc = true;
    }
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    return ::linkat(AT_FDCWD, proc.constData(), folder, name.constData(), AT_SYMLINK_FOLLOW) == 0;
}
