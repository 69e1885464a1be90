#include "dialogs/pickers.h"
#include "store/database.h"
#include "store/task_store.h"
#include "temp_database.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

namespace {

TaskRecord task(const QString& name)
{
    TaskRecord record;
    record.Task_Name = name;
    record.Task_TargetType = QStringLiteral("文件夹");
    record.Task_Target = QStringLiteral("/home/用户/文档");
    record.Task_SavePath = QStringLiteral("/home/用户/备份");
    record.Task_TimeType = QStringLiteral("时间间隔");
    record.Task_Time = QStringLiteral("1800");
    return record;
}

// What the picker's own model made of the folder while it was shown.
struct Seen
{
    bool loaded = false;
    QString databaseType;
};

// Waits in the shown picker until its model has taken in the folder, whose every entry
// gets its type and icon then, asks for those of the database too, and cancels.
void inspectThenCancel(const QString& folder, const QString& database, Seen& seen)
{
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) {
        QTimer::singleShot(10, [=, &seen] { inspectThenCancel(folder, database, seen); });
        return;
    }
    auto* model = dialog->findChild<QFileSystemModel*>();
    if (model) {
        // Each batch the model takes in brings every entry, shown or not; the folder
        // picker shows the subfolder only.
        const QModelIndex parent = model->index(folder);
        seen.loaded = QTest::qWaitFor([&] { return model->rowCount(parent) > 0; });
        for (int row = 0; row < model->rowCount(parent); ++row) {
            model->fileIcon(model->index(row, 0, parent));
            model->data(model->index(row, 2, parent));
        }
        if (const QModelIndex entry = model->index(database); entry.isValid()) {
            model->fileIcon(entry);
            seen.databaseType = model->type(entry);
        }
    }
    dialog->reject();
}

// Another process's view: the number of tasks, or -1 when it could not read them.
int tasksSeenByAnotherProcess(const QString& sqlite3, const QString& database)
{
    QProcess process;
    process.start(sqlite3, {database, QStringLiteral("SELECT count(*) FROM T_Task;")});
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return -1;
    bool ok = false;
    const int count = process.readAllStandardOutput().trimmed().toInt(&ok);
    return ok ? count : -1;
}

} // namespace

class TestPickerLiveDatabase : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pickerLeavesTheLiveDatabaseAlone_data();
    void pickerLeavesTheLiveDatabaseAlone();
};

void TestPickerLiveDatabase::pickerLeavesTheLiveDatabaseAlone_data()
{
    QTest::addColumn<bool>("filePicker");
    QTest::newRow("file picker") << true;
    QTest::newRow("folder picker") << false;
}

// Closing any descriptor of a file drops the process's POSIX locks on it. SQLite's
// WAL depends on those: once they are gone, the next process to close the database
// takes the WAL away, and the program goes on writing where nobody else can read.
void TestPickerLiveDatabase::pickerLeavesTheLiveDatabaseAlone()
{
    QFETCH(bool, filePicker);

    const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (sqlite3.isEmpty())
        QSKIP("needs the sqlite3 program as the second process");

    TempDatabase temp;
    QVERIFY(temp.isValid());
    const QString database = temp.path();
    const QString folder = QFileInfo(database).absolutePath();
    QVERIFY(QDir(folder).mkdir(QStringLiteral("备份")));
    for (const QString& name : {QStringLiteral("甲"), QStringLiteral("乙")})
        QVERIFY(ModDB::InsertTask(task(name)).ok());
    QVERIFY(QFileInfo(database + QStringLiteral("-wal")).size() > 0);

    Seen seen;
    QTimer::singleShot(0, [&] { inspectThenCancel(folder, database, seen); });
    if (filePicker)
        QCOMPARE(BrowseForFile(nullptr, database, QStringLiteral("所有文件(*.*)"), QString()),
                 database);
    else
        QCOMPARE(BrowseForFolder(nullptr, folder, QString()), QString());
    QVERIFY(seen.loaded);
    if (filePicker)
        QVERIFY(!seen.databaseType.isEmpty());

    {
        QSqlDatabase second =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("second"));
        second.setDatabaseName(database);
        QVERIFY(second.open());
        QSqlQuery count(second);
        QVERIFY(count.exec(QStringLiteral("SELECT count(*) FROM T_Task")) && count.next());
        QCOMPARE(count.value(0).toInt(), 2);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("second"));
    QCOMPARE(tasksSeenByAnotherProcess(sqlite3, database), 2);

    QVERIFY(QFile::exists(database + QStringLiteral("-wal")));
    QVERIFY(ModDB::InsertTask(task(QStringLiteral("丙"))).ok());
    QCOMPARE(tasksSeenByAnotherProcess(sqlite3, database), 3);
}

QTEST_MAIN(TestPickerLiveDatabase)
#include "tst_picker_live_database.moc"
