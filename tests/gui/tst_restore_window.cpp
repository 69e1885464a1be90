/*
 * Drives the restore window through its named controls. Each test builds a task over a temporary
 * data folder and makes real backups of it on the test thread with a manual clock, sometimes
 * recording them in the run or verification log of a temporary database. It then loads the task
 * into frmRestore and checks what the fields, labels, pickers, progress dialog and messages show.
 * Confirmations and messages go to DialogAnswers, which answers with its confirm flag and records
 * the texts. Where a restore must stay pending, the worker is blocked by a job waiting on a
 * promise that a scope guard releases if a check fails early. Results are judged by comparing
 * snapshotTree maps of the data folder.
 */
#include "dialog_answers.h"
#include "dialogs/frm_restore.h"
#include "dialogs/pickers.h"
#include "dialogs/restore_progress.h"
#include "engine/backup_notes.h"
#include "engine/backup_service.h"
#include "engine/backup_task.h"
#include "engine/backup_worker.h"
#include "engine/operation_password.h"
#include "engine/task_texts.h"
#include "find_child.h"
#include "recording_runner.h"
#include "store/database.h"
#include "store/run_log.h"
#include "store/verify_log.h"
#include "temp_database.h"
#include "test_bytes.h"
#include "tree_snapshot.h"
#include "ui/message_box.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <optional>

#include <fcntl.h>
#include <future>
#include <sys/stat.h>

namespace {

// Caption and text of the success notice joined with '|', the form in which recorded messages are
// compared.
const QString Done = QStringLiteral("提示|数据恢复完成！");
const QString TaskName = QStringLiteral("文档");
// Verification records are written under this id so the window finds them for the task.
constexpr int TaskId = 7;

// As a clock that far ahead would have left it.
bool setModified(const QString& path, const QDateTime& time)
{
    // The first entry leaves the access time alone through UTIME_OMIT, and the second sets the
    // modification time in whole seconds. With AT_FDCWD and flag 0, a relative path is resolved
    // from the working directory and symlinks are followed. The function returns false when
    // utimensat fails.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time.toSecsSinceEpoch(), 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// The window as the user sees it, with its controls found by name.
struct Window
{
    explicit Window(BackupWorker& worker) : window(worker) {}

    // window is declared before finished, so the spy is built on an already constructed dialog;
    // swapping the two would connect to an object not yet built.
    frmRestore window;
    QSignalSpy finished{&window, &frmRestore::restoreFinished};

    template <typename T> T* get(const char* name) { return child<T>(&window, name); }
    QLineEdit* edit(const char* name) { return get<QLineEdit>(name); }
    QString text(const char* name) { return get<QLabel>(name)->text(); }
    QCheckBox* chkRar() { return get<QCheckBox>("chkRar"); }
    void click(const char* button) { get<QPushButton>(button)->click(); }
    // Null while the window has no restore progress child, which tests use to check that the
    // progress dialog has gone.
    RestoreProgress* progress() { return window.findChild<RestoreProgress*>(); }
};

} // namespace

class TestRestoreWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void loadFillsTheWindow_data();
    void loadFillsTheWindow();
    void captions();
    void pickers_data();
    void pickers();
    void restoreRunsOnTheWorkerAfterTheBackupBeforeIt_data();
    void restoreRunsOnTheWorkerAfterTheBackupBeforeIt();
    void partialNewestIsAskedAbout_data();
    void partialNewestIsAskedAbout();
    void noBackupYet();
    void lastCheckOfTheChosenBackup();
    void cancelledConfirmationRestoresNothing();
    void windowClosedBeforeItsRestoreRanDoesNotWait();
    void failureIsReportedAsAnError_data();
    void failureIsReportedAsAnError();
    void cancelCloses();
    void cancelStopsTheRestoreBetweenFiles_data();
    void cancelStopsTheRestoreBetweenFiles();

private:
    clsTask& task(const QString& targetType, const QString& target, bool zip);
    BackupResult backUp(const clsTask& task);

    // m_dir holds both the data folder and the save folder; cleanup drops it last.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The window reads the run log.
    std::optional<TempDatabase> m_db;
    // The tasks and backUp share this clock, so backup times follow the test rather than the wall
    // clock.
    std::unique_ptr<ManualClock> m_clock;
    RecordingRunner m_runner;
    std::unique_ptr<clsTask> m_task;
    // Most tests use this worker; the cancel test uses the worker of its own BackupService
    // instead.
    std::unique_ptr<BackupWorker> m_worker;
    QString m_data;
    QString m_save;
    std::optional<DialogAnswers> m_answers;
};

