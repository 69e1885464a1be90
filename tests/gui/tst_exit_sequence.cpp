/*
 * Drives the program's exit sequence through frmBackRun and checks that the exit backups of two
 * on-exit tasks are made and logged before it emits exited. Each test inserts the tasks with
 * insertExitTasks and starts frmBackRun. It then schedules a zero-delay timer before a blocking
 * exit or dialog call, so the timer's lambda runs inside the modal loop that call opens and can
 * act on the window from there. Gate holds the shared worker busy so the exit backups stay queued
 * while the wait window is tried. loggedBackups reads the run log to see which tasks have a
 * finished backup on disk.
 */
#include "app/frm_back_run.h"
#include "app/frm_main.h"
#include "dialog_answers.h"
#include "dialogs/restore_progress.h"
#include "engine/task_texts.h"
#include "find_child.h"
#include "platform/unix_signals.h"
#include "store/database.h"
#include "store/run_log.h"
#include "store/task_store.h"
#include "temp_database.h"
#include "test_bytes.h"
#include "tree_snapshot.h"
#include "ui/link_label.h"
#include "ui/message_box.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <csignal>
#include <functional>
#include <future>
#include <optional>
#include <unistd.h>

namespace {

// Holds the worker until opened, so what is handed in meanwhile waits behind it.
class Gate
{
public:
    // Posts a task that blocks on a shared future of m_release. The future is shared so the
    // copyable lambda can hold it. The worker stays in that task until open() or the destructor
    // fulfils the promise.
    explicit Gate(BackupWorker& worker)
    {
        worker.post([released = m_release.get_future().share()] { released.wait(); });
    }
    ~Gate() { open(); }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // Fulfils the promise at most once. A second set_value on a std::promise throws
    // std::future_error, so m_opened makes later calls, including the destructor's, do nothing.
    void open()
    {
        if (!m_opened)
            m_release.set_value();
        m_opened = true;
    }

private:
    std::promise<void> m_release;
    bool m_opened = false;
};

QAction* action(const QObject* owner, const char* name)
{
    return child<QAction>(owner, name);
}

// Counts visible top-level widgets whose objectName is name. Each bool adds 0 or 1, so two stacked
// wait windows give 2.
int windowsNamed(const QString& name)
{
    int count = 0;
    for (const QWidget* window : QApplication::topLevelWidgets())
        count += window->objectName() == name && window->isVisible();
    return count;
}

} // namespace

class TestExitSequence : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void waitWindowCannotBeDismissed_data();
    void waitWindowCannotBeDismissed();
    void exitCancelsAnOpenDialog_data();
    void exitCancelsAnOpenDialog();
    void endingWithoutTheWaitStillLogsEveryBackup();
    void exitStopsARunningRestore();

private:
    // Two enabled tasks that back small folders up when the program ends.
    bool insertExitTasks();
    // The tasks whose latest run-log row is a complete backup still on disk.
    QList<int> loggedBackups() const;

    // Held in optionals so init can build, and cleanup destroy, a fresh database and answers
    // object for every test function.
    std::optional<TempDatabase> m_db;
    std::unique_ptr<ManualClock> m_clock;
    std::optional<DialogAnswers> m_answers;
    QList<int> m_exitTasks;
};

void TestExitSequence::init()
{
    m_db.emplace();
    m_clock = std::make_unique<ManualClock>(QDateTime(QDate(2024, 3, 5), QTime(9, 0)));
    m_answers.emplace();
    m_exitTasks.clear();
}

void TestExitSequence::cleanup()
{
    m_answers.reset();
    m_db.reset();
}

