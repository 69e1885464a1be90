/*
 * Sends a finished local backup to a restic repository as one snapshot, then does the repository's
 * upkeep through the Restic wrappers. execute checks the program and gets the password first, and
 * a failure before the snapshot returns with sent false and the given state. After the snapshot,
 * stale locks are cleared, this host's old snapshots of the task are forgotten, and the weekly
 * prune and check run. Their new dates and check slice go into the outcome's state for the caller
 * to store, and their failures only add to the text.
 */
#include "engine/offsite_send.h"

#include "engine/size_text.h"
#include "platform/restic.h"

#include <QRegularExpression>
#include <QSysInfo>

#include <algorithm>

namespace {

constexpr qint64 WeekSeconds = 7 * 24 * 3600;

QString failed(const QString& why)
{
    return QStringLiteral("本地备份完成，异地备份失败：") + why;
}

// An invalid time, for a step never done, counts as due, so the first run after setup prunes and
// checks.
bool weekPassed(const QDateTime& last, const QDateTime& now)
{
    // A clock set back counts as a week gone too: better a prune early than never.
    return !last.isValid() || last.secsTo(now) >= WeekSeconds || last > now;
}

bool lockedByAnother(const QString& error)
{
    return error.contains(QStringLiteral("锁定"));
}

} // namespace

QStringList OffsiteSend::Tags(int taskId, const QString& taskName)
{
    // restic splits a tag at commas.
    QString name = taskName;
    name.replace(u',', u'，');
    return {QStringLiteral("varnik"), QStringLiteral("task:%1").arg(taskId), name};
}

QString OffsiteSend::Shown(const QString& repository)
{
    static const QRegularExpression credentials(QStringLiteral("(://[^/:@]*):[^@/]*@"));
    QString shown = repository;
    return shown.replace(credentials, QStringLiteral("\\1:***@"));
}

QString OffsiteSend::HostName()
{
    return QSysInfo::machineHostName();
}

OffsiteOutcome OffsiteSend::execute(const OffsitePasswordSource& password,
                                    const std::function<void(int percent)>& progress) const
{
    OffsiteOutcome outcome;
    outcome.repository = repository;
    outcome.state = state;
    if (const QString unusable = Restic::Unusable(program); !unusable.isEmpty()) {
        outcome.text = failed(unusable);
        return outcome;
    }
    const Result<std::optional<QByteArray>> secret = password(repository);
    if (!secret.ok()) {
        outcome.text = failed(secret.error);
        return outcome;
    }
    Restic::Access access;
    access.program = program;
    access.repository = repository;
    access.password = secret.value;
    access.cancel = cancel;

    const QString host = HostName();
    const QStringList tags = Tags(taskId, taskName);
    // The backup runs at most twice: a second time only when the first error names a lock and
    // Restic::Unlock succeeded.
    Result<Restic::Sent> sent = Restic::Backup(access, path, host, tags, made, progress);
    // A lock left by a restic that died goes only when restic itself finds it stale.
    if (!sent.ok() && lockedByAnother(sent.error) && Restic::Unlock(access).ok())
        sent = Restic::Backup(access, path, host, tags, made, progress);
    if (!sent.ok()) {
        outcome.text = failed(sent.error);
        return outcome;
    }
    outcome.sent = true;
    outcome.text = QStringLiteral("异地备份完成：新增 %1").arg(SizeText(sent.value.bytesAdded));

    // Upkeep failures leave the snapshot made: they are told after it. Forgetting,
    // pruning and checking need the repository to themselves, so a lock that a dead
    // restic left (the backup's shared lock never minded it) is cleared first; restic
    // removes only locks it finds stale.
    QStringList notes;
    Restic::Unlock(access);
    if (saveDays) {
        const Result<QList<Restic::Snapshot>> snapshots =
            Restic::Snapshots(access, host, tags.at(1));
        if (!snapshots.ok()) {
            notes << QStringLiteral("无法列出异地快照：") + snapshots.error;
        } else {
            // With saveDays 30 and now at noon on the 31st, a snapshot made before noon on the 1st
            // is old.
            const QDateTime cutoff = now.addDays(-qint64(*saveDays));
            QList<Restic::Snapshot> mine = snapshots.value;
            std::sort(mine.begin(), mine.end(),
                      [](const auto& a, const auto& b) { return a.time < b.time; });
            QStringList old;
            // Sorted oldest first, the loop stops before the last, newest snapshot, so it is never
            // forgotten, even when it is past the cutoff.
            for (qsizetype i = 0; i + 1 < mine.size(); ++i) {
                if (mine.at(i).time < cutoff)
                    old << mine.at(i).id;
            }
            if (const Status forgot = Restic::Forget(access, old); !forgot.ok())
                notes << QStringLiteral("无法删除过期的异地快照：") + forgot.error;
        }
    }
    // Only a successful prune moves the date, so a failed one is tried again on the next run.
    if (weekPassed(state.pruned, now)) {
        if (const Status pruned = Restic::Prune(access); pruned.ok()) {
            outcome.state.pruned = now;
            outcome.stateChanged = true;
        } else {
            notes << QStringLiteral("异地仓库整理失败：") + pruned.error;
        }
    }
    if (weekPassed(state.checked, now)) {
        const Result<Restic::Checked> checked = Restic::Check(access, state.nextSlice);
        if (checked.ok()) {
            outcome.state.checked = now;
            // Slices run 1 to 10 and wrap: 3 becomes 4 and 10 becomes 1, while a failed check
            // keeps the same slice.
            outcome.state.nextSlice = state.nextSlice % 10 + 1;
            outcome.stateChanged = true;
            if (checked.value.damaged)
                outcome.damage = checked.value.text;
        } else {
            notes << QStringLiteral("无法校验异地仓库：") + checked.error;
        }
    }
    // The damage report comes first, then each note, each joined to the completion text with a
    // full-width stop.
    if (!outcome.damage.isEmpty())
        outcome.text += QStringLiteral("。异地仓库已损坏：") + outcome.damage;
    for (const QString& note : std::as_const(notes))
        outcome.text += u'。' + note;
    return outcome;
}
