#pragma once

#include "store/run_log.h"

#include <QList>
#include <QString>
#include <QStringList>

struct RestoreTask;

// Every backup of the task, newest first by the time its name gives: each entry of each
// dated folder of its task folder that is named as a backup (a date, optionally a time
// of day, then "." and an extension or nothing), zips and copies alike. Hidden names
// (temporaries, checksum manifests) never are.
QStringList TaskBackups(const RestoreTask& task);

// The backup a restore would take (`made` as ModDB::BackupsMade gives it), of the task's
// kind, else of the other kind; "" when there is none.
QString NewestTaskBackup(const RestoreTask& task, const QList<MadeBackup>& made);
