/*
 * Keeps one T_OffsiteState row per repository and reads it back as an OffsiteState. Times are
 * stored as text in TimeFormat, and "" means never. Reading turns empty or unparsable text into an
 * invalid QDateTime, so never pruned or checked round-trips. Writing is an upsert keyed by
 * Repository.
 */
#include "store/offsite_state.h"

#include "store/database.h"
#include "store/sql_error.h"

#include <QSqlQuery>
#include <QVariant>

namespace ModDB {

namespace {

const QString TimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

QString time(const QDateTime& when)
{
    // An invalid time is stored as "", matching the column default, and reads back as invalid.
    return when.isValid() ? when.toString(TimeFormat) : QStringLiteral("");
}

} // namespace

Result<OffsiteState> ReadOffsiteState(const QString& repository)
{
    const Result<QSqlDatabase> db = GetDB();
    if (!db.ok())
        return {{}, db.error};
    QSqlQuery query(db.value);
    if (!query.prepare(QStringLiteral("SELECT Pruned_Time, Checked_Time, Next_Slice"
                                      " FROM T_OffsiteState WHERE Repository = ?")))
        return {{}, engineErrorText(query.lastError())};
    query.addBindValue(repository);
    if (!query.exec())
        return {{}, engineErrorText(query.lastError())};
    OffsiteState state;
    // No row for the repository leaves the default state: never pruned, never checked, slice 1.
    if (query.next()) {
        state.pruned = QDateTime::fromString(query.value(0).toString(), TimeFormat);
        state.checked = QDateTime::fromString(query.value(1).toString(), TimeFormat);
        const int slice = query.value(2).toInt();
        // A stored slice outside 1..10 starts the rotation over. For example, 0 or 11 reads as 1.
        state.nextSlice = slice >= 1 && slice <= 10 ? slice : 1;
    }
    return {state, {}};
}

Status WriteOffsiteState(const QString& repository, const OffsiteState& state)
{
    const Result<QSqlDatabase> db = GetDB();
    if (!db.ok())
        return {db.error};
    QSqlQuery query(db.value);
    // ON CONFLICT rewrites the existing row, so a repository never has two rows.
    if (!query.prepare(QStringLiteral(
            "INSERT INTO T_OffsiteState (Repository, Pruned_Time, Checked_Time, Next_Slice)"
            " VALUES (?, ?, ?, ?) ON CONFLICT (Repository) DO UPDATE SET"
            " Pruned_Time = excluded.Pruned_Time, Checked_Time = excluded.Checked_Time,"
            " Next_Slice = excluded.Next_Slice")))
        return {engineErrorText(query.lastError())};
    query.addBindValue(repository);
    query.addBindValue(time(state.pruned));
    query.addBindValue(time(state.checked));
    // The slice is written as given; only reading folds an out-of-range value back to 1.
    query.addBindValue(state.nextSlice);
    if (!query.exec())
        return {engineErrorText(query.lastError())};
    return {};
}

} // namespace ModDB
