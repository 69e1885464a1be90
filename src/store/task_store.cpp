/*
 * Reads and writes rows of T_Task through statements prepared on the connection GetDB() gives,
 * turning each row into a TaskRecord and back. Reads share one column list and recordFrom, which
 * turns text flags into bools with FlagText::isYes and reads Task_SaveDays strictly. Writes run
 * checkWritable first, then bindColumns fills the placeholders that inserts and updates share.
 * Task_EnabledSince is set only inside the SQL, from the local clock, when a task is created
 * enabled or switched on, and TasksEnabledSince parses it back into dates. Every failure comes
 * back as text in the Result or Status in place of a value.
 */
#include "store/task_store.h"

#include "store/database.h"
#include "store/flag_text.h"
#include "store/sql_error.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <cmath>
#include <limits>

namespace ModDB {

namespace {

// The columns every read names, which recordFrom looks up by name; each caller appends its own
// WHERE or ORDER BY clause.
const QString SelectColumns = QStringLiteral(
    "SELECT Task_Id, Task_Name, Task_TargetType, Task_Target, Task_CanRAR, Task_CanRun,"
    " Task_SavePath, Task_TimeType, Task_Time, Task_SaveDays, Task_OverrideIntraDay,"
    " Task_Exclude, Task_Offsite FROM T_Task");

// The moment a task is enabled, on the clock the run log uses.
const QString Now = QStringLiteral("strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime')");
// The format Task_EnabledSince is parsed with; it matches the strftime pattern in Now, so what SQL
// writes reads back here.
const QString TimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// Retention deletes backups by this value, so it is read strictly: whole days
// from 0 to INT_MAX, stored as an integer or as a whole real. Text ('30 days'),
// fractions, infinities, out-of-range numbers and NULL read as unknown.
std::optional<int> saveDaysFrom(const QVariant& value)
{
    // INT_MAX; a qlonglong or double above it would not fit the int result.
    constexpr int Longest = std::numeric_limits<int>::max();
    if (value.isNull())
        return std::nullopt;
    // Integer storage arrives as LongLong or Int. For example, 30 reads as 30, while -1 and
    // 3000000000 read as unknown.
    if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int) {
        const qlonglong days = value.toLongLong();
        if (days < 0 || days > Longest)
            return std::nullopt;
        return static_cast<int>(days);
    }
    // A real is kept only if it is a whole number: 30.0 reads as 30, while 30.5 and NaN read as
    // unknown. INT_MAX is exact as a double, so the bound test is exact too.
    if (value.typeId() == QMetaType::Double) {
        const double days = value.toDouble();
        if (!std::isfinite(days) || days < 0 || days > Longest || std::trunc(days) != days)
            return std::nullopt;
        return static_cast<int>(days);
    }
    // Any other type, text included, reads as unknown even when it holds digits.
    return std::nullopt;
}

// Builds a TaskRecord from the row the query stands on, so the caller must already have moved onto
// a row with next().
TaskRecord recordFrom(const QSqlQuery& query)
{
    // A Null text column reads as "".
    const auto text = [&query](const char* column) {
        return query.value(QString::fromLatin1(column)).toString();
    };
    TaskRecord task;
    // toInt gives 0 for a NULL or non-numeric id.
    task.Task_Id = query.value(QStringLiteral("Task_Id")).toInt();
    task.Task_Name = text("Task_Name");
    task.Task_TargetType = text("Task_TargetType");
    task.Task_Target = text("Task_Target");
    // Flags are stored as text; anything FlagText::isYes does not accept, NULL included, reads as
    // false.
    task.Task_CanRAR = FlagText::isYes(text("Task_CanRAR"));
    task.Task_CanRun = FlagText::isYes(text("Task_CanRun"));
    task.Task_SavePath = text("Task_SavePath");
    task.Task_TimeType = text("Task_TimeType");
    task.Task_Time = text("Task_Time");
    // An unknown value is nullopt, which checkWritable refuses, so such a task can't be saved back
    // until it is given a whole number.
    task.Task_SaveDays = saveDaysFrom(query.value(QStringLiteral("Task_SaveDays")));
    task.Task_OverrideIntraDay = FlagText::isYes(text("Task_OverrideIntraDay"));
    task.Task_Exclude = text("Task_Exclude");
    task.Task_Offsite = FlagText::isYes(text("Task_Offsite"));
    return task;
}

// A null QString would be bound as SQL NULL; the columns hold "" instead.
QString text(const QString& value)
{
    // QStringLiteral("") is empty but not null, so it binds as an empty string.
    return value.isNull() ? QStringLiteral("") : value;
}

// Only whole days are written, so every stored value reads back.
Status checkWritable(const TaskRecord& task)
{
    // Refuses both an unknown value and a negative one. saveDaysFrom never yields a negative, but
    // a record filled in by a caller can.
    if (!task.Task_SaveDays || *task.Task_SaveDays < 0)
        return Status::failed(QStringLiteral("保存周期必须是不小于 0 的整数天数。"));
    return {};
}

// Binds the placeholders InsertTask and UpdateTask share; the caller binds :id itself. Both
// callers run checkWritable first, so Task_SaveDays holds a value here.
void bindColumns(QSqlQuery& query, const TaskRecord& task)
{
    query.bindValue(QStringLiteral(":name"), text(task.Task_Name));
    query.bindValue(QStringLiteral(":targetType"), text(task.Task_TargetType));
    query.bindValue(QStringLiteral(":target"), text(task.Task_Target));
    // Flags are written with FlagText::taskFlag, except Task_Offsite below, which uses
    // FlagText::yes() or no(); recordFrom reads all of them back with isYes.
    query.bindValue(QStringLiteral(":canRar"), FlagText::taskFlag(task.Task_CanRAR));
    query.bindValue(QStringLiteral(":canRun"), FlagText::taskFlag(task.Task_CanRun));
    query.bindValue(QStringLiteral(":savePath"), text(task.Task_SavePath));
    query.bindValue(QStringLiteral(":timeType"), text(task.Task_TimeType));
    query.bindValue(QStringLiteral(":time"), text(task.Task_Time));
    query.bindValue(QStringLiteral(":saveDays"), task.Task_SaveDays.value_or(0));
    query.bindValue(QStringLiteral(":override"), FlagText::taskFlag(task.Task_OverrideIntraDay));
    // The same Task_CanRun flag again, under its own name, for the CASE that sets
    // Task_EnabledSince.
    query.bindValue(QStringLiteral(":enabling"), FlagText::taskFlag(task.Task_CanRun));
    query.bindValue(QStringLiteral(":exclude"), text(task.Task_Exclude));
    query.bindValue(QStringLiteral(":offsite"),
                    task.Task_Offsite ? FlagText::yes() : FlagText::no());
}

// Prepares a statement on the shared connection; the error is the engine's.
Result<QSqlQuery> prepare(const QString& sql)
{
    // Each call fetches the shared connection anew, and a failure there is passed on unchanged.
    const Result<QSqlDatabase> db = GetDB();
    if (!db.ok())
        return {QSqlQuery(), db.error};
    QSqlQuery query(db.value);
    // On failure an empty QSqlQuery goes with the error, so callers must test ok() before they use
    // value.
    if (!query.prepare(sql))
        return {QSqlQuery(), engineErrorText(query.lastError())};
    return {std::move(query), {}};
}

} // namespace

