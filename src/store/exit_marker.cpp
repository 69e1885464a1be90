/*
 * Records in T_ExitDue and T_ExitMade whether the running session still owes its exit backups and
 * which of them are already made, so the next start can tell that an exit was missed. The expected
 * order is OweExitBackups when a session starts, then MarkExitBackupMade once per backup made,
 * then ClearExitBackupsOwed. ReadExitBackupsOwed reports both tables together. Every call opens
 * the connection through GetDB and passes on the engine's own error text.
 */
#include "store/exit_marker.h"

#include "store/database.h"
#include "store/sql_error.h"

#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace ModDB {

namespace {

// The statements as one transaction: a marker half written would run exit
// backups twice or not at all.
Status execTogether(const QStringList& statements)
{
    Result<QSqlDatabase> db = GetDB();
    if (!db.ok())
        return {db.error};
    // If the transaction cannot begin, no statement has run yet.
    if (!db.value.transaction())
        return {engineErrorText(db.value.lastError())};
    QSqlQuery query(db.value);
    for (const QString& statement : statements) {
        if (!query.exec(statement)) {
            const Status failed{engineErrorText(query.lastError())};
            // The failed statement is finished before the rollback, so the connection holds no
            // active query when it rolls back.
            query.finish();
            db.value.rollback();
            return failed;
        }
    }
    if (!db.value.commit()) {
        const Status failed{engineErrorText(db.value.lastError())};
        // A failed commit leaves the transaction open, so it is rolled back here.
        db.value.rollback();
        return failed;
    }
    return {};
}

} // namespace

Result<ExitBackupsOwed> ReadExitBackupsOwed()
{
    const Result<QSqlDatabase> db = GetDB();
    if (!db.ok())
        return Result<ExitBackupsOwed>::failed(db.error);
    ExitBackupsOwed owed;
    QSqlQuery query(db.value);
    if (!query.exec(QStringLiteral("SELECT 1 FROM T_ExitDue LIMIT 1")))
        return Result<ExitBackupsOwed>::failed(engineErrorText(query.lastError()));
    // True when T_ExitDue has any row; its CHECK (Id = 1) allows at most one.
    owed.owed = query.next();
    if (!query.exec(QStringLiteral("SELECT Task_Id FROM T_ExitMade")))
        return Result<ExitBackupsOwed>::failed(engineErrorText(query.lastError()));
    while (query.next())
        owed.made.insert(query.value(0).toInt());
    return {owed, {}};
}

Status OweExitBackups()
{
    // Made tasks left over from a cut-short session are dropped before the new marker is set. For
    // example, a leftover made set {3, 5} becomes empty. OR IGNORE keeps a marker that is already
    // there as its single row.
    return execTogether({QStringLiteral("DELETE FROM T_ExitMade"),
                         QStringLiteral("INSERT OR IGNORE INTO T_ExitDue (Id) VALUES (1)")});
}

Status MarkExitBackupMade(int taskId)
{
    const Result<QSqlDatabase> db = GetDB();
    if (!db.ok())
        return {db.error};
    QSqlQuery query(db.value);
    // Task_Id is the primary key, so marking the same task twice succeeds and still leaves one
    // row.
    if (!query.prepare(QStringLiteral("INSERT OR IGNORE INTO T_ExitMade (Task_Id) VALUES (?)")))
        return {engineErrorText(query.lastError())};
    query.addBindValue(taskId);
    if (!query.exec())
        return {engineErrorText(query.lastError())};
    return {};
}

Status ClearExitBackupsOwed()
{
    return execTogether(
        {QStringLiteral("DELETE FROM T_ExitDue"), QStringLiteral("DELETE FROM T_ExitMade")});
}

} // namespace ModDB
