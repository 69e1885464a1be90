/*
 * Tests the settings store (ModDB) against a fresh temporary SQLite file per test: init builds a
 * TempDatabase and cleanup destroys it and restores the busy timeout. Each test calls ModDB's
 * public reads and writes, then inspects the stored text through rawText and rawExec on ModDB's
 * own connection, so both the returned values and the exact stored strings are checked. Many tests
 * change the file behind ModDB's back by dropping columns or tables, lowering user_version,
 * deleting the settings row or overwriting bytes. They then call CloseDB so that the next ModDB
 * call reopens the file and must upgrade, repair or report it. GetDB opens lazily, and the file
 * appears only on first use.
 */
#include "store/app_settings_store.h"
#include "store/database.h"
#include "store/offsite_state.h"
#include "store/schema.h"
#include "store/task_store.h"
#include "temp_database.h"

#include <QFile>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QTest>

#include <optional>

#include <unistd.h>

namespace {

// Every text field mixes apostrophes, double quotes, CJK characters, spaces and newlines, so a
// round trip shows values pass through the SQL unaltered. Task_Id is left at its default; callers
// set it from the id that InsertTask returns.
TaskRecord sampleTask()
{
    TaskRecord task;
    task.Task_Name = QStringLiteral("张三's \"文档\"");
    task.Task_TargetType = QStringLiteral("文件夹");
    task.Task_Target = QStringLiteral("/home/张三/It's my \"data\" folder");
    task.Task_CanRAR = true;
    task.Task_CanRun = false;
    task.Task_SavePath = QStringLiteral("/media/备份 盘/o'neil");
    task.Task_TimeType = QStringLiteral("时间点");
    task.Task_Time = QStringLiteral("08:30,12:00");
    task.Task_SaveDays = 7;
    task.Task_OverrideIntraDay = true;
    task.Task_Exclude = QStringLiteral("*.tmp\n# o'neil's \"cache\"\n/缓存/\n");
    return task;
}

// Runs the SQL on ModDB's connection, which GetDB opens if needed, and returns the first column of
// the first row as text. It returns "<no row>" when exec fails or yields nothing and "<null>" for
// SQL NULL, so a comparison with QString() shows the column holds an empty string, not NULL.
QString rawText(const QString& sql)
{
    QSqlQuery query(ModDB::GetDB().value);
    if (!query.exec(sql) || !query.next())
        return QStringLiteral("<no row>");
    return query.value(0).isNull() ? QStringLiteral("<null>") : query.value(0).toString();
}

// Runs the SQL on the same connection and reports only whether exec succeeded.
bool rawExec(const QString& sql)
{
    QSqlQuery query(ModDB::GetDB().value);
    return query.exec(sql);
}

} // namespace

class TestSettingsStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void olderFileGetsNoOffsite();
    void offsiteSettingsRoundTrip();

    void freshFileGetsSchemaAndApplicationRow();
    void taskRoundTripKeepsEveryColumn();
    void flagsAreWrittenAsYesOrEmpty();
    void tasksComeBackInTheOrderAdded();
    void updateAndDelete();
    void idsAreNeverReused();
    void readingAMissingTaskIsAnError();
    void autoHide_data();
    void autoHide();
    void linkCopies_data();
    void linkCopies();
    void olderFileGetsLinkCopiesOff_data();
    void olderFileGetsLinkCopiesOff();
    void olderFileGetsNoExclusions_data();
    void olderFileGetsNoExclusions();
    void nullPasswordReadsEmpty();
    void missingApplicationRowIsPutBack();
    void passwordWithQuotesSavesAsTyped();
    void brokenStatementGivesTheEngineMessage();
    void corruptFileIsReportedWithItsPath();
    void missingFolderIsReportedWithItsPath();
    void newerSchemaIsRefused();
    void reopeningKeepsTheData();
    void defaultLocation();
    void busyTimeout_data();
    void busyTimeout();
    void lockHeldLongerIsReportedAsLocked();