// Each name gets a source folder under the temp database with one a.txt holding the name's UTF-8
// bytes, and a task saving into a shared backup folder. Ids are appended in insertion order, which
// the tests compare against. Returns false at the first write or insert failure, leaving
// m_exitTasks partly filled.
bool TestExitSequence::insertExitTasks()
{
    for (const QString& name : {QStringLiteral("文档"), QStringLiteral("照片")}) {
        const QString source = m_db->filePath(QStringLiteral("源/") + name);
        if (!writeFile(source + QStringLiteral("/a.txt"), name.toUtf8()))
            return false;
        TaskRecord task;
        task.Task_Name = name;
        task.Task_TargetType = TaskText::folder();
        task.Task_Target = source;
        task.Task_CanRun = true;
        task.Task_SavePath = m_db->filePath(QStringLiteral("备份"));
        QDir().mkpath(task.Task_SavePath);
        task.Task_TimeType = TaskText::startExit();
        task.Task_Time = TaskText::onExit();
        task.Task_SaveDays = 7;
        const Result<int> id = ModDB::InsertTask(task);
        if (!id.ok())
            return false;
        m_exitTasks << id.value;
    }
    return true;
}

// A task counts only if its latest row reports success and its outputPath still exists. If the run
// log cannot be read the list is empty, so comparisons with m_exitTasks fail. The order follows
// m_exitTasks, not the log.
QList<int> TestExitSequence::loggedBackups() const
{
    QList<int> found;
    const Result<QHash<int, RunLogRecord>> last = ModDB::LastRunResults();
    if (!last.ok())
        return found;
    for (const int id : m_exitTasks) {
        const auto record = last.value.constFind(id);
        if (record != last.value.cend() && record->success && QFileInfo::exists(record->outputPath))
            found << id;
    }
    return found;
}

void TestExitSequence::waitWindowCannotBeDismissed_data()
{
    QTest::addColumn<QString>("how");
    // Each row names one way to try to get rid of the wait window: a key, three close requests,
    // reject, both exit menu entries, and two signals.
    for (const char* how : {"Esc", "close box", "window manager", "reject", "tray 退出",
                            "系统 退出", "SIGTERM", "SIGHUP"})
        QTest::newRow(how) << QString::fromUtf8(how);
}

