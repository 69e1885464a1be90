#include "store/database_snapshot.h"

#include "store/sql_error.h"

#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>

namespace ModDB {

Status SnapshotDatabase(const QString& database, const QString& target)
{
    // A name of its own: the connection lives only in this call, on this thread.
    const QString connection = QStringLiteral("varnik-snapshot-%1-%2")
                                   .arg(quintptr(QThread::currentThreadId()), 0, 16)
                                   .arg(QRandomGenerator::global()->generate64(), 0, 16);
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(database);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open()) {
            error = engineErrorText(db.lastError());
        } else {
            QSqlQuery query(db);
            // One read transaction: the copy holds what was committed when it began, the
            // part still in the write-ahead log included.
            query.prepare(QStringLiteral("VACUUM INTO ?"));
            query.addBindValue(target);
            if (!query.exec())
                error = engineErrorText(query.lastError());
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return error.isEmpty() ? Status{} : Status::failed(error);
}

LiveDatabase LiveDatabaseAt(const QString& database)
{
    if (database.isEmpty())
        return {};
    return LiveDatabase(
        database, [database](const QString& target) { return SnapshotDatabase(database, target); });
}

} // namespace ModDB
