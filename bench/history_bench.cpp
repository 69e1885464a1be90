// Benchmark driver for the backup history. `gen-copy` writes the first folder copy of a
// task (bench/run.sh hard-links the other days from it); `window` opens the history
// window on the task's backups, `tree` lists the top folder of an archive and `search`
// looks for a name in every backup of the task. Each prints its own time in ms first,
// then what it saw, so that starting the process is not counted.

#include "dialogs/frm_history.h"
#include "engine/backup_history.h"
#include "engine/backup_search.h"
#include "engine/backup_worker.h"
#include "engine/task_restore.h"
#include "engine/task_texts.h"
#include "platform/backup_tree.h"
#include "platform/open_files_limit.h"
#include "store/database.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// The two counts multiply to the 10,000 files that makeCopy writes: 100 folders of 100 files each.
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;

// Reads the CPU time of every thread in the process so far, so callers take a difference. For
// example, 2 s and 500,000 ns give 2000.5 ms.
double cpuMs()
{
    timespec spent{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent);
    return double(spent.tv_sec) * 1e3 + double(spent.tv_nsec) / 1e6;
}

// Works from nanoseconds so fractions of a millisecond survive. For example, 1,234,567 ns gives
// 1.234567, which prints as 1.2.
double ms(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// 10,000 small files in 100 folders, as a task's folder of documents.
int makeCopy(const QString& root)
{
    for (int folder = 0; folder < kFolders; ++folder) {
        // The folder number is padded to three digits, so folder 7 becomes "资料-007" and names sort
        // in number order.
        const QString path = QStringLiteral("%1/资料-%2").arg(root).arg(folder, 3, 10, QChar(u'0'));
        // mkpath also creates root if it is missing. A failure returns 1 at once and leaves the
        // folders already made.
        if (!QDir().mkpath(path))
            return 1;
        for (int i = 0; i < kFilesPerFolder; ++i) {
            // n runs from 0 to 9999 across all folders. File 42 of folder 3 gives n = 342, named
            // "file-00342.txt" and holding "note 342\n".
            const int n = folder * kFilesPerFolder + i;
            QFile file(QStringLiteral("%1/file-%2.txt").arg(path).arg(n, 5, 10, QChar(u'0')));
            if (!file.open(QIODevice::WriteOnly) ||
                file.write(QByteArray("note ") + QByteArray::number(n) + '\n') < 0)
                return 1;
        }
    }
    return 0;
}

// Only savePath and name come from the caller. The id, the type and a target folder that does not
// exist are fixed.
RestoreTask taskOf(const QString& savePath, const QString& name)
{
    RestoreTask task;
    task.id = 1;
    task.name = name;
    task.targetType = TaskText::folder();
    task.target = QStringLiteral("/nonexistent/数据/Docs");
    task.savePath = savePath;
    return task;
}

// Runs until the window has been exposed and painted once.
class ShownWatch final : public QObject
{
public:
    // The window handle has to exist already. showWindow calls winId() first, because
    // windowHandle() is null until the native window is made.
    explicit ShownWatch(QWindow* window) : m_window(window) { window->installEventFilter(this); }
    bool shown = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // An Expose also arrives while the window is not exposed, so only a real exposure
        // schedules the flag.
        if (watched == m_window && event->type() == QEvent::Expose && m_window->isExposed())
            QTimer::singleShot(0, this, [this] { shown = true; });
        // Returning false lets the window still handle the event and paint.
        return false;
    }

private:
    QWindow* m_window;
};

// From the window made until it is on screen with the task's backups listed.
int showWindow(const QString& database, const QString& savePath, const QString& name)
{
    ModDB::SetDatabasePath(database);
    // The database is opened before the timer starts, so a bad path ends the run without a time
    // and the open is not counted.
    if (const auto db = ModDB::GetDB(); !db.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(db.error));
        return 1;
    }
    BackupWorker worker;
    // Both clocks start after the database and worker are ready. They cover only building the
    // window, loading the task and the first paint.
    const double cpuBefore = cpuMs();
    QElapsedTimer timer;
    timer.start();
    frmHistory window(worker, nullptr);
    window.myLoad(taskOf(savePath, name));
    // The native window is made and the watch installed before show(), so the first expose cannot
    // be missed.
    window.winId();
    ShownWatch watch(window.windowHandle());
    window.show();
    // WaitForMoreEvents sleeps between events instead of spinning, so the wait adds little to the
    // CPU figure.
    while (!watch.shown)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::printf("%.1f %.1f\n", ms(timer), cpuMs() - cpuBefore);
    return 0;
}

int listTop(const QString& archive)
{
    QElapsedTimer timer;
    timer.start();
    // Opening the archive falls inside the timed span along with listing its top level.
    const Result<BackupTree> tree = BackupTree::open(archive, true, {});
    if (!tree.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(tree.error));
        return 1;
    }
    const Result<QList<BackupNode>> top = tree.value.children({});
    if (!top.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(top.error));
        return 1;
    }
    std::printf("%.1f %lld\n", ms(timer), qint64(top.value.size()));
    return 0;
}

int search(const QString& savePath, const QString& name, const QString& text)
{
    QElapsedTimer timer;
    timer.start();
    const QList<BackupHistoryEntry> backups = BackupHistory::Of(taskOf(savePath, name), {});
    qint64 found = 0;
    // The flag is const and nothing else can set it, so the search always runs to the end.
    const std::atomic<bool> cancel = false;
    // The callback gets found versions in batches and adds up their sizes. Any reasons returned
    // still print, and the timing line is printed too, but the exit code becomes 1.
    const QStringList skipped = BackupSearch::Run(
        backups, text, [&found](const QList<FoundVersion>& versions) { found += versions.size(); },
        cancel);
    for (const QString& reason : skipped)
        std::fprintf(stderr, "%s\n", qPrintable(reason));
    std::printf("%.1f %lld %lld\n", ms(timer), found, qint64(backups.size()));
    return skipped.isEmpty() ? 0 : 1;
}

int usage()
{
    std::fprintf(stderr, "usage: varnik-history-bench gen-copy DIR\n"
                         "       varnik-history-bench window DB SAVEPATH TASK\n"
                         "       varnik-history-bench tree ARCHIVE\n"
                         "       varnik-history-bench search SAVEPATH TASK TEXT\n"
                         "  window prints: ms to the window shown, CPU ms;\n"
                         "  tree: ms to the top folder listed, its entries;\n"
                         "  search: ms, versions found, backups searched\n");
    // Exit code 2 tells wrong usage apart from a failed run, which returns 1.
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    RaiseOpenFilesLimit();
    // Only the window command needs a QApplication with widgets, so raw argv is checked before any
    // application object exists. arguments() keeps the program name at index 0, so DB, SAVEPATH
    // and TASK are at 2, 3 and 4.
    if (argc == 5 && std::strcmp(argv[1], "window") == 0) {
        const QApplication app(argc, argv);
        const QStringList args = QCoreApplication::arguments();
        return showWindow(args[2], args[3], args[4]);
    }
    const QCoreApplication app(argc, argv);
    // mid(1) drops the program name. value(0) gives an empty command when there are no arguments,
    // which ends in usage().
    const QStringList args = QCoreApplication::arguments().mid(1);
    const QString command = args.value(0);
    if (command == QStringLiteral("gen-copy") && args.size() == 2)
        return makeCopy(args[1]);
    if (command == QStringLiteral("tree") && args.size() == 2)
        return listTop(args[1]);
    if (command == QStringLiteral("search") && args.size() == 4)
        return search(args[1], args[2], args[3]);
    return usage();
}
