/*
 * Owns the one named Qt SQL connection to the settings database. It settles which file is used
 * (explicit or default), opens it on the first GetDB() with the busy timeout, WAL journal mode,
 * migration and the application row, and closes it again. Path and timeout live in function-local
 * statics, so changing the path closes the connection and the next GetDB() opens the new file.
 */
#include "store/database.h"

#include "store/schema.h"
#include "store/sql_error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSqlQuery>
#include <QStandardPaths>

namespace ModDB {

namespace {

// Every caller reaches the same connection by this name through QSqlDatabase's registry.
const QString ConnectionName = QStringLiteral("varnik-settings");

// The file named on the command line; empty for the default.
QString& explicitPath()
{
    static QString path;
    return path;
}

int& busyTimeoutMs()
{
    // Another copy (a one-off --run) may be writing at the same moment.
    static int milliseconds = 5000;
    // Applied as the connect option when the connection opens; SetBusyTimeout changes it.
    return milliseconds;
}

QString openFailure(const QString& path, const QString& reason)
{
    return QStringLiteral("无法打开设置数据库“%1”：%2").arg(QDir::toNativeSeparators(path), reason);
}

Status prepareFolder(const QString& path)
{
    const QFileInfo file(path);
    const QDir folder = file.absoluteDir();
    // Our own per-user folder is made on first start; a folder the user named must exist.
    if (explicitPath().isEmpty() && !folder.exists() && !QDir().mkpath(folder.path()))
        return Status::failed(
            openFailure(path, QStringLiteral("无法创建文件夹“%1”").arg(folder.path())));
    // Reached with a missing folder only for an explicit path, since the default folder was just
    // created.
    if (!folder.exists())
        return Status::failed(
            openFailure(path, QStringLiteral("文件夹“%1”不存在").arg(folder.path())));
    // An existing path must be a regular file that the process can both read and write.
    if (file.exists() && !file.isFile())
        return Status::failed(openFailure(path, QStringLiteral("这不是一个文件")));
    if (file.exists() && (!file.isReadable() || !file.isWritable()))
        return Status::failed(openFailure(path, QStringLiteral("没有读写该文件的权限")));
    return {};
}

Status configure(QSqlDatabase& db)
{
    QSqlQuery query(db);
    // The first statement is where SQLite notices a file that is not a database.
    if (!query.exec(QStringLiteral("PRAGMA journal_mode = WAL")))
        return Status::failed(engineErrorText(query.lastError()));
    query.finish();
    if (const Status migrated = Schema::migrate(db); !migrated.ok())
        return migrated;
    return Schema::ensureApplicationRow(db);
}

} // namespace

void SetDatabasePath(const QString& path)
{
    // Setting the same path again keeps the open connection.
    if (path == explicitPath())
        return;
    CloseDB();
    explicitPath() = path;
}

QString DefaultDatabasePath()
{
    const QString portable = QCoreApplication::applicationDirPath() + QStringLiteral("/setting.db");
    if (QFileInfo(portable).isFile())
        return portable;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/varnik-backup/setting.db");
}

QString DatabasePath()
{
    return explicitPath().isEmpty() ? DefaultDatabasePath() : explicitPath();
}

Result<QSqlDatabase> GetDB()
{
    // Registered means it was opened and configured, because a failed open removes it again;
    // passing false avoids reopening it here.
    if (QSqlDatabase::contains(ConnectionName))
        return {QSqlDatabase::database(ConnectionName, false), {}};

    const QString path = DatabasePath();
    if (const Status folder = prepareFolder(path); !folder.ok())
        return Result<QSqlDatabase>::failed(folder.error);

    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), ConnectionName);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs()));
        if (!db.open())
            error = openFailure(path, engineErrorText(db.lastError()));
        else if (const Status configured = configure(db); !configured.ok())
            error = openFailure(path, configured.error);
        // On success the connection stays registered, and later calls take the early return above.
        if (error.isEmpty())
            return {db, {}};
        db.close();
    }
    QSqlDatabase::removeDatabase(ConnectionName);
    return {{}, error};
}

void CloseDB()
{
    if (!QSqlDatabase::contains(ConnectionName))
        return;
    {
        // Scoped for the same reason as in GetDB(): the handle must be gone before removeDatabase.
        QSqlDatabase db = QSqlDatabase::database(ConnectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(ConnectionName);
}

void SetBusyTimeout(int milliseconds)
{
    busyTimeoutMs() = milliseconds;
    if (!QSqlDatabase::contains(ConnectionName))
        return;
    QSqlQuery query(QSqlDatabase::database(ConnectionName, false));
    query.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(milliseconds));
}

int BusyTimeout()
{
    return busyTimeoutMs();
}

} // namespace ModDB