void TestRestoreWindow::init()
{
    // Everything is rebuilt per test, so each test starts from the same three files and an empty
    // database.
    m_dir = std::make_unique<QTemporaryDir>();
    m_db.emplace();
    // The clock starts at a fixed moment; the partial-backup question quotes this time for the
    // first backup.
    m_clock = std::make_unique<ManualClock>(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    m_worker = std::make_unique<BackupWorker>();
    m_data = m_dir->filePath(QStringLiteral("数据"));
    m_save = m_dir->filePath(QStringLiteral("备份"));
    m_answers.emplace();
    // Runs never make the save path.
    QVERIFY(QDir().mkpath(m_save));
    // Docs/a.txt and Docs/子目录/b.txt serve folder targets, and 报告.doc serves as a file target.
    QVERIFY(writeFile(m_data + QStringLiteral("/Docs/a.txt"), "a first version"));
    QVERIFY(writeFile(m_data + QStringLiteral("/Docs/子目录/b.txt"), "b"));
    QVERIFY(writeFile(m_data + QStringLiteral("/报告.doc"), "report"));
}

void TestRestoreWindow::cleanup()
{
    // Tear-down goes from users to what they use. The answers and picker handler go first, then
    // the worker, before the task, database and folder that its jobs read and write.
    m_answers.reset();
    setPickerHandler({});
    m_worker.reset();
    m_task.reset();
    m_db.reset();
    m_dir.reset();
}

clsTask& TestRestoreWindow::task(const QString& targetType, const QString& target, bool zip)
{
    // Each call replaces the previous task, so a reference from an earlier call must not be used
    // after the next one.
    m_task = std::make_unique<clsTask>(*m_clock, m_runner);
    m_task->setTask_Id(TaskId);
    m_task->setTask_Name(TaskName);
    m_task->setTask_TargetType(targetType);
    m_task->setTask_Target(target);
    m_task->setTask_CanRAR(zip);
    m_task->setTask_SavePath(m_save);
    m_task->setTask_SaveDays(7);
    return *m_task;
}

BackupResult TestRestoreWindow::backUp(const clsTask& task)
{
    // The job runs directly on the test thread, not through the worker, and with the manual clock,
    // so output names and times follow the test's clock.
    BackupJob job = task.snapshot();
    job.clock = m_clock.get();
    return job.execute();
}

void TestRestoreWindow::loadFillsTheWindow_data()
{
    QTest::addColumn<QString>("targetType");
    QTest::addColumn<QString>("target"); // below the data folder
    QTest::addColumn<bool>("zip");
    QTest::addColumn<bool>("clockAhead"); // when the older backup was made

    QTest::newRow("folder zip") << TaskText::folder() << "Docs" << true << false;
    QTest::newRow("folder copy") << TaskText::folder() << "Docs" << false << false;
    QTest::newRow("file copy") << TaskText::file() << "报告.doc" << false << false;
    QTest::newRow("folder zip, clock ahead once") << TaskText::folder() << "Docs" << true << true;
    QTest::newRow("file copy, clock ahead once") << TaskText::file() << "报告.doc" << false << true;
}

void TestRestoreWindow::loadFillsTheWindow()
{
    QFETCH(QString, targetType);
    QFETCH(QString, target);
    QFETCH(bool, zip);
    QFETCH(bool, clockAhead);

    // The older backup is made with the clock far ahead, and its output's modification time is
    // pushed there too. The clock then goes back, and the newest backup is made 60 seconds after
    // the start. The window must still offer the newest, so neither the file time nor the clock's
    // jump may decide which backup is latest.
    const clsTask& loaded = task(targetType, m_data + u'/' + target, zip);
    const QDateTime now = m_clock->now();
    const QDateTime ahead(QDate(2036, 12, 13), QTime(10, 0));
    if (clockAhead)
        m_clock->set(ahead);
    const BackupResult older = backUp(loaded);
    QVERIFY2(older.success, qPrintable(older.reason));
    if (clockAhead) {
        QVERIFY(setModified(older.outputPath, ahead));
        m_clock->set(now);
    }
    m_clock->advanceSeconds(60);
    const BackupResult newest = backUp(loaded);
    QVERIFY2(newest.success, qPrintable(newest.reason));
    // The two backups must land at different paths, or the check on txtBackup could not tell them
    // apart.
    QVERIFY(older.outputPath != newest.outputPath);
    // Both go to the run log in the order they were made.
    for (const BackupResult& made : {older, newest})
        QVERIFY(ModDB::AppendRunLog(ToRunLogRecord(made)).ok());

    Window restore(*m_worker);
    restore.window.myLoad(loaded);
    QCOMPARE(restore.window.windowTitle(), QStringLiteral("恢复"));
    QCOMPARE(restore.text("lblTaskName"), QStringLiteral("任务名称：文档"));
    QCOMPARE(restore.text("lblType"), QStringLiteral("类型：") + targetType);
    QCOMPARE(restore.chkRar()->isChecked(), zip);
    // The restore destination defaults to the folder holding the target, which is the data folder
    // in every row.
    QCOMPARE(restore.edit("txtSavePath")->text(), m_data);
    QCOMPARE(restore.edit("txtBackup")->text(), newest.outputPath);
}

void TestRestoreWindow::captions()
{
    Window restore(*m_worker);
    QCOMPARE(restore.get<QPushButton>("btnOK")->text(), QStringLiteral("确定"));
    QCOMPARE(restore.get<QPushButton>("btnCancel")->text(), QStringLiteral("取消"));
    QCOMPARE(restore.chkRar()->text(), QStringLiteral("备份文件被压缩"));
    QVERIFY(restore.get<QLabel>("lblTaskName")->font().bold());
    QCOMPARE(restore.text("Label2"), QStringLiteral("备份文件"));
    QCOMPARE(restore.text("Label1"), QStringLiteral("恢复到"));
}

void TestRestoreWindow::pickers_data()
{
    QTest::addColumn<QString>("targetType");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("zip");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("kind"); // "" for no picker
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text"); // the box afterwards

    // The file filter follows the backup kind: a zip gives '*.zip', a copied file its own
    // extension such as '*.doc', and a file without an extension '*.*'. Folder copies and the
    // restore destination use a folder picker with no filter or title.
    const QString file = TaskText::file();
    const QString folder = TaskText::folder();
    QTest::newRow("zip") << folder << "/data/Docs" << true << "btnBackup"
                         << "/b/new.zip"
                         << "file"
                         << "备份文件 (*.zip)"
                         << "打开文件"
                         << "/b/new.zip";
    QTest::newRow("zip of a file") << file << "/data/报告.doc" << true << "btnBackup"
                                   << "/b/new.zip"
                                   << "file"
                                   << "备份文件 (*.zip)"
                                   << "打开文件"
                                   << "/b/new.zip";
    QTest::newRow("file copy") << file << "/data/报告.doc" << false << "btnBackup"
                               << "/b/1.doc"
                               << "file"
                               << "备份文件 (*.doc)"
                               << "打开文件"
                               << "/b/1.doc";
    QTest::newRow("file without extension") << file << "/data/README" << false << "btnBackup"
                                            << "/b/1"
                                            << "file"
                                            << "备份文件 (*.*)"
                                            << "打开文件"
                                            << "/b/1";
    QTest::newRow("file cancelled") << file << "/data/报告.doc" << false << "btnBackup"
                                    << ""
                                    << "file"
                                    << "备份文件 (*.doc)"
                                    << "打开文件"
                                    << "/old/backup";
    QTest::newRow("folder copy") << folder << "/data/Docs" << false << "btnBackup"
                                 << "/b/copy"
                                 << "folder"
                                 << ""
                                 << ""
                                 << "/b/copy";
    QTest::newRow("folder cancelled") << folder << "/data/Docs" << false << "btnBackup"
                                      << ""
                                      << "folder"
                                      << ""
                                      << ""
                                      << "/old/backup";
    // A database target opens no picker and leaves the box as it was.
    QTest::newRow("database") << TaskText::sqlServer() << "/var/db" << false << "btnBackup"
                              << "/b/x"
                              << ""
                              << ""
                              << ""
                              << "/old/backup";
    QTest::newRow("restore folder") << folder << "/data/Docs" << true << "btnSavePath"
                                    << "/r"
                                    << "folder"
                                    << ""
                                    << ""
                                    << "/r";
    QTest::newRow("restore folder cancelled") << folder << "/data/Docs" << true << "btnSavePath"
                                              << ""
                                              << "folder"
                                              << ""
                                              << ""
                                              << "/old/backup";
}

void TestRestoreWindow::pickers()
{
    QFETCH(QString, targetType);
    QFETCH(QString, target);
    QFETCH(bool, zip);
    QFETCH(QString, button);
    QFETCH(QString, answer);
    QFETCH(QString, kind);
    QFETCH(QString, filter);
    QFETCH(QString, title);
    QFETCH(QString, text);

    QList<PickerRequest> requests;
    // This local handler replaces init's, so the row's answer is returned and only this window's
    // requests are counted.
    setPickerHandler([&](const PickerRequest& request) {
        requests << request;
        return answer;
    });
    Window restore(*m_worker);
    restore.window.myLoad(task(targetType, target, zip));
    QLineEdit* box =
        restore.edit(button == QStringLiteral("btnSavePath") ? "txtSavePath" : "txtBackup");
    // Prefilled so a cancelled picker can be seen to leave the text, and so the file picker starts
    // in its parent, "/old".
    box->setText(QStringLiteral("/old/backup"));
    restore.click(button.toLatin1().constData());

    QCOMPARE(requests.size(), kind.isEmpty() ? 0 : 1);
    QCOMPARE(box->text(), text);
    if (kind.isEmpty())
        return;
    QCOMPARE(requests.first().kind, kind);
    // A file request carries exactly one filter entry; folder requests carry none.
    QCOMPARE(requests.first().filterTexts, filter.isEmpty() ? QStringList() : QStringList{filter});
    QCOMPARE(requests.first().title, title);
    if (kind == QStringLiteral("file"))
        QCOMPARE(requests.first().initialFolder, QStringLiteral("/old"));
}

void TestRestoreWindow::restoreRunsOnTheWorkerAfterTheBackupBeforeIt_data()
{
    QTest::addColumn<QString>("targetType");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("zip");

    QTest::newRow("folder zip") << TaskText::folder() << "Docs" << true;
    QTest::newRow("folder copy") << TaskText::folder() << "Docs" << false;
    QTest::newRow("file copy") << TaskText::file() << "报告.doc" << false;
}

void TestRestoreWindow::restoreRunsOnTheWorkerAfterTheBackupBeforeIt()
{
    QFETCH(QString, targetType);
    QFETCH(QString, target);
    QFETCH(bool, zip);

    // The snapshot is taken before the backup so the restored target can be compared with it.
    const auto original = snapshotTree(m_data);
    const clsTask& loaded = task(targetType, m_data + u'/' + target, zip);
    const BackupResult backup = backUp(loaded);
    QVERIFY2(backup.success, qPrintable(backup.reason));
    // After the backup, both files change and the subfolder goes, so the restore has something to
    // undo.
    QVERIFY(writeFile(m_data + QStringLiteral("/Docs/a.txt"), "changed"));
    QVERIFY(QDir(m_data + QStringLiteral("/Docs/子目录")).removeRecursively());
    QVERIFY(writeFile(m_data + QStringLiteral("/报告.doc"), "changed"));
    const auto changed = snapshotTree(m_data);

    Window restore(*m_worker);
    restore.window.myLoad(loaded);
    restore.window.show();
    // A backup still running on the worker; opened before the window waits for its restore.
    std::promise<void> release;
    // The job posted first blocks the worker until release is set, so the restore queued behind it
    // cannot start. The guard sets the promise if a check fails early, so the worker is not left
    // blocked.
    std::shared_future<void> gate = release.get_future().share();
    m_worker->post([gate] { gate.wait(); });
    auto open = qScopeGuard([&release] { release.set_value(); });
    // OK asks once, then shows a modal progress dialog that says it is waiting for the current
    // backup.
    restore.click("btnOK");
    QCOMPARE(
        m_answers->questions,
        QStringList{QStringLiteral("恢复提示|您将要恢复本任务，恢复后将会替换现有数据。请确定？")});
    QVERIFY(restore.progress() && restore.progress()->isVisible());
    QVERIFY(restore.progress()->isModal());
    QCOMPARE(restore.progress()->findChild<QLabel*>(QStringLiteral("lblProgress"))->text(),
             QStringLiteral("正在等待当前的备份完成…"));
    // Neither Esc nor a second click gets past the waiting restore.
    QTest::keyClick(restore.progress(), Qt::Key_Escape);
    // Rejecting the window while the restore waits must not close it, and a second OK must not ask
    // again.
    restore.window.reject();
    restore.click("btnOK");
    QTest::qWait(50);
    QVERIFY(restore.progress()->isVisible());
    QVERIFY(restore.window.isVisible());
    QCOMPARE(m_answers->questions.size(), 1);
    // Nothing has been restored while the worker is held.
    QCOMPARE(snapshotTree(m_data), changed);

    // The guard is dismissed before the promise is set, because a promise can be satisfied only
    // once.
    open.dismiss();
    release.set_value();
    // Allows up to 20 seconds for the restore and its notice.
    QTRY_COMPARE_WITH_TIMEOUT(m_answers->messages, QStringList{Done}, 20000);
    QCOMPARE(restore.finished.size(), 1);
    // restoreFinished carries success as its first argument.
    QCOMPARE(restore.finished.first().first().toBool(), true);
    QTRY_VERIFY(!restore.progress());
    // The restored target is back; the window stays open.
    const auto restored = snapshotTree(m_data);
    // Keys are paths relative to the data folder. For the file row the two deeper keys are absent
    // from both snapshots, so value() gives the same default on each side.
    QCOMPARE(restored.value(target), original.value(target));
    QCOMPARE(restored.value(target + QStringLiteral("/a.txt")),
             original.value(target + QStringLiteral("/a.txt")));
    QCOMPARE(restored.value(target + QStringLiteral("/子目录/b.txt")),
             original.value(target + QStringLiteral("/子目录/b.txt")));
    QVERIFY(restore.window.isVisible());
}

void TestRestoreWindow::partialNewestIsAskedAbout_data()
{
    QTest::addColumn<bool>("useComplete");
    QTest::newRow("yes: the complete one") << true;
    QTest::newRow("no: the partial one") << false;
}

void TestRestoreWindow::partialNewestIsAskedAbout()
{
    QFETCH(bool, useComplete);

    const clsTask& loaded = task(TaskText::folder(), m_data + QStringLiteral("/Docs"), false);
    const BackupResult complete = backUp(loaded);
    QVERIFY2(complete.success, qPrintable(complete.reason));
    // Only the first backup is logged as complete.
    QVERIFY(ModDB::AppendRunLog(ToRunLogRecord(complete)).ok());
    QVERIFY(writeFile(m_data + QStringLiteral("/Docs/a.txt"), "a second version"));
    m_clock->advanceSeconds(60);
    const BackupResult later = backUp(loaded);
    QVERIFY2(later.success, qPrintable(later.reason));
    // The second backup is real but logged as partial, with two unreadable files named in its
    // reason; the question must report that count as 2.
    RunLogRecord partial = ToRunLogRecord(later);
    partial.partial = true;
    partial.reason =
        BackupNotes::reason({QStringLiteral("“x”：无法读取"), QStringLiteral("“y”：无法读取")}, {});
    QVERIFY(ModDB::AppendRunLog(partial).ok());
    // The live file now differs from both backups, so the restored content shows which backup was
    // used.
    QVERIFY(writeFile(m_data + QStringLiteral("/Docs/a.txt"), "changed"));

    QStringList said;
    // This handler sees the partial-backup question and the final notice, while the usual
    // confirmation is still counted by m_answers. Questions get useComplete as their answer, and
    // every other message gets true.
    MessageBox::setHandler([&](QWidget*, const MessageBox::Message& message) {
        said << message.caption + u'|' + message.text;
        return message.kind != MessageBox::Kind::Question || useComplete;
    });
    Window restore(*m_worker);
    restore.window.myLoad(loaded);
    restore.window.show();
    // The field shows what was made last; OK asks before it goes back.
    QCOMPARE(restore.edit("txtBackup")->text(), later.outputPath);
    restore.click("btnOK");
    // Waits for both texts: the question and the success notice.
    QTRY_COMPARE_WITH_TIMEOUT(said.size(), 2, 20000);
    QCOMPARE(said.first(), QStringLiteral("恢复提示|最新的备份不完整（缺少 2 个文件），"
                                          "是否改用 2024-03-05 14:07:09 的完整备份？"));
    QCOMPARE(said.last(), Done);
    QCOMPARE(m_answers->questions.size(), 1);
    const QString chosen = useComplete ? complete.outputPath : later.outputPath;
    // Choosing the complete backup also puts its path into the field.
    QCOMPARE(restore.edit("txtBackup")->text(), chosen);
    // With zip off the backup is a folder copy, so its a.txt can be read directly.
    QCOMPARE(readFile(m_data + QStringLiteral("/Docs/a.txt")),
             readFile(chosen + QStringLiteral("/a.txt")));
    QCOMPARE(readFile(chosen + QStringLiteral("/a.txt")),
             useComplete ? QByteArray("a first version") : QByteArray("a second version"));
}

void TestRestoreWindow::noBackupYet()
{
    Window restore(*m_worker);
    restore.window.myLoad(task(TaskText::folder(), m_data + QStringLiteral("/Docs"), false));
    restore.window.show();
    // No folder is put forward as if it were a backup.
    QCOMPARE(restore.edit("txtBackup")->text(), QString());
    // OK with an empty field reports an error that names the task.
    restore.click("btnOK");
    QTRY_COMPARE_WITH_TIMEOUT(m_answers->messages,
                              QStringList{QStringLiteral("错误|恢复失败：任务“文档”还没有备份")},
                              20000);
}

// The chosen backup's last check shows below the fields, damage in red; another path
// shows its own.
void TestRestoreWindow::lastCheckOfTheChosenBackup()
{
    // The whole data folder is the target, copied twice a minute apart.
    const clsTask& loaded = task(TaskText::folder(), m_data, false);
    const BackupResult older = backUp(loaded);
    m_clock->advanceSeconds(60);
    const BackupResult newest = backUp(loaded);
    QVERIFY(older.success && newest.success);
    // Only the newest backup gets a check, marked damaged with 2 files.
    VerifyLogRecord check;
    check.taskId = TaskId;
    check.backupPath = newest.outputPath;
    check.verified = QDateTime(QDate(2024, 3, 6), QTime(9, 30));
    check.verdict = VerifyLogRecord::Verdict::Damaged;
    check.damagedFiles = 2;
    check.text = QStringLiteral("校验失败：…");
    QVERIFY(ModDB::RecordVerification(check).ok());

    Window restore(*m_worker);
    restore.window.myLoad(loaded);
    QLabel* shown = restore.get<QLabel>("lblVerified");
    // The damaged newest is passed over for the intact one before it.
    QCOMPARE(restore.edit("txtBackup")->text(), older.outputPath);
    // The older backup has no record, so the label says it is unchecked and has no style.
    QCOMPARE(shown->text(), QStringLiteral("尚未校验"));
    QVERIFY(shown->styleSheet().isEmpty());

    // Editing the field updates the label at once to the newest backup's record. The label shows
    // its time, the damage count and red through the stylesheet, and the record's text becomes the
    // tooltip.
    restore.edit("txtBackup")->setText(newest.outputPath);
    QCOMPARE(shown->text(), QStringLiteral("上次校验：2024-03-06 09:30，备份已损坏（2 个文件）"));
    QVERIFY(shown->styleSheet().contains(QStringLiteral("192,0,0")));
    QCOMPARE(shown->toolTip(), check.text);
}

void TestRestoreWindow::cancelledConfirmationRestoresNothing()
{
    const clsTask& loaded = task(TaskText::folder(), m_data + QStringLiteral("/Docs"), true);
    QVERIFY(backUp(loaded).success);
    QVERIFY(writeFile(m_data + QStringLiteral("/Docs/a.txt"), "changed"));
    const auto changed = snapshotTree(m_data);
    // DialogAnswers answers the confirmation with no.
    m_answers->confirm = false;

    Window restore(*m_worker);
    restore.window.myLoad(loaded);
    restore.window.show();
    restore.click("btnOK");
    QCOMPARE(m_answers->questions.size(), 1);
    // Declining creates no progress dialog and leaves the worker idle; the wait gives any stray
    // notice time to arrive.
    QVERIFY(!restore.progress());
    QVERIFY(m_worker->isIdle());
    QTest::qWait(50);
    QVERIFY(m_answers->messages.isEmpty());
    QCOMPARE(snapshotTree(m_data), changed);
}

void TestRestoreWindow::windowClosedBeforeItsRestoreRanDoesNotWait()
{
    const clsTask& loaded = task(TaskText::file(), m_data + QStringLiteral("/报告.doc"), false);
    QVERIFY(backUp(loaded).success);
    QVERIFY(writeFile(m_data + QStringLiteral("/报告.doc"), "changed"));

    std::promise<void> release;
    // As before, the worker is blocked so the restore stays queued while the window exists.
    m_worker->post([gate = release.get_future().share()] { gate.wait(); });
    auto open = qScopeGuard([&release] { release.set_value(); });
    {
        // The window is destroyed at the end of this scope, with the restore confirmed but not yet
        // run.
        Window restore(*m_worker);
        restore.window.myLoad(loaded);
        restore.window.show();
        restore.click("btnOK");
        QVERIFY(restore.progress());
    } // Gone while the worker is still held: nothing waits for it.
    open.dismiss();
    release.set_value();

    // The confirmed restore still runs; its result has no one left to show it.
    m_worker->waitUntilIdle();
    QCoreApplication::processEvents();
    QVERIFY(m_answers->messages.isEmpty());
    // The file is back to its backed-up text, so the restore ran even though its window was gone.
    QCOMPARE(readFile(m_data + QStringLiteral("/报告.doc")), QByteArray("report"));
}

void TestRestoreWindow::failureIsReportedAsAnError_data()
{
    QTest::addColumn<QString>("backup"); // below the temporary folder
    QTest::addColumn<QString>("folder"); // the same
    QTest::addColumn<QString>("reasonPart");

    QTest::newRow("missing backup") << "备份/文档/2024-03-05/gone.zip"
                                    << "数据"
                                    << "gone.zip";
    QTest::newRow("damaged zip") << "damaged.zip"
                                 << "数据"
                                 << "已损坏";
    // The destination runs through the existing file 报告.doc, so the folder cannot be made and the
    // reason names that file.
    QTest::newRow("restore folder through a file") << "good.zip"
                                                   << "数据/报告.doc/sub"
                                                   << "报告.doc";
}

void TestRestoreWindow::failureIsReportedAsAnError()
{
    QFETCH(QString, backup);
    QFETCH(QString, folder);
    QFETCH(QString, reasonPart);

    const clsTask& loaded = task(TaskText::folder(), m_data + QStringLiteral("/Docs"), true);
    const BackupResult good = backUp(loaded);
    // good.zip is a real backup kept beside the data; damaged.zip starts like a zip archive but
    // holds only text.
    QVERIFY(QFile::copy(good.outputPath, m_dir->filePath(QStringLiteral("good.zip"))));
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("damaged.zip")), "PK\3\4 not really"));

    Window restore(*m_worker);
    restore.window.myLoad(loaded);
    restore.window.show();
    // The fields are overwritten after load, so the row's backup and destination are what OK uses.
    restore.edit("txtBackup")->setText(m_dir->filePath(backup));
    restore.edit("txtSavePath")->setText(m_dir->filePath(folder));
    restore.click("btnOK");
    QTRY_COMPARE_WITH_TIMEOUT(m_answers->messages.size(), 1, 20000);
    QVERIFY2(m_answers->messages.first().startsWith(QStringLiteral("错误|恢复失败：")),
             qPrintable(m_answers->messages.first()));
    QVERIFY2(m_answers->messages.first().contains(reasonPart),
             qPrintable(m_answers->messages.first()));
    // A failure also reports false through restoreFinished and closes the progress dialog.
    QCOMPARE(restore.finished.first().first().toBool(), false);
    QTRY_VERIFY(!restore.progress());
}