private:
    // Optional so that init can build a new temporary database for each test and cleanup can
    // destroy it.
    std::optional<TempDatabase> m_db;
    QString m_dbPath;
    // Captured at construction, before any test changes it, so cleanup can put it back after tests
    // that call SetBusyTimeout.
    int m_defaultBusyTimeout = ModDB::BusyTimeout();
};

void TestSettingsStore::init()
{
    // A new file for every test, so no test sees rows or schema changes left by another.
    m_db.emplace();
    QVERIFY(m_db->isValid());
    m_dbPath = m_db->path();
}

void TestSettingsStore::cleanup()
{
    // The database goes first and the process-wide timeout is restored after, so the next test
    // starts from the default.
    m_db.reset();
    ModDB::SetBusyTimeout(m_defaultBusyTimeout);
}

void TestSettingsStore::freshFileGetsSchemaAndApplicationRow()
{
    // The file must not exist until the first GetDB, which both creates it and lays down the
    // schema.
    QVERIFY(!QFile::exists(m_dbPath));
    const auto db = ModDB::GetDB();
    QVERIFY2(db.ok(), qPrintable(db.error));
    QVERIFY(QFile::exists(m_dbPath));
    QCOMPARE(rawText(QStringLiteral("SELECT count(*) FROM T_Application")), QStringLiteral("1"));
    // Empty text, not "<null>": a fresh file stores no password as an empty string.
    QCOMPARE(rawText(QStringLiteral("SELECT PWD FROM T_Application")), QString());
    QCOMPARE(rawText(QStringLiteral("SELECT AutoHide FROM T_Application")), QStringLiteral("否"));
    // The journal mode of the created file is checked here; it is WAL.
    QCOMPARE(rawText(QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
    QVERIFY(rawText(QStringLiteral("PRAGMA user_version")).toInt() >= 1);
    const auto tasks = ModDB::ReadAllTasks();
    QVERIFY(tasks.ok());
    QVERIFY(tasks.value.isEmpty());
}

void TestSettingsStore::missingApplicationRowIsPutBack()
{
    // Non-default values are stored first, so the reads after reopening show recreated defaults
    // rather than old data.
    QVERIFY(ModDB::ChangePassword(QStringLiteral("$argon2id$stored")).ok());
    QVERIFY(ModDB::ChangeLinkCopies(true).ok());
    QSqlQuery remove(ModDB::GetDB().value);
    QVERIFY(remove.exec(QStringLiteral("DELETE FROM T_Application")));

    // Gone while the program runs: a write must not say it saved.
    for (const Status& written : {ModDB::ChangePassword(QStringLiteral("x")),
                                  ModDB::ChangeAutoHide(true), ModDB::ChangeLinkCopies(false)})
        QCOMPARE(written.error,
                 QStringLiteral("设置未能保存：设置数据库中缺少设置记录（T_Application）"));

    // Opened again: the row is back with the defaults, no password, and writes stick.
    ModDB::CloseDB();
    // Reopening puts a single settings row back with defaults.
    QVERIFY(ModDB::GetDB().ok());
    QCOMPARE(rawText(QStringLiteral("SELECT count(*) FROM T_Application")), QStringLiteral("1"));
    QCOMPARE(ModDB::ReadPWD().value, QString());
    QCOMPARE(ModDB::ReadAutoHide().value, false);
    QCOMPARE(ModDB::ReadLinkCopies().value, false);
    QVERIFY(ModDB::ChangeAutoHide(true).ok());
    ModDB::CloseDB();
    // CloseDB came first, so this value is read back from the file, not from the connection just
    // used.
    QCOMPARE(ModDB::ReadAutoHide().value, true);
}

void TestSettingsStore::taskRoundTripKeepsEveryColumn()
{
    TaskRecord task = sampleTask();
    const auto id = ModDB::InsertTask(task);
    QVERIFY2(id.ok(), qPrintable(id.error));
    QVERIFY(id.value > 0);
    task.Task_Id = id.value;

    const auto read = ModDB::ReadTask(id.value);
    QVERIFY2(read.ok(), qPrintable(read.error));
    // Compares the whole record, so any column lost or altered on the way through the database
    // fails here.
    QCOMPARE(read.value, task);
    // The raw column shows the quotes were stored as typed, with no escaping left in the data.
    QCOMPARE(rawText(QStringLiteral("SELECT Task_Name FROM T_Task")),
             QStringLiteral("张三's \"文档\""));
}

void TestSettingsStore::flagsAreWrittenAsYesOrEmpty()
{
    TaskRecord task = sampleTask();
    // The opposite of sampleTask's flags, so the false values are written too.
    task.Task_CanRAR = false;
    task.Task_CanRun = true;
    task.Task_OverrideIntraDay = false;
    QVERIFY(ModDB::InsertTask(task).ok());
    // A false flag is stored as an empty string (not NULL, which rawText would show as "<null>"),
    // and a true one as "是".
    QCOMPARE(rawText(QStringLiteral("SELECT Task_CanRAR FROM T_Task")), QString());
    QCOMPARE(rawText(QStringLiteral("SELECT Task_CanRun FROM T_Task")), QStringLiteral("是"));
    QCOMPARE(rawText(QStringLiteral("SELECT Task_OverrideIntraDay FROM T_Task")), QString());

    // Anything but "是" reads as no, whoever wrote it.
    QVERIFY(rawExec(QStringLiteral("UPDATE T_Task SET Task_CanRun = '否', Task_CanRAR = 'yes'")));
    const auto tasks = ModDB::ReadAllTasks();
    QVERIFY(tasks.ok());
    QCOMPARE(tasks.value.size(), 1);
    QVERIFY(!tasks.value.first().Task_CanRun);
    QVERIFY(!tasks.value.first().Task_CanRAR);
}

void TestSettingsStore::tasksComeBackInTheOrderAdded()
{
    // Not in sorted order ("a b" would sort first), so a match proves insertion order, not name
    // order.
    QStringList names{QStringLiteral("乙"), QStringLiteral("甲"), QStringLiteral("a b")};
    for (const QString& name : names) {
        TaskRecord task = sampleTask();
        task.Task_Name = name;
        QVERIFY(ModDB::InsertTask(task).ok());
    }
    const auto tasks = ModDB::ReadAllTasks();
    QVERIFY(tasks.ok());
    QStringList read;
    for (const TaskRecord& task : tasks.value)
        read << task.Task_Name;
    QCOMPARE(read, names);
}

void TestSettingsStore::updateAndDelete()
{
    // Ids are taken without checking ok(); a failed insert shows up in the comparisons below.
    const int first = ModDB::InsertTask(sampleTask()).value;
    const int second = ModDB::InsertTask(sampleTask()).value;

    TaskRecord changed = sampleTask();
    changed.Task_Id = second;
    changed.Task_Name = QStringLiteral("改名 'x'");
    changed.Task_TimeType = QStringLiteral("时间间隔");
    changed.Task_Time = QStringLiteral("7200");
    // Zero days and a false flag are included to prove the update writes those values and does not
    // skip them.
    changed.Task_SaveDays = 0;
    changed.Task_CanRAR = false;
    QVERIFY(ModDB::UpdateTask(changed).ok());
    QCOMPARE(ModDB::ReadTask(second).value, changed);
    // Only the row with the matching id changes; the first task keeps sampleTask's name.
    QCOMPARE(ModDB::ReadTask(first).value.Task_Name, sampleTask().Task_Name);

    QVERIFY(ModDB::DeleteTask(first).ok());
    QVERIFY(ModDB::DeleteTask(second).ok());
    QVERIFY(ModDB::ReadAllTasks().value.isEmpty());
}

void TestSettingsStore::idsAreNeverReused()
{
    const int first = ModDB::InsertTask(sampleTask()).value;
    const int second = ModDB::InsertTask(sampleTask()).value;
    // The highest id is deleted before inserting again: for example, with ids 1 and 2, deleting 2
    // and inserting must give 3, not 2 again.
    QVERIFY(ModDB::DeleteTask(second).ok());
    const int third = ModDB::InsertTask(sampleTask()).value;
    QVERIFY(first < second);
    QVERIFY(third > second);
}

void TestSettingsStore::readingAMissingTaskIsAnError()
{
    // No task was inserted, so id 42 is absent; the error must name the id.
    const auto read = ModDB::ReadTask(42);
    QVERIFY(!read.ok());
    QVERIFY(read.error.contains(QStringLiteral("42")));
}

void TestSettingsStore::autoHide_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("hide");
    // Each value is an SQL literal spliced straight into the UPDATE, so "NULL" stores a real NULL.
    // Only "是" reads as true.
    QTest::newRow("yes") << QStringLiteral("'是'") << true;
    QTest::newRow("no") << QStringLiteral("'否'") << false;
    QTest::newRow("empty") << QStringLiteral("''") << false;
    QTest::newRow("null") << QStringLiteral("NULL") << false;
    QTest::newRow("other") << QStringLiteral("'yes'") << false;
}

void TestSettingsStore::autoHide()
{
    QFETCH(QString, stored);
    QFETCH(bool, hide);
    // Opens the file first so the settings row exists for the UPDATE to change.
    QVERIFY(ModDB::GetDB().ok());
    QVERIFY(rawExec(QStringLiteral("UPDATE T_Application SET AutoHide = ") + stored));
    const auto read = ModDB::ReadAutoHide();
    QVERIFY(read.ok());
    QCOMPARE(read.value, hide);
}

void TestSettingsStore::linkCopies_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("link");
    QTest::newRow("yes") << QStringLiteral("'是'") << true;
    QTest::newRow("no") << QStringLiteral("'否'") << false;
    QTest::newRow("empty") << QStringLiteral("''") << false;
    QTest::newRow("other") << QStringLiteral("'yes'") << false;
}

