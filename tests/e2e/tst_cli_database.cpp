#include "cli_sandbox.h"
#include "platform/archiver.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <csignal>

namespace {

const QString Done = QStringLiteral("备份完成：");

struct DatabaseCheck
{
    QString integrity;
    QStringList taskNames;
    int logRows = -1;
};

// A database file as SQLite sees it, through a connection of the test's own.
DatabaseCheck checkDatabase(const QString& path)
{
    DatabaseCheck check;
    const QString name = QStringLiteral("check-") + path;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("PRAGMA integrity_check")) && query.next())
                check.integrity = query.value(0).toString();
            query.exec(QStringLiteral("SELECT Task_Name FROM T_Task"));
            while (query.next())
                check.taskNames.append(query.value(0).toString());
            if (query.exec(QStringLiteral("SELECT COUNT(*) FROM T_Log")) && query.next())
                check.logRows = query.value(0).toInt();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return check;
}

// The result lines of the program's log for a task.
QStringList resultLines(const QString& log, const QString& taskName)
{
    QStringList lines;
    for (const QString& line : log.split(u'\n')) {
        if (line.startsWith(u'[') && line.contains(taskName))
            lines.append(line);
    }
    return lines;
}

} // namespace

// A task that backs up the folder holding the settings database, as one of the home
// folder does.
class TestCliDatabase : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void backupOfTheDatabaseFolder_data();
    void backupOfTheDatabaseFolder();
};

void TestCliDatabase::backupOfTheDatabaseFolder_data()
{
    QTest::addColumn<bool>("zip");
    QTest::newRow("copy") << false;
    QTest::newRow("zip") << true;
}

void TestCliDatabase::backupOfTheDatabaseFolder()
{
    QFETCH(bool, zip);

    Sandbox box;
    const QString folder = QDir(box.path(QStringLiteral("."))).canonicalPath();
    TaskRow task(folder);
    task.zip = zip;
    task.enabled = true;
    task.time = QStringLiteral("2");
    const int id = box.insertTask(task);
    QVERIFY(id > 0);

    Running app(box.start({QStringLiteral("--headless")}));
    QTRY_VERIFY_WITH_TIMEOUT(app.err().contains(Done + task.name), AppearTimeoutMs);
    // Another process opens and closes the database beside the running one: had the
    // backup dropped the running one's locks, this would take the log away from it.
    const Outcome list = box.run({QStringLiteral("--list")});
    QVERIFY2(list.exited(0) && list.out.contains(task.name), qPrintable(list.describe()));
    QVERIFY(QFileInfo::exists(box.db() + QStringLiteral("-wal")));
    QVERIFY(QFileInfo::exists(box.db() + QStringLiteral("-shm")));
    // What the running program writes from now on must reach the file too.
    const int before = int(resultLines(app.err(), task.name).size());
    QTRY_VERIFY_WITH_TIMEOUT(resultLines(app.err(), task.name).size() >= before + 2,
                             AppearTimeoutMs);
    QVERIFY(app.signal(SIGTERM));
    const Outcome ended = app.finish();
    QVERIFY2(ended.exited(0), qPrintable(ended.describe()));
    const QStringList runs = resultLines(ended.err, task.name);
    QCOMPARE(runs.filter(Done + task.name).size(), runs.size());
    const DatabaseCheck live = checkDatabase(box.db());
    QCOMPARE(live.integrity, QStringLiteral("ok"));
    QCOMPARE(live.logRows, runs.size());

    // The newest backup holds the database, and nothing of its log beside it.
    const QStringList backups = backupsIn(box.taskFolder());
    QVERIFY(!backups.isEmpty());
    const QString backup = box.taskFolder() + u'/' + backups.last();
    const QString restored = box.path(QStringLiteral("恢复"));
    const Outcome restore =
        box.run({QStringLiteral("--restore"), QString::number(id), QStringLiteral("--from"), backup,
                 QStringLiteral("--to"), restored});
    QVERIFY2(restore.exited(0), qPrintable(restore.describe()));
    const QString copy =
        restored + u'/' + QFileInfo(folder).fileName() + QStringLiteral("/setting.db");
    const QStringList beside = entryNames(QFileInfo(copy).path());
    QVERIFY2(beside.contains(QStringLiteral("setting.db")), qPrintable(beside.join(u'|')));
    QVERIFY2(beside.filter(QRegularExpression(QStringLiteral("^setting\\.db-"))).isEmpty(),
             qPrintable(beside.join(u'|')));
    const DatabaseCheck copied = checkDatabase(copy);
    QCOMPARE(copied.integrity, QStringLiteral("ok"));
    QCOMPARE(copied.taskNames, QStringList{task.name});

    // Restored where it came from, it would replace the database of the program that
    // restores it.
    const Outcome over = box.run(
        {QStringLiteral("--restore"), QString::number(id), QStringLiteral("--from"), backup});
    QVERIFY2(over.exited(1), qPrintable(over.describe()));
    QVERIFY2(over.err.contains(
                 QStringLiteral("不能覆盖正在使用的设置数据库“%1/setting.db”，请先退出本程序或"
                                "恢复到其他文件夹")
                     .arg(folder)),
             qPrintable(over.describe()));
    const DatabaseCheck after = checkDatabase(box.db());
    QCOMPARE(after.integrity, QStringLiteral("ok"));
    QCOMPARE(after.logRows, runs.size());
    QVERIFY2(!box.listLine(id).isEmpty(), "the task is still listed");
}

QTEST_GUILESS_MAIN(TestCliDatabase)
#include "tst_cli_database.moc"