void TestExitSequence::waitWindowCannotBeDismissed()
{
    QFETCH(QString, how);
    QVERIFY(insertExitTasks());
    frmBackRun background(*m_clock);
    background.start();
    TerminationSignals termination;
    // The signal is routed to mnuExit_Click like a second exit request. The counter connected
    // after it shows the signal actually arrived.
    connect(&termination, &TerminationSignals::terminationRequested, &background,
            &frmBackRun::mnuExit_Click);
    int terminations = 0;
    connect(&termination, &TerminationSignals::terminationRequested, this,
            [&terminations] { ++terminations; });
    QSignalSpy exited(&background, &frmBackRun::exited);
    QList<int> loggedWhenExited;
    // Captured inside the exited slot, so it holds what the run log said at that moment, not
    // later.
    connect(&background, &frmBackRun::exited, this, [&] { loggedWhenExited = loggedBackups(); });

    // The exit backups wait behind this until the window has been tried.
    Gate gate(background.mainWindow()->service().worker());
    QString waitWindow;
    bool stayed = false;
    int waitWindows = 0;
    bool exitedEarly = true;
    // mnuExit_Click below blocks, so this zero-delay timer can only fire inside the event loop it
    // runs, where the wait window should be the active modal widget. If no modal dialog is found,
    // the flags keep their failing defaults and only the gate is opened.
    QTimer::singleShot(0, this, [&] {
        auto* wait = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (wait) {
            waitWindow = wait->objectName();
            // Also runs inside a second wait loop, should a dismissal open one.
            QTimer::singleShot(0, wait, [&] {
                // Takes the larger count, so a second window seen from a nested loop is not hidden
                // by a later count of one.
                waitWindows = std::max(waitWindows, windowsNamed(waitWindow));
                gate.open();
            });
            bool tried = true;
            if (how == QStringLiteral("Esc"))
                QTest::keyClick(wait, Qt::Key_Escape);
            else if (how == QStringLiteral("close box"))
                wait->close();
            else if (how == QStringLiteral("window manager"))
                wait->windowHandle()->close();
            else if (how == QStringLiteral("reject"))
                wait->reject();
            else if (how == QStringLiteral("tray 退出"))
                action(background.trayMenu(), "mnuExit")->trigger();
            else if (how == QStringLiteral("系统 退出"))
                action(background.mainWindow(), "mnuExit")->trigger();
            else if (how.startsWith(QStringLiteral("SIG")))
                tried =
                    ::kill(::getpid(), how == QStringLiteral("SIGHUP") ? SIGHUP : SIGTERM) == 0 &&
                    QTest::qWaitFor([&terminations] { return terminations > 0; });
            // stayed needs the attempt itself to have happened (for the signal rows, kill
            // succeeded and the handler ran), the window still shown, and still the modal top.
            stayed = tried && wait->isVisible() && QApplication::activeModalWidget() == wait;
            waitWindows = std::max(waitWindows, windowsNamed(waitWindow));
            // Any exited emission before the gate opens means the sequence ended without waiting
            // for the backups.
            exitedEarly = !exited.isEmpty();
        }
        // Opening twice does nothing more. This call releases the worker when the inner timer
        // never ran.
        gate.open();
    });
    background.mnuExit_Click();

    QCOMPARE(waitWindow, QStringLiteral("frmExitWait"));
    QVERIFY(stayed);
    QCOMPARE(waitWindows, 1);
    QVERIFY(!exitedEarly);
    // Only the signal rows raise a termination request, and they must raise exactly one.
    QCOMPARE(terminations, how.startsWith(QStringLiteral("SIG")) ? 1 : 0);
    QCOMPARE(exited.size(), 1);
    // Both exit backups were made and logged before the exit sequence said it was over.
    QCOMPARE(loggedWhenExited, m_exitTasks);
    // The tray icon must be hidden once the sequence is over.
    QVERIFY(!background.trayIcon()->isVisible());
}

void TestExitSequence::exitCancelsAnOpenDialog_data()
{
    QTest::addColumn<QString>("dialog");
    // The task editor is opened through the btnNew link; the empty row uses a real question box
    // instead.
    QTest::newRow("task editor") << "frmTaskDetail";
    QTest::newRow("message box") << "";
}

void TestExitSequence::exitCancelsAnOpenDialog()
{
    QFETCH(QString, dialog);
    QVERIFY(insertExitTasks());
    frmBackRun background(*m_clock);
    background.start();
    frmMain* main = background.mainWindow();
    QSignalSpy exited(&background, &frmBackRun::exited);
    QList<int> loggedWhenExited;
    bool dialogLeftOpen = true;
    // Checked while exited is emitted: by then the open dialog must already be gone.
    connect(&background, &frmBackRun::exited, this, [&] {
        loggedWhenExited = loggedBackups();
        dialogLeftOpen = QApplication::activeModalWidget() != nullptr;
    });

    QString opened;
    // Fires inside the dialog's modal loop, records which dialog is up, then triggers the tray
    // exit from within that loop.
    QTimer::singleShot(0, this, [&] {
        if (QWidget* open = QApplication::activeModalWidget())
            opened = open->objectName();
        action(background.trayMenu(), "mnuExit")->trigger();
    });
    // The dialog's own loop ends only after the exit sequence has returned.
    if (dialog.isEmpty()) {
        // The DialogAnswers object is destroyed first, so nothing from the test answers this box.
        // It must come back false because the exit cancelled it.
        m_answers.reset();
        QVERIFY(!MessageBox::question(main, QStringLiteral("确定吗？"), QStringLiteral("提示")));
    } else {
        QTest::mouseClick(child<LinkLabel>(main, "btnNew"), Qt::LeftButton);
    }

    QCOMPARE(opened, dialog);
    QCOMPARE(exited.size(), 1);
    QVERIFY(!dialogLeftOpen);
    QCOMPARE(loggedWhenExited, m_exitTasks);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    // Cancelled, not saved.
    QCOMPARE(ModDB::ReadAllTasks().value.size(), 2);
}