// Looks up one task by id; a missing row is an error naming the id, not an empty record.
Result<TaskRecord> ReadTask(int taskId)
{
    Result<QSqlQuery> query = prepare(SelectColumns + QStringLiteral(" WHERE Task_Id = :id"));
    if (!query.ok())
        return {{}, query.error};
    query.value.bindValue(QStringLiteral(":id"), taskId);
    if (!query.value.exec())
        return {{}, engineErrorText(query.value.lastError())};
    if (!query.value.next())
        return {{}, QStringLiteral("找不到编号为 %1 的备份任务。").arg(taskId)};
    return {recordFrom(query.value), {}};
}

Result<QList<TaskRecord>> ReadAllTasks()
{
    Result<QSqlQuery> query = prepare(SelectColumns + QStringLiteral(" ORDER BY Task_Id"));
    if (!query.ok())
        return {{}, query.error};
    // Rows are read once, front to back.
    query.value.setForwardOnly(true);
    if (!query.value.exec())
        return {{}, engineErrorText(query.value.lastError())};
    QList<TaskRecord> tasks;
    while (query.value.next())
        tasks.append(recordFrom(query.value));
    // An empty table gives an empty list with no error.
    return {tasks, {}};
}

// Refuses an unwritable Task_SaveDays before it touches the database. Task_EnabledSince gets the
// current local time when :enabling matches the literal in the CASE, and an empty string
// otherwise, which TasksEnabledSince leaves out.
Result<int> InsertTask(const TaskRecord& task)
{
    if (const Status writable = checkWritable(task); !writable.ok())
        return {0, writable.error};
    Result<QSqlQuery> query = prepare(
        QStringLiteral(
            "INSERT INTO T_Task (Task_Name, Task_TargetType, Task_Target, Task_CanRAR,"
            " Task_CanRun, Task_SavePath, Task_TimeType, Task_Time, Task_SaveDays,"
            " Task_OverrideIntraDay, Task_Exclude, Task_Offsite, Task_EnabledSince)"
            " VALUES (:name, :targetType, :target, :canRar, :canRun, :savePath, :timeType,"
            " :time, :saveDays, :override, :exclude, :offsite, CASE WHEN :enabling = '是' THEN ") +
        Now + QStringLiteral(" ELSE '' END)"));
    if (!query.ok())
        return {0, query.error};
    bindColumns(query.value, task);
    if (!query.value.exec())
        return {0, engineErrorText(query.value.lastError())};
    // The new row's id as the driver reports it; toInt gives 0 if it reports none.
    return {query.value.lastInsertId().toInt(), {}};
}

