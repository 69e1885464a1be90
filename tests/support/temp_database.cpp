/*
 * Points the store at a settings database in a temporary folder for the object's lifetime, and
 * reads back the newest row of the restore log.
 */
#include "temp_database.h"

#include "store/database.h"

#include <QSqlQuery>
#include <QVariant>

TempDatabase::TempDatabase()
{
    ModDB::SetDatabasePath(path());
}

TempDatabase::~TempDatabase()
{
    ModDB::SetDatabasePath({});
}

QString TempDatabase::path() const
{
    return m_dir.filePath(QStringLiteral("setting.db"));
}

QString LastRestoreLogged()
{
    const Result<QSqlDatabase> db = ModDB::GetDB();
    if (!db.ok())
        return db.error;
    QSqlQuery query(QStringLiteral("SELECT Success, Reason FROM T_RestoreLog"
                                   " ORDER BY Restore_Id DESC LIMIT 1"),
                    db.value);
    // With no row the result is an empty string; a failed connection returns the store's error
    // text instead.
    return query.next() ? query.value(0).toString() + u'|' + query.value(1).toString() : QString();
}