void TestSettingsStore::linkCopies()
{
    QFETCH(QString, stored);
    QFETCH(bool, link);
    // A fresh file stores LinkCopies as "否".
    QCOMPARE(rawText(QStringLiteral("SELECT LinkCopies FROM T_Application")), QStringLiteral("否"));
    QVERIFY(rawExec(QStringLiteral("UPDATE T_Application SET LinkCopies = ") + stored));
    const auto read = ModDB::ReadLinkCopies();
    QVERIFY(read.ok());
    QCOMPARE(read.value, link);

    // Written back as "是" or "否", never touching the other setting.
    QVERIFY(ModDB::ChangeAutoHide(true).ok());
    // Writes the opposite of what was just read, so the stored text must flip between "是" and "否".
    QVERIFY(ModDB::ChangeLinkCopies(!link).ok());
    QCOMPARE(rawText(QStringLiteral("SELECT LinkCopies FROM T_Application")),
             link ? QStringLiteral("否") : QStringLiteral("是"));
    QCOMPARE(ModDB::ReadLinkCopies().value, !link);
    QCOMPARE(ModDB::ReadAutoHide().value, true);
}

void TestSettingsStore::olderFileGetsLinkCopiesOff_data()
{
    QTest::addColumn<bool>("hasColumn");
    QTest::addColumn<QString>("expected");
    // A file as the second version wrote it: no column yet.
    QTest::newRow("version 2 file") << false << "否";
    // A file whose version was set back keeps what it holds.
    QTest::newRow("column already there") << true << "是";
}