// Only the row of task.Task_Id changes; an id with no row updates nothing and still succeeds. In
// the CASE, Task_CanRun on the right of SET is the row's value before this update, so
// Task_EnabledSince moves only when a task goes from not running to running, and otherwise stays
// as it was.
Status UpdateTask(const TaskRecord& task)
{
    if (const Status writable = checkWritable(task); !writable.ok())
        return writable;
    Result<QSqlQuery> query = prepare(
        QStringLiteral(
            "UPDATE T_Task SET Task_Name = :name, Task_TargetType = :targetType,"
            " Task_Target = :target, Task_CanRAR = :canRar, Task_CanRun = :canRun,"
            " Task_SavePath = :savePath, Task_TimeType = :timeType, Task_Time = :time,"
            " Task_SaveDays = :saveDays, Task_OverrideIntraDay = :override,"
            " Task_Exclude = :exclude, Task_Offsite = :offsite,"
            " Task_EnabledSince = CASE WHEN :enabling = '是' AND Task_CanRun <> '是' THEN ") +
        Now + QStringLiteral(" ELSE Task_EnabledSince END WHERE Task_Id = :id"));
    if (!query.ok())
        return {query.error};
    bindColumns(query.value, task);
    // :id is not among bindColumns' placeholders, so it is bound here.
    query.value.bindValue(QStringLiteral(":id"), task.Task_Id);
    if (!query.value.exec())
        return {engineErrorText(query.value.lastError())};
    return {};
}

Result<QHash<int, QDateTime>> TasksEnabledSince()
{
    Result<QSqlQuery> query =
        prepare(QStringLiteral("SELECT Task_Id, Task_EnabledSince FROM T_Task"));
    if (!query.ok())
        return {{}, query.error};
    query.value.setForwardOnly(true);
    if (!query.value.exec())
        return {{}, engineErrorText(query.value.lastError())};
    QHash<int, QDateTime> since;
    while (query.value.next()) {
        // The text must match TimeFormat exactly. The empty string InsertTask writes for a
        // disabled task gives an invalid QDateTime, so that task is skipped.
        const QDateTime enabled =
            QDateTime::fromString(query.value.value(1).toString(), TimeFormat);
        if (enabled.isValid())
            since.insert(query.value.value(0).toInt(), enabled);
    }
    return {since, {}};
}

// Deleting an id that has no row affects nothing and succeeds.
Status DeleteTask(int taskId)
{
    Result<QSqlQuery> query = prepare(QStringLiteral("DELETE FROM T_Task WHERE Task_Id = :id"));
    if (!query.ok())
        return {query.error};
    query.value.bindValue(QStringLiteral(":id"), taskId);
    if (!query.value.exec())
        return {engineErrorText(query.value.lastError())};
    return {};
}

} // namespace ModDB
