#include "engine/check_recorder.h"

CheckRecorder::CheckRecorder(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<VerifyLogRecord>();
}

CheckHistory CheckRecorder::historyOf(int taskId) const
{
    CheckHistory history;
    // Without the log every backup counts as never checked: the oldest go first.
    if (const auto checks = ModDB::VerificationsOf(taskId); checks.ok()) {
        for (const VerifyLogRecord& check : checks.value)
            history.lastVerified.insert(check.backupPath, check.verified);
    }
    if (const auto sizes = ModDB::LoggedBackupSizes(taskId); sizes.ok())
        history.loggedBytes = sizes.value;
    return history;
}

void CheckRecorder::record(const VerifyLogRecord& check)
{
    // A check not kept is made again in a later turn; what it found is still told.
    ModDB::RecordVerification(check);
    Q_EMIT checked(check);
}

void CheckRecorder::forgetMade(const BackupResult& result)
{
    if (result.success && !result.outputPath.isEmpty())
        ModDB::ForgetVerification(result.outputPath);
}
