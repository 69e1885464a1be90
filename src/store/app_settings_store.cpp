/*
 * Reads and writes single columns of T_Application over the shared connection from GetDB(). Reads
 * take the first row's value and turn it into text, or into a bool through FlagText for the flag
 * columns. Writes bind one value into an UPDATE and fail if it touched no row.
 */
#include "store/app_settings_store.h"

#include "store/database.h"
#include "store/flag_text.h"
#include "store/sql_error.h"

#include <QSqlQuery>
#include <QVariant>

namespace ModDB {

namespace {

// A failure to open the database or to run the query returns that error together with an empty
// value.
Result<QVariant> readColumn(const QString& sql)
{
    const Result<QSqlDatabase> db = GetDB();
    if (!db.ok())
        return {{}, db.error};
    QSqlQuery query(db.value);
    if (!query.exec(sql))
        return {{}, engineErrorText(query.lastError())};
    // No row reads like an empty one.
    if (!query.next())
        return {};
    // Only the first row is read; any further rows are ignored.
    return {query.value(0), {}};
}

Status writeColumn(const QString& sql, const QString& value)
{
    const Result<QSqlDatabase> db = GetDB();
    if (!db.ok())
        return {db.error};
    QSqlQuery query(db.value);
    // The value is bound rather than formatted into the SQL, so any text, quotes included, is
    // stored as given.
    if (!query.prepare(sql))
        return {engineErrorText(query.lastError())};
    // A null QString would be stored as NULL.
    query.bindValue(0, value.isNull() ? QStringLiteral("") : value);
    // A statement that runs but matches no row still gets caught just below.
    if (!query.exec())
        return {engineErrorText(query.lastError())};
    // The row went missing after the database was opened: nothing was stored.
    if (query.numRowsAffected() == 0)
        return {QStringLiteral("设置未能保存：设置数据库中缺少设置记录（T_Application）")};
    return {};
}

} // namespace

Result<QString> ReadPWD()
{
    // Null reads as "", the empty password.
    const Result<QVariant> pwd = readColumn(QStringLiteral("SELECT PWD FROM T_Application"));
    // The error travels along with the value; on failure the value is the text of an empty
    // QVariant.
    return {pwd.value.toString(), pwd.error};
}

Result<bool> ReadAutoHide()
{
    const Result<QVariant> hide = readColumn(QStringLiteral("SELECT AutoHide FROM T_Application"));
    // On error the flag is computed from an empty value, and the caller must look at the error.
    return {FlagText::isYes(hide.value.toString()), hide.error};
}

Result<bool> ReadLinkCopies()
{
    const Result<QVariant> link =
        readColumn(QStringLiteral("SELECT LinkCopies FROM T_Application"));
    return {FlagText::isYes(link.value.toString()), link.error};
}

Result<QString> ReadOffsiteRepository()
{
    const Result<QVariant> repository =
        readColumn(QStringLiteral("SELECT OffsiteRepository FROM T_Application"));
    return {repository.value.toString(), repository.error};
}

Status ChangeOffsiteRepository(const QString& repository)
{
    // There is no WHERE clause, so every row of T_Application is written.
    return writeColumn(QStringLiteral("UPDATE T_Application SET OffsiteRepository = ?"),
                       repository.isNull() ? QStringLiteral("") : repository);
}

Status ChangePassword(const QString& storedPassword)
{
    return writeColumn(QStringLiteral("UPDATE T_Application SET PWD = ?"), storedPassword);
}

Status ChangeAutoHide(bool hide)
{
    return writeColumn(QStringLiteral("UPDATE T_Application SET AutoHide = ?"),
                       hide ? FlagText::yes() : FlagText::no());
}

Status ChangeLinkCopies(bool link)
{
    return writeColumn(QStringLiteral("UPDATE T_Application SET LinkCopies = ?"),
                       link ? FlagText::yes() : FlagText::no());
}

} // namespace ModDB
