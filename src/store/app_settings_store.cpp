#include "store/app_settings_store.h"

#include "store/database.h"
#include "store/flag_text.h"
#include "store/sql_error.h"

#include <QSqlQuery>
#include <QVariant>

namespace ModDB {

namespace {

DbResult<QVariant> readColumn(const QString& sql)
{
    const DbResult<QSqlDatabase> db = GetDB();
    if (!db.ok())
        return {{}, db.error};
    QSqlQuery query(db.value);
    if (!query.exec(sql))
        return {{}, engineErrorText(query.lastError())};
    // No row reads like an empty one.
    if (!query.next())
        return {};
    return {query.value(0), {}};
}

DbStatus writeColumn(const QString& sql, const QString& value)
{
    const DbResult<QSqlDatabase> db = GetDB();
    if (!db.ok())
        return {db.error};
    QSqlQuery query(db.value);
    if (!query.prepare(sql))
        return {engineErrorText(query.lastError())};
    // A null QString would be stored as NULL.
    query.bindValue(0, value.isNull() ? QStringLiteral("") : value);
    if (!query.exec())
        return {engineErrorText(query.lastError())};
    return {};
}

} // namespace

DbResult<QString> ReadPWD()
{
    // Null reads as "", the empty password.
    const DbResult<QVariant> pwd = readColumn(QStringLiteral("SELECT PWD FROM T_Application"));
    return {pwd.value.toString(), pwd.error};
}

DbResult<bool> ReadAutoHide()
{
    const DbResult<QVariant> hide =
        readColumn(QStringLiteral("SELECT AutoHide FROM T_Application"));
    return {FlagText::isYes(hide.value.toString()), hide.error};
}

DbStatus ChangePassword(const QString& storedPassword)
{
    return writeColumn(QStringLiteral("UPDATE T_Application SET PWD = ?"), storedPassword);
}

DbStatus ChangeAutoHide(bool hide)
{
    return writeColumn(QStringLiteral("UPDATE T_Application SET AutoHide = ?"),
                       hide ? FlagText::yes() : FlagText::no());
}

} // namespace ModDB