void TestSettingsStore::olderFileGetsLinkCopiesOff()
{
    QFETCH(bool, hasColumn);
    QFETCH(QString, expected);
    // A task and AutoHide are set before the downgrade to prove the upgrade keeps unrelated data.
    const int id = ModDB::InsertTask(sampleTask()).value;
    QVERIFY(ModDB::ChangeAutoHide(true).ok());
    QVERIFY(ModDB::ChangeLinkCopies(true).ok());
    // Dropping the column gives the table the shape it had at version 2.
    if (!hasColumn)
        QVERIFY(rawExec(QStringLiteral("ALTER TABLE T_Application DROP COLUMN LinkCopies")));
    // Lowering user_version makes the next open run every upgrade step after version 2.
    QVERIFY(rawExec(QStringLiteral("PRAGMA user_version = 2")));
    ModDB::CloseDB();

    // CloseDB came first, so this read reopens the file and upgrades it.
    const auto read = ModDB::ReadLinkCopies();
    QVERIFY2(read.ok(), qPrintable(read.error));
    // An added column starts as "否"; a column already present keeps its "是", so the upgrade does
    // not overwrite existing values.
    QCOMPARE(rawText(QStringLiteral("SELECT LinkCopies FROM T_Application")), expected);
    QCOMPARE(rawText(QStringLiteral("PRAGMA user_version")),
             QString::number(Schema::currentVersion()));
    QCOMPARE(ModDB::ReadAutoHide().value, true);
    QCOMPARE(ModDB::ReadTask(id).value.Task_Name, sampleTask().Task_Name);
}