void TestRestoreWindow::cancelCloses()
{
    Window restore(*m_worker);
    restore.window.myLoad(task(TaskText::folder(), m_data + QStringLiteral("/Docs"), true));
    restore.window.show();
    restore.click("btnCancel");
    // Cancel rejects the window without asking anything.
    QVERIFY(!restore.window.isVisible());
    QCOMPARE(restore.window.result(), int(QDialog::Rejected));
    QVERIFY(m_answers->questions.isEmpty());
}

void TestRestoreWindow::cancelStopsTheRestoreBetweenFiles_data()
{
    QTest::addColumn<bool>("zip");
    QTest::newRow("folder zip") << true;
    QTest::newRow("folder copy") << false;
}

void TestRestoreWindow::cancelStopsTheRestoreBetweenFiles()
{
    QFETCH(bool, zip);

    // Enough files that the restore is still running when 取消 lands.
    const QString docs = m_data + QStringLiteral("/Docs");
    QVERIFY(QDir(docs).removeRecursively());
    // 40 folders of 200 files make 8,000 files of 1,024 random bytes, each seeded by its index;
    // for example, folder 3 file 7 uses seed 607.
    constexpr int Folders = 40;
    constexpr int PerFolder = 200;
    for (int f = 0; f < Folders; ++f)
        for (int i = 0; i < PerFolder; ++i)
            QVERIFY(writeFile(docs + QStringLiteral("/目录 %1/文件 %2.bin").arg(f).arg(i),
                              randomBytes(1024, quint32(f * PerFolder + i))));
    // This test uses the worker of its own BackupService rather than m_worker.
    BackupService service(*m_clock);
    const clsTask& loaded = task(TaskText::folder(), docs, zip);
    const BackupResult backup = backUp(loaded);
    QVERIFY2(backup.success, qPrintable(backup.reason));
    const auto backedUp = snapshotTree(m_data);
    // Every file differs from its backup now, and some are gone.
    int files = 0;
    // Directories are skipped. Counting files from 1, every fifth in snapshot order is removed,
    // and the rest are rewritten as "old " plus their relative path, so every backed-up file now
    // differs or is gone.
    for (auto it = backedUp.cbegin(); it != backedUp.cend(); ++it) {
        if (it.value() == "<dir>")
            continue;
        const QString path = m_data + u'/' + it.key();
        QVERIFY(++files % 5 == 0 ? QFile::remove(path)
                                 : writeFile(path, "old " + it.key().toUtf8()));
    }
    const auto before = snapshotTree(m_data);

    // Set on the worker's thread the moment the restore is over, however it ended.
    std::atomic<bool> over = false;
    // DirectConnection runs the slot on the worker thread as restoreFinished is emitted, so over
    // turns true even while this thread is busy waiting; the atomic makes that write visible here.
    connect(
        &service.worker(), &BackupWorker::restoreFinished, this, [&over] { over = true; },
        Qt::DirectConnection);
    Window restore(service.worker());
    restore.window.myLoad(loaded);
    restore.window.show();
    restore.click("btnOK");
    QVERIFY(restore.progress());
    auto* label = restore.progress()->findChild<QLabel*>(QStringLiteral("lblProgress"));
    QVERIFY(label);
    const QString restoring = QStringLiteral("正在恢复，已完成 ");
    // Waits up to 60 seconds for a count above zero: text that starts with the restoring prefix
    // but is not followed by 0. Cancel then lands after some files have been restored.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return over || (label->text().startsWith(restoring) &&
                            !label->text().startsWith(restoring + u'0'));
        },
        60000));
    // A restore that ends first leaves nothing to cancel, so the test skips rather than fails.
    if (over)
        QSKIP("the restore was over before 取消 could be clicked");
    auto* cancel = restore.progress()->findChild<QPushButton*>(QStringLiteral("btnCancel"));
    QVERIFY(cancel && cancel->isEnabled());
    QTest::mouseClick(cancel, Qt::LeftButton);
    // The progress dialog may already be gone if the restore stopped at once; otherwise it shows
    // the cancelling text and its button is disabled.
    if (restore.progress()) {
        QCOMPARE(label->text(), QStringLiteral("正在取消，请稍候…"));
        QVERIFY(!cancel->isEnabled());
    }
    QTRY_COMPARE_WITH_TIMEOUT(restore.finished.size(), 1, 60000);
    QTRY_VERIFY(!restore.progress());
    QCOMPARE(restore.finished.first().first().toBool(), false);

    // Told as a stop the user asked for, not as a failure, with what was done.
    QCOMPARE(m_answers->messages.size(), 1);
    const QString told = m_answers->messages.first();
    const QString prefix = QStringLiteral("提示|恢复已取消，已恢复 ");
    QVERIFY2(told.startsWith(prefix), qPrintable(told));
    bool number = false;
    // The count is the first space-separated word after the prefix with commas removed, so a word
    // "1,234" gives 1234.
    const int said = told.mid(prefix.size()).section(u' ', 0, 0).remove(u',').toInt(&number);
    QVERIFY2(number, qPrintable(told));

    // Each file is its backup or what was there before, whole; nothing else is left.
    const auto after = snapshotTree(m_data);
    int restored = 0;
    int kept = 0;
    // Every path must match either the backup or the state before the restore. Every backed-up
    // file under Docs was changed or removed, so a file can match at most one of the two, and a
    // removed file that is present again can only have come from the backup.
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const bool fromBackup =
            backedUp.contains(it.key()) && backedUp.value(it.key()) == it.value();
        const bool fromBefore = before.contains(it.key()) && before.value(it.key()) == it.value();
        QVERIFY2(fromBackup || fromBefore, qPrintable(it.key()));
        if (it.key().startsWith(QStringLiteral("Docs/")) && it.value() != "<dir>") {
            restored += fromBackup;
            kept += fromBefore;
        }
    }
    // Both counts above zero show the restore stopped part way, and the restored count must equal
    // the number the user was told.
    QVERIFY(restored > 0);
    QVERIFY(kept > 0);
    QCOMPARE(restored, said);
    const QStringList paths = after.keys();
    // No hidden temporary file such as ".x.bin.partial" may remain in any folder; the pattern
    // matches a last path part that starts with a dot and ends in .partial.
    QCOMPARE(paths.filter(QRegularExpression(QStringLiteral("(^|/)\\.[^/]*\\.partial$"))),
             QStringList());

    // The log of restores keeps what the user was told.
    QCOMPARE(LastRestoreLogged(), QStringLiteral("0|") + told.section(u'|', 1));
}

QTEST_MAIN(TestRestoreWindow)
#include "tst_restore_window.moc"
