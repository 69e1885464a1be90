#pragma once

#include "platform/result.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

// The last check of one backup against its manifest, as T_VerifyLog keeps it:
// one row per backup path.
struct VerifyLogRecord
{
    // Stored as these numbers.
    enum class Verdict
    {
        Intact = 0,
        Damaged = 1,
        NoManifest = 2,
        Unreadable = 3,
    };

    int taskId = 0;
    QString backupPath;
    // The clock's time when the check ended.
    QDateTime verified;
    Verdict verdict = Verdict::Intact;
    // The check's one line for the user.
    QString text;
    // Files found damaged, missing or unreadable.
    qint64 damagedFiles = 0;
    qint64 bytes = 0;

    // A backup that can't be restored as it was made.
    bool damaged() const { return verdict == Verdict::Damaged || verdict == Verdict::Unreadable; }

    friend bool operator==(const VerifyLogRecord&, const VerifyLogRecord&) = default;
};

namespace ModDB {

// Keeps the check as the backup's last one, and forgets the task's backups that are
// gone from their task folder.
Status RecordVerification(const VerifyLogRecord& record);
// The last check of each of the task's backups still there, by cleaned path; rows of
// backups gone from their task folder are forgotten. A backup whose task folder is
// gone as a whole (a drive not mounted) is kept, but not listed.
Result<QHash<QString, VerifyLogRecord>> VerificationsOf(int taskId);
// The backups of every task whose last check found them damaged, those still there
// only, the most recently checked first.
Result<QList<VerifyLogRecord>> DamagedBackups();
// The backups of one task that DamagedBackups() lists, as cleaned paths.
Result<QStringList> DamagedBackupPaths(int taskId);
// Forgets the check of a backup: a new one was made under its name.
Status ForgetVerification(const QString& backupPath);
// The bytes each of the task's backups held, by cleaned path, as the run log tells
// of the newest run that made one there.
Result<QHash<QString, qint64>> LoggedBackupSizes(int taskId);

} // namespace ModDB