void TestSettingsStore::olderFileGetsNoExclusions_data()
{
    QTest::addColumn<bool>("hasColumn");
    QTest::addColumn<QString>("expected");
    // Without the column, the upgraded task reads an empty exclusion list; with it, the stored
    // "*.tmp" stays.
    QTest::newRow("version 5 file") << false << "";
    QTest::newRow("column already there") << true << "*.tmp";
}

void TestSettingsStore::olderFileGetsNoExclusions()
{
    QFETCH(bool, hasColumn);
    QFETCH(QString, expected);
    TaskRecord task = sampleTask();
    task.Task_Exclude = QStringLiteral("*.tmp");
    task.Task_Id = ModDB::InsertTask(task).value;
    if (!hasColumn)
        QVERIFY(rawExec(QStringLiteral("ALTER TABLE T_Task DROP COLUMN Task_Exclude")));
    // Version 5 makes the reopen replay the later steps, including the one that adds Task_Exclude.
    QVERIFY(rawExec(QStringLiteral("PRAGMA user_version = 5")));
    ModDB::CloseDB();

    const auto read = ModDB::ReadTask(task.Task_Id);
    QVERIFY2(read.ok(), qPrintable(read.error));
    // Only the exclusion text may differ from what was inserted.
    task.Task_Exclude = expected;
    QCOMPARE(read.value, task);
    QCOMPARE(rawText(QStringLiteral("PRAGMA user_version")),
             QString::number(Schema::currentVersion()));
    // Tasks added later start without rules, whoever writes them.
    QVERIFY(rawExec(QStringLiteral("INSERT INTO T_Task (Task_Name) VALUES ('新')")));
    // Empty text, not "<null>": the column's default is an empty string even for inserts that
    // bypass ModDB.
    QCOMPARE(rawText(QStringLiteral("SELECT Task_Exclude FROM T_Task WHERE Task_Name = '新'")),
             QString());
}

void TestSettingsStore::olderFileGetsNoOffsite()
{
    TaskRecord task = sampleTask();
    task.Task_Id = ModDB::InsertTask(task).value;
    // These three drops and version 8 return the file to the shape it had before offsite settings.
    QVERIFY(rawExec(QStringLiteral("ALTER TABLE T_Task DROP COLUMN Task_Offsite")));
    QVERIFY(rawExec(QStringLiteral("ALTER TABLE T_Application DROP COLUMN OffsiteRepository")));
    QVERIFY(rawExec(QStringLiteral("DROP TABLE T_OffsiteState")));
    QVERIFY(rawExec(QStringLiteral("PRAGMA user_version = 8")));
    ModDB::CloseDB();

    const auto read = ModDB::ReadTask(task.Task_Id);
    QVERIFY2(read.ok(), qPrintable(read.error));
    // The upgraded task compares equal to one whose Task_Offsite keeps its default of false.
    QCOMPARE(read.value, task);
    QVERIFY(!read.value.Task_Offsite);
    QCOMPARE(rawText(QStringLiteral("SELECT Task_Offsite FROM T_Task")), QStringLiteral("否"));
    QCOMPARE(ModDB::ReadOffsiteRepository().value, QString());
    // With no saved state for a repository, the state reads back with nextSlice 1.
    QCOMPARE(ModDB::ReadOffsiteState(QStringLiteral("/repo")).value.nextSlice, 1);
}