void TestExitSequence::endingWithoutTheWaitStillLogsEveryBackup()
{
    QVERIFY(insertExitTasks());
    {
        // Only frmMain is built here, with no frmBackRun, and it is destroyed at the end of the
        // block.
        frmMain window(*m_clock);
        // Still busy when the window goes: the exit backups are left waiting.
        window.service().worker().post(
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
        // Unload runs with CanClose set. The check after the block then needs both exit backups
        // logged, even though the window went away while the worker was still sleeping.
        window.CanClose = true;
        window.Unload();
    }
    QCOMPARE(loggedBackups(), m_exitTasks);
}

void TestExitSequence::exitStopsARunningRestore()
{
    QVERIFY(insertExitTasks());
    // A task never run by itself, with enough files that its restore is still running
    // when 退出 comes.
    const QString docs = m_db->filePath(QStringLiteral("源/恢复/Docs"));
    // 20 folders of 200 files of 1024 random bytes, 4000 files in all. The seed f * 200 + i runs
    // from 0 to 3999, so every file differs.
    for (int f = 0; f < 20; ++f)
        for (int i = 0; i < 200; ++i)
            QVERIFY(writeFile(docs + QStringLiteral("/目录 %1/文件 %2.bin").arg(f).arg(i),
                              randomBytes(1024, quint32(f * 200 + i))));
    TaskRecord record;
    record.Task_Name = QStringLiteral("恢复");
    record.Task_TargetType = TaskText::folder();
    record.Task_Target = docs;
    record.Task_SavePath = m_db->filePath(QStringLiteral("备份"));
    record.Task_TimeType = TaskText::startExit();
    // onStart rather than onExit keeps this task out of m_exitTasks and out of the exit backups.
    record.Task_Time = TaskText::onStart();
    record.Task_SaveDays = 7;
    const Result<int> restoreTask = ModDB::InsertTask(record);
    QVERIFY(restoreTask.ok());

    frmBackRun background(*m_clock);
    background.start();
    frmMain* main = background.mainWindow();
    BackupService& service = main->service();
    // Makes one backup now, waits for the worker to drain, and flushes its result so the restore
    // window has a backup to offer.
    QVERIFY(service.runNow(restoreTask.value));
    service.worker().waitUntilIdle();
    service.flushResults();
    const auto backedUp = snapshotTree(docs);
    // Every file (not directory) is overwritten with "old", so the restore must replace each one
    // and a stopped restore leaves a mix.
    for (auto it = backedUp.cbegin(); it != backedUp.cend(); ++it)
        if (it.value() != "<dir>")
            QVERIFY(writeFile(docs + u'/' + it.key(), "old"));
    // Refreshes the main window so its rows include the new task and its restore link.
    main->myRefresh();

    QSignalSpy exited(&background, &frmBackRun::exited);
    QList<int> loggedWhenExited;
    QString restoreLogged;
    // Both values are read at the moment exited is emitted.
    connect(&background, &frmBackRun::exited, this, [&] {
        loggedWhenExited = loggedBackups();
        restoreLogged = LastRestoreLogged();
    });
    // Set on the worker's thread the moment the restore is over, however it ended.
    std::atomic<bool> over = false;
    connect(
        &service.worker(), &BackupWorker::restoreFinished, this, [&over] { over = true; },
        Qt::DirectConnection);
    bool running = false;
    bool exitReturned = false;
    bool done = false;
    // Runs in the restore window's own loop, once it is open.
    std::function<void()> inRestoreWindow = [&] {
        auto* restore = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!restore || restore->objectName() != QStringLiteral("frmRestore")) {
            // The restore window is not up yet; poll again every 10 ms.
            QTimer::singleShot(10, this, inRestoreWindow);
            return;
        }
        // The guard sets done on every way out, so the outer wait ends even when the progress
        // widget is missing.
        auto finish = qScopeGuard([&done] { done = true; });
        // btnOK starts the restore after its one confirmation question; the progress widget is
        // then looked up inside the window.
        child<QPushButton>(restore, "btnOK")->click();
        auto* progress = restore->findChild<RestoreProgress*>();
        if (!progress)
            return restore->reject();
        auto* label = child<QLabel>(progress, "lblProgress");
        const QString restoring = QStringLiteral("正在恢复，已完成 ");
        // Waits up to 60 s for the label to show a count past zero, for example the prefix
        // followed by 12. running ends true only if over was still false at that point.
        running = QTest::qWaitFor(
                      [&] {
                          return over || (label->text().startsWith(restoring) &&
                                          !label->text().startsWith(restoring + u'0'));
                      },
                      60000) &&
                  !over;
        // Triggered from inside the restore window's loop, as from the tray while the restore
        // runs.
        action(background.trayMenu(), "mnuExit")->trigger();
        exitReturned = true;
        // The program's own quit ends this window's loop; here the test does.
        if (QTest::qWaitFor([restore] { return !restore->findChild<RestoreProgress*>(); }))
            restore->reject();
    };
    QTimer::singleShot(0, this, inRestoreWindow);
    const QList<LinkLabel*> links = main->findChildren<LinkLabel*>(QStringLiteral("btnRestore"));
    // Picks the visible restore link whose index property maps to the restore task's row; indexes
    // at or past rowCount are skipped.
    const auto link = std::find_if(links.cbegin(), links.cend(), [&](const LinkLabel* row) {
        const int index = row->property("index").toInt();
        return row->isVisible() && index < main->rowCount() &&
               main->rowTaskId(index) == restoreTask.value;
    });
    QVERIFY(link != links.cend());
    // Opens the restore window; inRestoreWindow then drives it from its own loop.
    QTest::mouseClick(*link, Qt::LeftButton);
    // Allows two minutes for the whole run, which covers the 60 s progress wait inside it.
    QVERIFY(QTest::qWaitFor([&done] { return done; }, 120000));
    QVERIFY(exitReturned);
    // If the restore ended first, there is no stopping to check.
    if (!running)
        QSKIP("the restore was over before 退出 could stop it");
    QCOMPARE(exited.size(), 1);
    // Nothing waited for a click: the only box was the confirmation before the restore.
    QCOMPARE(m_answers->messages, QStringList());
    QCOMPARE(m_answers->questions.size(), 1);
    QCOMPARE(loggedWhenExited, m_exitTasks);
    // The restore log text must start with 0 followed by the cancelled-restore wording.
    QVERIFY2(restoreLogged.startsWith(QStringLiteral("0|恢复已取消，已恢复 ")),
             qPrintable(restoreLogged));

    // Each file is its old or its restored version; nothing half-written is left.
    const auto after = snapshotTree(docs);
    // Each path after the stop must hold "old" or exactly the bytes it had in the backed-up tree;
    // a path the backup never held fails.
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        QVERIFY2(it.value() == "old" ||
                     (backedUp.contains(it.key()) && it.value() == backedUp.value(it.key())),
                 qPrintable(it.key()));
    QStringList temporaries;
    // Walks everything under the temp database folder, hidden entries included, looking for names
    // that start with a dot and end in .partial.
    QDirIterator all(m_db->filePath(QString()),
                     QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                     QDirIterator::Subdirectories);
    while (all.hasNext()) {
        const QString path = all.next();
        if (all.fileName().startsWith(u'.') && all.fileName().endsWith(QStringLiteral(".partial")))
            temporaries << path;
    }
    QCOMPARE(temporaries, QStringList());
}

QTEST_MAIN(TestExitSequence)
#include "tst_exit_sequence.moc"
