#pragma once

#include "platform/live_database.h"
#include "platform/result.h"

#include <QByteArray>
#include <QList>

// A part of a backup that a copy restore writes: `source`, the backup or a file or folder
// in it, becomes `parts` below the folder the restore writes into (none: that folder
// itself).
struct RestoreRoot
{
    QByteArray source;
    QList<QByteArray> parts;
    // A link at `source` is restored as a link; otherwise (the backup itself, as chosen)
    // it stands for what it points to.
    bool keepLink = false;
};

// What a copy restore is checked against before its first write: nothing it would
// write may be the live settings database or a companion, no file may land where a
// folder is (or a folder where a file is, the folders on the way to a root too), and the
// file system must have room for what it writes, where it tells.
Status CheckRestorePlan(const QList<RestoreRoot>& roots, const QByteArray& into,
                        const LiveDatabase& live);
