#include "store/schema.h"

#include "store/sql_error.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <vector>

namespace Schema {

namespace {

Status execAll(QSqlDatabase& db, const QStringList& statements)
{
    QSqlQuery query(db);
    for (const QString& statement : statements) {
        if (!query.exec(statement))
            return Status::failed(engineErrorText(query.lastError()));
    }
    return {};
}

// Version 1: the task table and the application row. AUTOINCREMENT keeps
// identifiers of deleted tasks from ever being handed out again.
Status createSettingsTables(QSqlDatabase& db)
{
    return execAll(
        db,
        {
            QStringLiteral("CREATE TABLE IF NOT EXISTS T_Task ("
                           " Task_Id INTEGER PRIMARY KEY AUTOINCREMENT,"
                           " Task_Name TEXT NOT NULL DEFAULT '',"
                           " Task_TargetType TEXT NOT NULL DEFAULT '',"
                           " Task_Target TEXT NOT NULL DEFAULT '',"
                           " Task_CanRAR TEXT NOT NULL DEFAULT '',"
                           " Task_CanRun TEXT NOT NULL DEFAULT '',"
                           " Task_SavePath TEXT NOT NULL DEFAULT '',"
                           " Task_TimeType TEXT NOT NULL DEFAULT '',"
                           " Task_Time TEXT NOT NULL DEFAULT '',"
                           " Task_SaveDays INTEGER NOT NULL DEFAULT 0,"
                           " Task_OverrideIntraDay TEXT NOT NULL DEFAULT '')"),
            QStringLiteral("CREATE TABLE IF NOT EXISTS T_Application (PWD TEXT, AutoHide TEXT)"),
            QStringLiteral("INSERT INTO T_Application (PWD, AutoHide) SELECT '', '否'"
                           " WHERE NOT EXISTS (SELECT 1 FROM T_Application)"),
        });
}

// Version 2: the run log, one row per finished backup.
Status createRunLog(QSqlDatabase& db)
{
    return execAll(db,
                   {
                       QStringLiteral("CREATE TABLE IF NOT EXISTS T_Log ("
                                      " Log_Id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                      " Task_Id INTEGER NOT NULL,"
                                      " Task_Name TEXT NOT NULL DEFAULT '',"
                                      " Start_Time TEXT NOT NULL DEFAULT '',"
                                      " End_Time TEXT NOT NULL DEFAULT '',"
                                      " Success INTEGER NOT NULL DEFAULT 0,"
                                      " Reason TEXT NOT NULL DEFAULT '',"
                                      " Output_Path TEXT NOT NULL DEFAULT '',"
                                      " Files INTEGER NOT NULL DEFAULT 0,"
                                      " Bytes INTEGER NOT NULL DEFAULT 0)"),
                       QStringLiteral("CREATE INDEX IF NOT EXISTS T_Log_Task ON T_Log (Task_Id)"),
                   });
}

// Whether `table` has `column`: a file whose version was set back keeps columns
// a later version added, and adding one twice fails.
Result<bool> hasColumn(QSqlDatabase& db, const QString& table, const QString& column)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT name FROM pragma_table_info('%1')").arg(table)))
        return Result<bool>::failed(engineErrorText(query.lastError()));
    while (query.next()) {
        if (query.value(0).toString() == column)
            return {true, {}};
    }
    return {false, {}};
}

// Version 3: whether folder copies share unchanged files with the previous copy,
// "否" in every database until the user turns it on. A column already there (a
// file whose version was set back) is kept.
Status addLinkCopies(QSqlDatabase& db)
{
    const Result<bool> has =
        hasColumn(db, QStringLiteral("T_Application"), QStringLiteral("LinkCopies"));
    if (!has.ok())
        return Status::failed(has.error);
    if (has.value)
        return {};
    return execAll(db, {QStringLiteral("ALTER TABLE T_Application ADD COLUMN LinkCopies TEXT"
                                       " NOT NULL DEFAULT '否'")});
}

// Version 4: when each task was last enabled, so a task that never made a
// complete backup can be told overdue. Tasks enabled now count from the upgrade.
Status addEnabledSince(QSqlDatabase& db)
{
    const Result<bool> has =
        hasColumn(db, QStringLiteral("T_Task"), QStringLiteral("Task_EnabledSince"));
    if (!has.ok())
        return Status::failed(has.error);
    if (has.value)
        return {};
    return execAll(db, {QStringLiteral("ALTER TABLE T_Task ADD COLUMN Task_EnabledSince TEXT"
                                       " NOT NULL DEFAULT ''"),
                        QStringLiteral("UPDATE T_Task SET Task_EnabledSince ="
                                       " strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime')"
                                       " WHERE Task_CanRun = '是'")});
}

// Version 5: whether the running session still owes its exit backups, and
// which of them its exit sequence has made so far. T_ExitDue holds one row
// while they are owed.
Status addExitMarker(QSqlDatabase& db)
{
    return execAll(db, {QStringLiteral("CREATE TABLE IF NOT EXISTS T_ExitDue"
                                       " (Id INTEGER PRIMARY KEY CHECK (Id = 1))"),
                        QStringLiteral("CREATE TABLE IF NOT EXISTS T_ExitMade"
                                       " (Task_Id INTEGER PRIMARY KEY)")});
}

// Version 6: each task's exclusion rules, none until the user writes some. A
// column already there is kept, as for version 3.
Status addExclude(QSqlDatabase& db)
{
    const Result<bool> has =
        hasColumn(db, QStringLiteral("T_Task"), QStringLiteral("Task_Exclude"));
    if (!has.ok())
        return Status::failed(has.error);
    if (has.value)
        return {};
    return execAll(db, {QStringLiteral("ALTER TABLE T_Task ADD COLUMN Task_Exclude TEXT"
                                       " NOT NULL DEFAULT ''")});
}

// Version 7: the log of restores, kept apart so that no restore is ever taken
// for a backup made.
Status addRestoreLog(QSqlDatabase& db)
{
    return execAll(db, {QStringLiteral("CREATE TABLE IF NOT EXISTS T_RestoreLog ("
                                       " Restore_Id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                       " Task_Id INTEGER NOT NULL,"
                                       " Task_Name TEXT NOT NULL DEFAULT '',"
                                       " Start_Time TEXT NOT NULL DEFAULT '',"
                                       " End_Time TEXT NOT NULL DEFAULT '',"
                                       " Success INTEGER NOT NULL DEFAULT 0,"
                                       " Reason TEXT NOT NULL DEFAULT '',"
                                       " Backup_Path TEXT NOT NULL DEFAULT '',"
                                       " Restore_Folder TEXT NOT NULL DEFAULT '',"
                                       " Files INTEGER NOT NULL DEFAULT 0,"
                                       " Bytes INTEGER NOT NULL DEFAULT 0)")});
}

// Version 8: the last check of each backup against its manifest, so the rotating
// checks know which backup is due and damage stays known after a restart.
Status addVerifyLog(QSqlDatabase& db)
{
    return execAll(db, {QStringLiteral("CREATE TABLE IF NOT EXISTS T_VerifyLog ("
                                       " Backup_Path TEXT PRIMARY KEY,"
                                       " Task_Id INTEGER NOT NULL,"
                                       " Verified_Time TEXT NOT NULL DEFAULT '',"
                                       " Verdict INTEGER NOT NULL DEFAULT 0,"
                                       " Summary TEXT NOT NULL DEFAULT '',"
                                       " Damaged_Files INTEGER NOT NULL DEFAULT 0,"
                                       " Bytes INTEGER NOT NULL DEFAULT 0)"),
                        QStringLiteral("CREATE INDEX IF NOT EXISTS T_VerifyLog_Task"
                                       " ON T_VerifyLog (Task_Id)")});
}

// Version 9: off-site copies through restic. The repository (empty: none) and each
// task's choice to send its backups there ("否" until the user turns it on); when the
// repository was last pruned and checked, and which slice of its data the next
// check reads. The password is never stored here.
Status addOffsite(QSqlDatabase& db)
{
    QStringList steps;
    const Result<bool> hasRepository =
        hasColumn(db, QStringLiteral("T_Application"), QStringLiteral("OffsiteRepository"));
    const Result<bool> hasTask =
        hasColumn(db, QStringLiteral("T_Task"), QStringLiteral("Task_Offsite"));
    if (!hasRepository.ok())
        return Status::failed(hasRepository.error);
    if (!hasTask.ok())
        return Status::failed(hasTask.error);
    if (!hasRepository.value)
        steps << QStringLiteral("ALTER TABLE T_Application ADD COLUMN OffsiteRepository TEXT"
                                " NOT NULL DEFAULT ''");
    if (!hasTask.value)
        steps << QStringLiteral("ALTER TABLE T_Task ADD COLUMN Task_Offsite TEXT"
                                " NOT NULL DEFAULT '否'");
    steps << QStringLiteral("CREATE TABLE IF NOT EXISTS T_OffsiteState ("
                            " Repository TEXT PRIMARY KEY,"
                            " Pruned_Time TEXT NOT NULL DEFAULT '',"
                            " Checked_Time TEXT NOT NULL DEFAULT '',"
                            " Next_Slice INTEGER NOT NULL DEFAULT 1)");
    return execAll(db, steps);
}

// Step i brings version i to version i + 1.
const std::vector<std::function<Status(QSqlDatabase&)>>& migrations()
{
    static const std::vector<std::function<Status(QSqlDatabase&)>> steps{
        createSettingsTables, createRunLog,  addLinkCopies, addEnabledSince, addExitMarker,
        addExclude,           addRestoreLog, addVerifyLog,  addOffsite,
    };
    return steps;
}

} // namespace