void TestSettingsStore::offsiteSettingsRoundTrip()
{
    TaskRecord task = sampleTask();
    task.Task_Offsite = true;
    task.Task_Id = ModDB::InsertTask(task).value;
    QCOMPARE(rawText(QStringLiteral("SELECT Task_Offsite FROM T_Task")), QStringLiteral("是"));
    QCOMPARE(ModDB::ReadTask(task.Task_Id).value, task);
    task.Task_Offsite = false;
    QVERIFY(ModDB::UpdateTask(task).ok());
    QCOMPARE(rawText(QStringLiteral("SELECT Task_Offsite FROM T_Task")), QStringLiteral("否"));

    // The repository text is stored and read back exactly as given.
    QVERIFY(ModDB::ChangeOffsiteRepository(QStringLiteral("rest:http://127.0.0.1:8000/")).ok());
    QCOMPARE(ModDB::ReadOffsiteRepository().value, QStringLiteral("rest:http://127.0.0.1:8000/"));

    const OffsiteState state{QDateTime(QDate(2026, 12, 1), QTime(10, 0)),
                             QDateTime(QDate(2026, 12, 2), QTime(11, 30)), 4};
    QVERIFY(ModDB::WriteOffsiteState(QStringLiteral("/repo"), state).ok());
    const OffsiteState read = ModDB::ReadOffsiteState(QStringLiteral("/repo")).value;
    QCOMPARE(read.pruned, state.pruned);
    QCOMPARE(read.checked, state.checked);
    QCOMPARE(read.nextSlice, 4);
    // State is kept per repository path; a path never written reads back with an invalid pruned
    // time.
    QVERIFY(!ModDB::ReadOffsiteState(QStringLiteral("/other")).value.pruned.isValid());
}

void TestSettingsStore::nullPasswordReadsEmpty()
{
    QVERIFY(ModDB::GetDB().ok());
    // NULL here must read back as an empty password, not fail.
    QVERIFY(rawExec(QStringLiteral("UPDATE T_Application SET PWD = NULL")));
    const auto pwd = ModDB::ReadPWD();
    QVERIFY(pwd.ok());
    QCOMPARE(pwd.value, QString());
    QVERIFY(!pwd.value.isNull() || pwd.value.isEmpty());
}

void TestSettingsStore::passwordWithQuotesSavesAsTyped()
{
    // Apostrophes and double quotes in a password are saved as typed.
    const QString password = QStringLiteral("o'neil \"密码\"");
    QVERIFY(ModDB::ChangePassword(password).ok());
    QCOMPARE(ModDB::ReadPWD().value, password);

    QVERIFY(ModDB::ChangeAutoHide(true).ok());
    QCOMPARE(rawText(QStringLiteral("SELECT AutoHide FROM T_Application")), QStringLiteral("是"));
    QVERIFY(ModDB::ReadAutoHide().value);
    QVERIFY(ModDB::ChangeAutoHide(false).ok());
    QCOMPARE(rawText(QStringLiteral("SELECT AutoHide FROM T_Application")), QStringLiteral("否"));
    // Each write updates the one settings row and never adds another.
    QCOMPARE(rawText(QStringLiteral("SELECT count(*) FROM T_Application")), QStringLiteral("1"));
}

