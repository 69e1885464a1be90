#pragma once

#include "platform/exclude_rules.h"
#include "platform/link_reference.h"
#include "platform/live_database.h"
#include "platform/restore_selection.h"
#include "platform/skipped_item.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class DigestQueue;

// Called now and then during a copy, a pack or an extraction with the totals so far.
using ProgressCallback = std::function<void(qint64 files, qint64 bytes)>;

struct TransferOptions
{
    // Absolute paths left out, with everything below them.
    QStringList excluded;
    // The task's own rules; what they leave out is counted, not missed.
    ExcludeRules excludeRules;
    // Set (from a signal handler or another thread) to stop a restore between files:
    // what is in place by then stays, the file being written is removed.
    const std::atomic<bool>* cancel = nullptr;
    ProgressCallback progress;
    // A top-level entry of this name that is a symbolic link on disk is followed:
    // the user chose that path, so it is restored where the link points.
    QString followTopLink;
    // Never opened: met as a source, it is stored as a snapshot and its companions are
    // left out; as a destination, it is not replaced.
    LiveDatabase liveDatabase;
    // An earlier copy of the folder being copied: a file whose type, size, modification
    // time, mode, owner and group equal those of the file at the same place below it is
    // hard-linked from there instead of written. "" for none; never for a replacement.
    QString linkFrom;
    // A copy hands every file it holds in here, to be checksummed; none when null.
    DigestQueue* digests = nullptr;
    // A restore of a copy folder or an archive writes only these paths of it (as
    // SelectionInBackup gives them: an archive's below its top folder), each with all it
    // holds; the folders on the way are made where missing and otherwise left as they
    // are. Empty: everything.
    RestoreSelection only = {};
};

// What a copy, a pack or an extraction did: an empty error means it finished.
struct TransferResult
{
    QString error; // one line of Chinese, naming the file concerned
    qint64 files = 0;
    qint64 bytes = 0;
    // Left out because they vanished after being listed or could not be read;
    // everything else is complete.
    SkippedItems skipped;
    // Kept changing while they were read; the last read is what was stored.
    QStringList changed;
    // Of `files` and `bytes`, what was hard-linked from `linkFrom` rather than written.
    qint64 sharedFiles = 0;
    qint64 sharedBytes = 0;
    // The destination refused links as a file system without hard links does, or one of
    // another device: those files were copied whole.
    bool linkUnsupported = false;
    // The copy shared with lies on another file system: those files were copied whole.
    bool linkOtherDevice = false;
    // Pipes, sockets and devices met below a source folder: left out, as no copy
    // can hold them, and told.
    qint64 specialFiles = 0;
    // Left out by the task's exclusion rules, a folder counting once.
    qint64 excludedByRule = 0;
    // Files and folders whose extended attributes or access control lists could not
    // be kept: the destination refused them, or a zip has no room for them.
    qint64 attributesLost = 0;
    // A restore: where the files that were not restored would have gone, native
    // paths, every one of them (a failure stops a restore, so those never tried
    // count too); empty when all were. `error` says the first reason.
    QList<QByteArray> notRestored;
    // A zip's BLAKE2b-512 digest, taken as it was written; empty when not known.
    QByteArray archiveDigest;
    // A restore stopped by `TransferOptions::cancel`.
    bool cancelled = false;
    bool ok() const { return error.isEmpty(); }
};

// Points inside a copy at which tests change the source, as busy programs do.
struct CopyHooks
{
    // An entry of a folder has been listed and is about to be opened.
    std::function<void(const QString& path)> listed;
    // A piece of a file's data has been written to the copy.
    std::function<void(const QString& path)> copiedPart;
    // Makes the hard links of a copy that shares files; empty for linkat() itself.
    LinkFunction link;
};
