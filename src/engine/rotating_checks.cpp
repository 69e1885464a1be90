/*
 * Verifies a rotating slice of a task's earlier backups on each run. RunSlice lists the backups
 * through RestoreSearch::TaskBackups, skips the one the run just made, and adds to each its last
 * verification time and any logged size from history. VerifySlice::Choose then picks the slice
 * within the run's budget, with BackupBytes passed in for sizing. Each chosen backup is verified
 * in turn, and each finished verification goes to the callback as a log record. Cancellation is
 * checked before starting and between backups, and a cancelled verification produces no record.
 */
#include "engine/rotating_checks.h"

#include "engine/restore_search.h"
#include "engine/verify_slice.h"
#include "engine/verify_text.h"
#include "platform/backup_verify.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace RotatingChecks {

namespace {

bool cancelled(const std::atomic<bool>* cancel)
{
    return cancel && cancel->load();
}

// Unreadable, and any value not listed, map to Unreadable.
VerifyLogRecord::Verdict verdictOf(VerifyReport::Verdict verdict)
{
    switch (verdict) {
    case VerifyReport::Verdict::Intact:
        return VerifyLogRecord::Verdict::Intact;
    case VerifyReport::Verdict::Damaged:
        return VerifyLogRecord::Verdict::Damaged;
    case VerifyReport::Verdict::NoManifest:
        return VerifyLogRecord::Verdict::NoManifest;
    case VerifyReport::Verdict::Unreadable:
        break;
    }
    return VerifyLogRecord::Verdict::Unreadable;
}

} // namespace

// A file counts its own size. A folder counts every file below it, hidden and system files
// included, while symbolic links add nothing.
qint64 BackupBytes(const QString& path)
{
    const QFileInfo top(path);
    if (!top.isDir())
        return top.size();
    qint64 bytes = 0;
    QDirIterator files(path, QDir::Files | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QFileInfo file = files.nextFileInfo();
        if (!file.isSymLink())
            bytes += file.size();
    }
    return bytes;
}

VerifyLogRecord ToLogRecord(int taskId, const VerifyReport& report, const QDateTime& when)
{
    VerifyLogRecord record;
    record.taskId = taskId;
    // Cleaned, so the path compares equal to the cleaned keys RunSlice looks up in the history.
    record.backupPath = QDir::cleanPath(report.backupPath);
    record.verified = when;
    record.verdict = verdictOf(report.verdict);
    record.text = VerifyText::Line(report);
    record.damagedFiles = report.damaged.size();
    record.bytes = report.bytes;
    return record;
}

void RunSlice(const SliceRun& run, const CheckHistory& history,
              const std::function<void(const VerifyLogRecord&)>& checked)
{
    // Without a clock no record could carry its time, so nothing is verified.
    if (cancelled(run.cancel) || !run.clock)
        return;
    const QString made = QDir::cleanPath(run.madePath);
    QList<VerifySlice::Candidate> candidates;
    for (const RestoreSearch::FoundBackup& backup : RestoreSearch::TaskBackups(run.taskFolder)) {
        const QString path = QDir::cleanPath(backup.path);
        // The backup this run just made is never part of the slice.
        if (path == made)
            continue;
        VerifySlice::Candidate candidate;
        candidate.path = path;
        candidate.made = backup.made;
        candidate.lastVerified = history.lastVerified.value(path);
        // The size is set only when the history logged one; otherwise the candidate keeps its
        // default.
        if (const auto logged = history.loggedBytes.constFind(path);
            logged != history.loggedBytes.cend())
            candidate.bytes = *logged;
        candidates.append(candidate);
    }
    const QList<VerifySlice::Candidate> slice =
        VerifySlice::Choose(candidates, run.budget, BackupBytes);
    for (const VerifySlice::Candidate& candidate : slice) {
        if (cancelled(run.cancel))
            return;
        VerifyOptions options;
        options.cancel = run.cancel;
        const VerifyReport report = VerifyBackup(candidate.path, options);
        // A verification stopped partway has no verdict worth logging, and the remaining
        // candidates are skipped.
        if (report.cancelled)
            return;
        if (checked)
            checked(ToLogRecord(run.taskId, report, run.clock->now()));
    }
}

} // namespace RotatingChecks