void TestSettingsStore::brokenStatementGivesTheEngineMessage()
{
    QVERIFY(ModDB::GetDB().ok());
    // With the table gone every task call fails; the insert error carries SQLite's own "no such
    // table" text.
    QVERIFY(rawExec(QStringLiteral("DROP TABLE T_Task")));
    const auto inserted = ModDB::InsertTask(sampleTask());
    QVERIFY(!inserted.ok());
    QVERIFY2(inserted.error.contains(QStringLiteral("no such table")), qPrintable(inserted.error));
    QVERIFY(!ModDB::UpdateTask(sampleTask()).ok());
    QVERIFY(!ModDB::DeleteTask(1).ok());
    QVERIFY(!ModDB::ReadAllTasks().ok());
}

void TestSettingsStore::corruptFileIsReportedWithItsPath()
{
    QFile file(m_dbPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // 8192 bytes of 'x' do not form a valid SQLite header, so opening the file fails.
    file.write(QByteArray(8192, 'x'));
    file.close();

    const auto db = ModDB::GetDB();
    QVERIFY(!db.ok());
    QVERIFY2(db.error.contains(m_dbPath), qPrintable(db.error));
    const auto tasks = ModDB::ReadAllTasks();
    QVERIFY(!tasks.ok());
    QVERIFY(!ModDB::ReadAutoHide().ok());
    // The file is left as it was for the user to inspect.
    QCOMPARE(QFileInfo(m_dbPath).size(), 8192);
}

void TestSettingsStore::missingFolderIsReportedWithItsPath()
{
    // A file inside a folder that does not exist; this explicit path must fail and name the path,
    // not have the folder made for it.
    const QString path = m_db->filePath(QStringLiteral("没有/setting.db"));
    ModDB::SetDatabasePath(path);
    const auto db = ModDB::GetDB();
    QVERIFY(!db.ok());
    QVERIFY2(db.error.contains(path), qPrintable(db.error));

    // Root ignores file permissions, so the unreadable-file case below would open and cannot be
    // checked.
    if (geteuid() == 0)
        return;
    ModDB::SetDatabasePath(m_dbPath);
    QVERIFY(ModDB::GetDB().ok());
    ModDB::CloseDB();
    // Owner write only, without read, so reopening must fail and name the path.
    QFile::setPermissions(m_dbPath, QFileDevice::WriteOwner);
    const auto unreadable = ModDB::GetDB();
    QVERIFY(!unreadable.ok());
    QVERIFY(unreadable.error.contains(m_dbPath));
}

void TestSettingsStore::newerSchemaIsRefused()
{
    QVERIFY(ModDB::GetDB().ok());
    // A version above the current one is refused when the file is reopened.
    QVERIFY(rawExec(QStringLiteral("PRAGMA user_version = 999")));
    ModDB::CloseDB();
    const auto db = ModDB::GetDB();
    QVERIFY(!db.ok());
    QVERIFY(db.error.contains(m_dbPath));
}

void TestSettingsStore::reopeningKeepsTheData()
{
    const int id = ModDB::InsertTask(sampleTask()).value;
    QVERIFY(ModDB::ChangePassword(QStringLiteral("x")).ok());
    ModDB::CloseDB();
    QCOMPARE(ModDB::ReadTask(id).value.Task_Name, sampleTask().Task_Name);
    QCOMPARE(ModDB::ReadPWD().value, QStringLiteral("x"));
    // Reopening does not add a second settings row.
    QCOMPARE(rawText(QStringLiteral("SELECT count(*) FROM T_Application")), QStringLiteral("1"));
}

void TestSettingsStore::defaultLocation()
{
    // An empty path makes ModDB fall back to its default location.
    ModDB::SetDatabasePath({});
    // XDG_DATA_HOME points into the temporary directory, so the per-user file lands under it.
    qputenv("XDG_DATA_HOME", m_db->filePath(QStringLiteral("data home")).toUtf8());
    const QString perUser = m_db->filePath(QStringLiteral("data home/varnik-backup/setting.db"));
    QCOMPARE(ModDB::DefaultDatabasePath(), perUser);
    QCOMPARE(ModDB::DatabasePath(), perUser);
    // The per-user folder is made on first use.
    QVERIFY2(ModDB::GetDB().ok(), qPrintable(ModDB::GetDB().error));
    QVERIFY(QFile::exists(perUser));
    ModDB::CloseDB();

    // A setting.db beside the program makes it portable.
    const QString portable = QCoreApplication::applicationDirPath() + QStringLiteral("/setting.db");
    // The program folder must have no setting.db yet, or the portable case would already be
    // active; the guard removes the copy even if a later check fails.
    QVERIFY(!QFile::exists(portable));
    QVERIFY(QFile::copy(perUser, portable));
    const auto removePortable = qScopeGuard([&portable] { QFile::remove(portable); });
    // When setting.db exists beside the program, it is preferred over the per-user file.
    QCOMPARE(ModDB::DefaultDatabasePath(), portable);
}

void TestSettingsStore::busyTimeout_data()
{
    // 0 means SetBusyTimeout is not called; the connection then uses 5000 ms.
    QTest::addColumn<int>("timeout"); // 0: left alone
    QTest::addColumn<bool>("afterOpening");
    QTest::addColumn<QString>("used");
    QTest::newRow("console default") << 0 << false << QStringLiteral("5000");
    QTest::newRow("set before first use") << 250 << false << QStringLiteral("250");
    QTest::newRow("set on the open connection") << 250 << true << QStringLiteral("250");
}

void TestSettingsStore::busyTimeout()
{
    QFETCH(int, timeout);
    QFETCH(bool, afterOpening);
    QFETCH(QString, used);

    // Opening first checks that a new timeout also reaches a connection that is already open.
    if (afterOpening)
        QVERIFY(ModDB::GetDB().ok());
    if (timeout > 0)
        ModDB::SetBusyTimeout(timeout);
    QCOMPARE(rawText(QStringLiteral("PRAGMA busy_timeout")), used);
    // A reopened connection keeps it.
    ModDB::CloseDB();
    // rawText's GetDB reopens after CloseDB, and the new connection must get the same timeout.
    QCOMPARE(rawText(QStringLiteral("PRAGMA busy_timeout")), used);
}

void TestSettingsStore::lockHeldLongerIsReportedAsLocked()
{
    // A short timeout makes the blocked writes below give up after 250 ms instead of 5000.
    ModDB::SetBusyTimeout(250);
    QVERIFY(ModDB::GetDB().ok());
    const QString holderName = QStringLiteral("lock holder");
    {
        // A second connection to the same file under its own name, separate from ModDB's
        // connection.
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), holderName);
        holder.setDatabaseName(m_dbPath);
        QVERIFY(holder.open());
        QSqlQuery hold(holder);
        // BEGIN IMMEDIATE takes the write lock, so ModDB's writes wait out the timeout and then
        // fail with "database is locked".
        QVERIFY(hold.exec(QStringLiteral("BEGIN IMMEDIATE")));

        const auto inserted = ModDB::InsertTask(sampleTask());
        QVERIFY(!inserted.ok());
        QVERIFY2(inserted.error.contains(QStringLiteral("database is locked")),
                 qPrintable(inserted.error));
        const Status changed = ModDB::ChangePassword(QStringLiteral("x"));
        QVERIFY(!changed.ok());
        QVERIFY2(changed.error.contains(QStringLiteral("database is locked")),
                 qPrintable(changed.error));
        // Reading is not held up by a writer.
        QVERIFY(ModDB::ReadAllTasks().ok());

        // Releases the write lock without changing the file.
        QVERIFY(hold.exec(QStringLiteral("ROLLBACK")));
    }
    // Called after the block ends, so holder and hold are already destroyed and Qt no longer sees
    // the connection in use.
    QSqlDatabase::removeDatabase(holderName);
    // With the lock gone, writes succeed again, and the failed ChangePassword left the password
    // empty.
    QVERIFY(ModDB::InsertTask(sampleTask()).ok());
    QCOMPARE(ModDB::ReadPWD().value, QString());
}

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settings_store.moc"