int currentVersion()
{
    return static_cast<int>(migrations().size());
}

Status migrate(QSqlDatabase& db)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
        return Status::failed(engineErrorText(query.lastError()));
    const int version = query.value(0).toInt();
    query.finish();
    if (version > currentVersion())
        return Status::failed(
            QStringLiteral("数据库版本为 %1，本程序只支持到版本 %2，请使用更新版本的程序。")
                .arg(version)
                .arg(currentVersion()));

    for (int step = version; step < currentVersion(); ++step) {
        if (!db.transaction())
            return Status::failed(engineErrorText(db.lastError()));
        Status status = migrations()[static_cast<size_t>(step)](db);
        if (status.ok() && !query.exec(QStringLiteral("PRAGMA user_version = %1").arg(step + 1)))
            status = Status::failed(engineErrorText(query.lastError()));
        if (!status.ok()) {
            db.rollback();
            return status;
        }
        if (!db.commit())
            return Status::failed(engineErrorText(db.lastError()));
    }
    return {};
}

Status ensureApplicationRow(QSqlDatabase& db)
{
    QSqlQuery query(db);
    // Read first: a busy database must not stop the program for a row already there.
    if (!query.exec(QStringLiteral("SELECT 1 FROM T_Application LIMIT 1")))
        return Status::failed(engineErrorText(query.lastError()));
    if (query.next())
        return {};
    query.finish();
    return execAll(db, {QStringLiteral("INSERT INTO T_Application (PWD, AutoHide, LinkCopies)"
                                       " SELECT '', '否', '否'"
                                       " WHERE NOT EXISTS (SELECT 1 FROM T_Application)")});
}

} // namespace Schema
