/*
 * Drives the RestoreSearch functions against real folder trees built in a fresh temporary
 * directory, checking which dated backup each one picks. Each data row lists entries to create,
 * some with set modification times, and often a run log of made backups whose order and complete
 * or partial marks outrank file times. Each test then compares the path, date text, skipped
 * damaged paths or reported partial backup that the search returns. Paths are handed in with
 * trailing, doubled or "./" parts, and results must come back in the one spelling under() builds.
 * Smaller cases cover name recognition, date comparison, the default restore folder and the
 * expected backup extension.
 */
#include "engine/restore_search.h"
#include "engine/task_texts.h"
#include "tree_snapshot.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

using namespace RestoreSearch;

namespace {

// Matches the last part of m_root, so the save folder joined with this name gives the task folder
// every test searches.
const QString TaskName = QStringLiteral("任务");

// Turns UTF-8 literals into a QStringList for data rows; names({}) yields an empty list, used for
// no entries or an empty run log.
QStringList names(std::initializer_list<const char*> items)
{
    QStringList list;
    for (const char* item : items)
        list << QString::fromUtf8(item);
    return list;
}

// Sets only the modification time, in whole seconds: UTIME_OMIT leaves the access time as it is.
// Returns false when the call fails, which makeEntries passes on.
bool setModified(const QString& path, const QDateTime& time)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time.toSecsSinceEpoch(), 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// Creates the entries in the order given (a name ending in "/" is a folder), so
// the creation order differs from the name order the search reads. "@N" after
// an entry gives it a modification time N hours from now: later than any
// status change the test makes, when N is positive.
bool makeEntries(const QString& root, const QStringList& entries)
{
    // Read once, so entries with the same N get the same time to the second, as the "made
    // together" rows need; "@2" gives now plus 7200 seconds.
    const QDateTime now = QDateTime::currentDateTime();
    for (QString entry : entries) {
        // The last '@' marks the hours, so "2024-03-05/2024-03-05 10_00_00.zip@-1" splits into
        // that path and "-1", a time an hour before now.
        const qsizetype at = entry.lastIndexOf(u'@');
        const QString hours = at < 0 ? QString() : entry.mid(at + 1);
        if (at >= 0)
            entry.truncate(at);
        const QString path = root + u'/' + entry;
        // mkpath also makes missing parents, so "2024-03-05/2024-03-05 09_00_00/" builds both
        // folders; a name without a trailing slash becomes a one-byte file.
        const bool made = entry.endsWith(u'/') ? QDir().mkpath(path) : writeFile(path, "x");
        if (!made)
            return false;
        // Without "@N" the entry keeps the time its creation gave it. A suffix that is no number
        // gives toInt() 0, so the time becomes now.
        if (!hours.isEmpty() && !setModified(path, now.addSecs(hours.toInt() * 3600)))
            return false;
    }
    return true;
}

// The run log's backups, newest made first, each "c" (complete) or "p"
// (partial), a blank and its path below the task folder.
QList<MadeBackup> runLog(const QString& taskFolder, const QStringList& logged)
{
    QList<MadeBackup> made;
    for (const QString& entry : logged) {
        MadeBackup backup;
        // Ids count down from the list size: with three logged entries the first, newest made,
        // gets 3 and the last gets 1, so a higher id means made later.
        backup.logId = logged.size() - made.size();
        // Any entry not starting with 'p' counts as complete.
        backup.partial = entry.startsWith(u'p');
        // mid(2) drops the mark and the blank; taskFolder is joined as given, so a caller's
        // doubled slash or "./" stays in the logged path.
        backup.outputPath = taskFolder + entry.mid(2);
        made.append(backup);
    }
    return made;
}

// The expected result relative to root; "" for root itself.
QString under(const QString& root, const QString& relative)
{
    // Used for every expected path, so results must come back as root, one slash and the relative
    // part, whatever spelling the call was given.
    return relative.isEmpty() ? root : root + u'/' + relative;
}

} // namespace

// Each data-driven slot pairs with its _data slot; QtTest runs the body once per row and calls
// init before each of those runs, so every row starts with an empty tree.
class TestRestoreSearch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void newestDatedFolder_data();
    void newestDatedFolder();
    void newestDatedFile_data();
    void newestDatedFile();
    void missingFolderIsReturnedUnchanged();
    void laterDateText_data();
    void laterDateText();
    void defaultBackupPath_data();
    void defaultBackupPath();
    void partialNewest_data();
    void partialNewest();
    void damagedBackupsArePassedOver_data();
    void damagedBackupsArePassedOver();
    void taskBackups();
    void backupNames_data();
    void backupNames();
    void defaultRestorePath_data();
    void defaultRestorePath();
    void backupExtension_data();
    void backupExtension();

private:
    // Owns the temporary directory; replacing it in init drops the previous one, whose contents
    // QTemporaryDir removes by default.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The task folder, below a folder whose name holds a blank and non-ASCII text, so path
    // encoding is exercised on every call.
    QString m_root;
};

void TestRestoreSearch::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // The save folder "备份 盘" with the task folder TaskName inside; tests calling ProposeBackup
    // pass the save folder and TaskName, which join back to this path.
    m_root = m_dir->filePath(QStringLiteral("备份 盘/任务"));
    // mkpath makes both levels; on failure the test stops before any entry is made.
    QVERIFY(QDir().mkpath(m_root));
}

void TestRestoreSearch::newestDatedFolder_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("newest");

    // Creation order is shuffled, so the expected "2024-03-10" can only come from reading the
    // names.
    QTest::newRow("days made out of order")
        << names({"2024-03-05/", "2023-12-31/", "2024-03-10/", "2024-01-20/"}) << "2024-03-10";
    // Month and day without leading zeros still parse: 2024-3-9 is later than 2024-03-05.
    QTest::newRow("short day form") << names({"2024-03-05/", "2024-3-9/"}) << "2024-3-9";
    // With '_' read as ':', 14_07_10 is one second past 14_07_09 and wins.
    QTest::newRow("copy stamps read _ as :")
        << names({"2024-03-05 14_07_09/", "2024-03-05 09_59_59/", "2024-03-05 14_07_10/",
                  "2024-03-05 14_07_08/"})
        << "2024-03-05 14_07_10";
    // A date without a time counts from the start of its day: 2024-03-05 00:00 is later than
    // 2024-03-04 23:59:59.
    QTest::newRow("one a day beats the day before")
        << names({"2024-03-05/", "2024-03-04 23_59_59/"}) << "2024-03-05";
    // One second past midnight beats the bare day, which reads as midnight.
    QTest::newRow("a stamp beats its own day")
        << names({"2024-03-05 00_00_01/", "2024-03-05/"}) << "2024-03-05 00_00_01";
    // "2024-03-05" sorts before "2024-3-5"; creation order does not count.
    QTest::newRow("tie goes to the later name")
        << names({"2024-3-5/", "2024-03-05/"}) << "2024-3-5";
    // Both read as 14:07:09, so the name decides: '_' sorts after ':', making the underscore name
    // the later one.
    QTest::newRow("tie between stamps")
        << names({"2024-03-05 14_07_09/", "2024-03-05 14:07:09/"}) << "2024-03-05 14_07_09";
    // Each is rejected for its own reason: trailing text, no date, 30 February, a year alone, hour
    // 25, no dashes; only 2024-03-05 remains.
    QTest::newRow("names that are no dates")
        << names({"2024-03-05/", "2099-01-01 copy/", "latest/", "2024-02-30/", "9999/",
                  "2024-03-06 25_00_00/", "20240307/"})
        << "2024-03-05";
    // Names with a leading dot are passed over even when their date is later.
    QTest::newRow("hidden entries and temporaries")
        << names({"2024-03-05/", ".2024-03-09/", ".2024-03-06 10_00_00.0badf00d.partial/"})
        << "2024-03-05";
    // A file with a dated name is not a dated folder.
    QTest::newRow("files are no folders") << names({"2024-03-05/", "2024-03-09"}) << "2024-03-05";
    // An empty expectation means the root itself comes back, see under().
    QTest::newRow("no dated folder") << names({"old/", "notes.txt"}) << "";
    QTest::newRow("empty") << names({}) << "";
}

void TestRestoreSearch::newestDatedFolder()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, newest);
    // QVERIFY returns from the test on failure, so the search never runs on a half-built tree.
    QVERIFY(makeEntries(m_root, entries));
    QCOMPARE(NewestDatedFolder(m_root), under(m_root, newest));
    // The slashed spelling is checked only when something is found; the found path must not keep
    // the trailing slash.
    if (!newest.isEmpty())
        QCOMPARE(NewestDatedFolder(m_root + u'/'), under(m_root, newest));
}

void TestRestoreSearch::newestDatedFile_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("newest");

    // The stamps differ only in the hour; 16_00_00 is newest though it was made second.
    QTest::newRow("stamps made out of order")
        << names({"2024-03-05 14_07_09.zip", "2024-03-05 16_00_00.zip", "2024-03-05 08_00_00.zip"})
        << "zip"
        << "2024-03-05 16_00_00.zip";
    // A day-only name counts as a dated file too.
    QTest::newRow("one a day") << names({"2024-03-05.doc"}) << "doc"
                               << "2024-03-05.doc";
    // Only an exact ".zip" ending matches: ".doc", ".zip.old" and upper-case ".ZIP" are passed
    // over, even with later stamps.
    QTest::newRow("other extensions")
        << names({"2024-03-05 10_00_00.zip", "2024-03-05 12_00_00.doc",
                  "2024-03-05 11_00_00.zip.old", "2024-03-05 13_00_00.ZIP"})
        << "zip"
        << "2024-03-05 10_00_00.zip";
    // Leading-dot names are skipped, including a hidden one with the right extension.
    QTest::newRow("temporaries and hidden files")
        << names({"2024-03-05 10_00_00.zip", ".2024-03-05 12_00_00.1a2b3c4d.partial",
                  ".2024-03-05 13_00_00.zip"})
        << "zip"
        << "2024-03-05 10_00_00.zip";
    // Even when the extension asked for is "partial", the hidden temporary is not taken; the
    // visible 10_00_00.partial is.
    QTest::newRow("temporary of a .partial target")
        << names({"2024-03-05 10_00_00.partial", ".2024-03-05 12_00_00.1a2b3c4d.partial"})
        << "partial"
        << "2024-03-05 10_00_00.partial";
    // A folder named like a newer backup does not count as a file.
    QTest::newRow("folders skipped")
        << names({"2024-03-05 10_00_00.zip", "2024-03-05 12_00_00.zip/"}) << "zip"
        << "2024-03-05 10_00_00.zip";
    // Only the fully dated name qualifies; ".zip" alone has no date and is hidden.
    QTest::newRow("names that are no dates")
        << names({"backup.zip", "2024-03-05 copy.zip", "2024-03-05 10_00_00.zip", ".zip"}) << "zip"
        << "2024-03-05 10_00_00.zip";
    // Same instant, so the later name wins: "2024-03-05" sorts before "2024-3-5" because '0' comes
    // before '3'.
    QTest::newRow("tie goes to the later name")
        << names({"2024-3-5.zip", "2024-03-05.zip"}) << "zip"
        << "2024-3-5.zip";
    // An empty extension finds nothing here, giving the root back.
    QTest::newRow("empty extension") << names({"2024-03-05 10_00_00"}) << ""
                                     << "";
    // A dated .txt does not match the zip extension.
    QTest::newRow("nothing matching") << names({"a.txt", "2024-03-05.txt"}) << "zip"
                                      << "";
}

void TestRestoreSearch::newestDatedFile()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, extension);
    QFETCH(QString, newest);
    QVERIFY(makeEntries(m_root, entries));
    QCOMPARE(NewestDatedFile(m_root, extension), under(m_root, newest));
}

void TestRestoreSearch::missingFolderIsReturnedUnchanged()
{
    // A folder that does not exist, spelled with a trailing slash.
    const QString missing = m_root + QStringLiteral("/没有/");
    // Both searches hand back the input exactly, slash included, when the folder does not exist.
    QCOMPARE(NewestDatedFolder(missing), missing);
    QCOMPARE(NewestDatedFile(missing, QStringLiteral("zip")), missing);
    // Used as the save folder it holds no task folder, so nothing is proposed and the path is
    // empty.
    QCOMPARE(ProposeBackup(missing, TaskName, TaskText::folder(), {}).path, QString());
}

void TestRestoreSearch::laterDateText_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("later");

    // The later of two date texts is returned as written, in its own spelling.
    QTest::newRow("second later") << "2024-03-05"
                                  << "2024-03-06"
                                  << "2024-03-06";
    QTest::newRow("first later") << "2024-03-05 14:00:00"
                                 << "2024-03-05 13:59:59"
                                 << "2024-03-05 14:00:00";
    // Same day in two spellings; the tie goes to the second text.
    QTest::newRow("equal goes to second") << "2024-03-05"
                                          << "2024-3-5"
                                          << "2024-3-5";
    // Text that is no date loses to any date; when neither is one, as with "copy" and month 13,
    // the result is empty.
    QTest::newRow("only first") << "2024-03-05"
                                << "copy"
                                << "2024-03-05";
    // A time without seconds, 14:07, still reads as a date.
    QTest::newRow("only second") << ""
                                 << "2024-03-05 14:07"
                                 << "2024-03-05 14:07";
    QTest::newRow("neither") << "copy"
                             << "2024-13-01"
                             << "";
}

void TestRestoreSearch::laterDateText()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, later);
    QCOMPARE(LaterDateText(first, second), later);
}

void TestRestoreSearch::defaultBackupPath_data()
{
    QTest::addColumn<QString>("targetType");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QStringList>("entries"); // in the task folder
    QTest::addColumn<QStringList>("logged");  // the run log's backups, see runLog
    QTest::addColumn<QString>("proposed");    // relative to the task folder, "none"

    // Target types come from TaskText rather than being written out; an empty type is tried
    // separately below.
    const QString folder = TaskText::folder();
    const QString file = TaskText::file();
    // No log, so file times decide: 14_07_09 (@3) is the newest folder copy; the zip (@5) does not
    // match an empty extension and the hidden temporary (@4) is skipped.
    QTest::newRow("folder copy") << folder << ""
                                 << names({"2024-03-04/2024-03-04 23_00_00/@1",
                                           "2024-03-05/2024-03-05 09_00_00/@2",
                                           "2024-03-05/2024-03-05 14_07_09/@3",
                                           "2024-03-05/.2024-03-05 15_00_00.deadbeef.partial/@4",
                                           "2024-03-05/2024-03-05 16_00_00.zip@5"})
                                 << names({}) << "2024-03-05/2024-03-05 14_07_09";
    // With "zip" the folder 18_00_00 (@4) is not a backup, leaving 14_07_09.zip (@3).
    QTest::newRow("zip") << folder << "zip"
                         << names({"2024-03-01/2024-03-01 23_00_00.zip@1",
                                   "2024-03-05/2024-03-05 10_00_00.zip@2",
                                   "2024-03-05/2024-03-05 14_07_09.zip@3",
                                   "2024-03-05/2024-03-05 18_00_00/@4"})
                         << names({}) << "2024-03-05/2024-03-05 14_07_09.zip";
    // One copy a day of a file: the 2024-03-05 copy (@2) is newest.
    QTest::newRow("file copy, one a day")
        << file << "doc" << names({"2024-03-04/2024-03-04.doc@1", "2024-03-05/2024-03-05.doc@2"})
        << names({}) << "2024-03-05/2024-03-05.doc";
    // Not the dated folder, which a restore refuses.
    QTest::newRow("file without extension")
        << file << ""
        << names({"2024-03-05/2024-03-05 09_00_00@1", "2024-03-05/2024-03-05 10_00_00@2",
                  "2024-03-05/2024-03-05 11_00_00.txt@3"})
        << names({}) << "2024-03-05/2024-03-05 10_00_00";
    // For a file without extension a dated folder is also taken as a backup: the folder (@2) beats
    // the file (@1).
    QTest::newRow("file without extension, copied as a folder")
        << file << ""
        << names({"2024-03-05/2024-03-05 10_00_00@1", "2024-03-05/2024-03-05 11_00_00/@2"})
        << names({}) << "2024-03-05/2024-03-05 11_00_00";

    // A run at a clock far ahead, both in the name and in the file's time.
    QTest::newRow("clock ahead once")
        << folder << "zip"
        << names({"2036-12-13/2036-12-13 10_00_00.zip@9", "2026-12-12/2026-12-12 10_00_00.zip@1",
                  "2026-12-13/2026-12-13 10_00_00.zip@2"})
        << names({"c 2026-12-13/2026-12-13 10_00_00.zip", "c 2026-12-12/2026-12-12 10_00_00.zip",
                  "c 2036-12-13/2036-12-13 10_00_00.zip"})
        << "2026-12-13/2026-12-13 10_00_00.zip";
    // Without a log the file time decides over the date in the name: 2024-03-05 (@2) was written
    // after 2024-03-06 (@1).
    QTest::newRow("made last, unknown to the log")
        << folder << "zip"
        << names({"2024-03-06/2024-03-06 10_00_00.zip@1", "2024-03-05/2024-03-05 10_00_00.zip@2"})
        << names({}) << "2024-03-05/2024-03-05 10_00_00.zip";
    // Switched to one copy a day after a timed copy that day; the log beats the file times.
    QTest::newRow("day copy after a timed copy, by the log")
        << file << "doc"
        << names({"2026-12-13/2026-12-13 09_00_00.doc@2", "2026-12-13/2026-12-13.doc@1"})
        << names({"c 2026-12-13/2026-12-13.doc", "c 2026-12-13/2026-12-13 09_00_00.doc"})
        << "2026-12-13/2026-12-13.doc";
    // The same pair without a log: the day copy's later time (@2) makes it newest.
    QTest::newRow("day copy after a timed copy, by file time")
        << file << "doc"
        << names({"2026-12-13/2026-12-13 09_00_00.doc@1", "2026-12-13/2026-12-13.doc@2"})
        << names({}) << "2026-12-13/2026-12-13.doc";
    // Both hold their source's modification time; the later one was made last.
    QTest::newRow("copies keep their source's time")
        << file << "doc"
        << names({"2024-03-04/2024-03-04 10_00_00.doc@-1", "2024-03-05/2024-03-05 10_00_00.doc@-2"})
        << names({}) << "2024-03-05/2024-03-05 10_00_00.doc";
    // The newest log entry is marked partial, so the complete 10_00_00.zip is proposed though
    // 12_00_00 has the later time.
    QTest::newRow("newest made is partial")
        << folder << "zip"
        << names({"2024-03-05/2024-03-05 10_00_00.zip@1", "2024-03-05/2024-03-05 12_00_00.zip@2"})
        << names({"p 2024-03-05/2024-03-05 12_00_00.zip", "c 2024-03-05/2024-03-05 10_00_00.zip"})
        << "2024-03-05/2024-03-05 10_00_00.zip";
    // 12_00_00 is newer on disk but absent from the log; the logged 10_00_00 is proposed even
    // though it is partial.
    QTest::newRow("a partial one the log knows before one it does not")
        << folder << "zip"
        << names({"2024-03-05/2024-03-05 10_00_00.zip@1", "2024-03-05/2024-03-05 12_00_00.zip@2"})
        << names({"p 2024-03-05/2024-03-05 10_00_00.zip"}) << "2024-03-05/2024-03-05 10_00_00.zip";
    // The newest logged backup is not on disk, its day folder being empty, so the next logged one
    // is proposed, ahead of the unlogged 11_00_00 with a later time.
    QTest::newRow("logged backup gone")
        << folder << "zip"
        << names({"2024-03-05/2024-03-05 10_00_00.zip@1", "2024-03-05/2024-03-05 11_00_00.zip@2",
                  "2024-03-06/"})
        << names({"c 2024-03-06/2024-03-06 10_00_00.zip", "c 2024-03-05/2024-03-05 10_00_00.zip"})
        << "2024-03-05/2024-03-05 10_00_00.zip";
    // Logged entries with a leading dot, on the backup or on its day folder, are passed over; the
    // visible 10_00_00.zip is proposed despite its older file time.
    QTest::newRow("hidden entries")
        << folder << "zip"
        << names({"2024-03-05/2024-03-05 10_00_00.zip@1", "2024-03-05/.2024-03-05 12_00_00.zip@3",
                  ".2024-03-09/2024-03-09 10_00_00.zip@4",
                  "2024-03-05/.2024-03-05 13_00_00.1a2b3c4d.partial@5"})
        << names({"c 2024-03-05/.2024-03-05 12_00_00.zip", "c .2024-03-09/2024-03-09 10_00_00.zip",
                  "c 2024-03-05/2024-03-05 10_00_00.zip"})
        << "2024-03-05/2024-03-05 10_00_00.zip";
    // The checksum manifest beside each backup is hidden: never a backup itself.
    QTest::newRow("checksum manifests")
        << file << ""
        << names({"2024-03-05/2024-03-05 10_00_00@1", "2024-03-05/.2024-03-05 10_00_00.b2sum@1",
                  "2024-03-06/.2024-03-06 10_00_00.b2sum@2"})
        << names({"c 2024-03-06/.2024-03-06 10_00_00.b2sum"}) << "2024-03-05/2024-03-05 10_00_00";
    // All three share one time (@1), so the date in the name decides: 2024-03-05 11:00 beats 10:00
    // in the short spelling and the day before.
    QTest::newRow("made together, the later date in the name")
        << folder << "zip"
        << names({"2024-03-05/2024-03-05 11_00_00.zip@1", "2024-03-05/2024-3-5 10_00_00.zip@1",
                  "2024-03-04/2024-03-04 23_00_00.zip@1"})
        << names({}) << "2024-03-05/2024-03-05 11_00_00.zip";
    // Same time and same date; the later name, "2024-3-5.zip", wins.
    QTest::newRow("made together on one date, the later name")
        << folder << "zip" << names({"2024-03-05/2024-3-5.zip@1", "2024-03-05/2024-03-05.zip@1"})
        << names({}) << "2024-03-05/2024-3-5.zip";

    // Nothing to propose: no folder holding backups passes for one.
    QTest::newRow("an empty newer day")
        << folder << "zip" << names({"2024-03-05/2024-03-05 10_00_00.zip", "2024-03-06/"})
        << names({}) << "2024-03-05/2024-03-05 10_00_00.zip";
    // The .doc has the wrong extension, notes.txt has no date and "old" is no dated folder, so
    // nothing is proposed.
    QTest::newRow("no backup in any day")
        << folder << "zip"
        << names({"2024-03-05/2024-03-05 10_00_00.doc", "2024-03-06/notes.txt",
                  "old/2024-03-07 10_00_00.zip"})
        << names({}) << "none";
    // An empty target type proposes nothing even with a backup-named entry present.
    QTest::newRow("another type without extension")
        << ""
        << "" << names({"2024-03-05/2024-03-05 10_00_00"}) << names({}) << "none";
    QTest::newRow("no backup at all") << folder << "" << names({}) << names({}) << "none";
}

void TestRestoreSearch::defaultBackupPath()
{
    QFETCH(QString, targetType);
    QFETCH(QString, extension);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, logged);
    QFETCH(QString, proposed);

    QVERIFY(makeEntries(m_root, entries));
    // The save folder; joined with TaskName it is m_root.
    const QString save = m_dir->filePath(QStringLiteral("备份 盘"));
    // "none" in a row means an empty path, the result when nothing is proposed.
    const QString expected =
        proposed == QStringLiteral("none") ? QString() : under(m_root, proposed);
    // The paths as a run logs them, then spelled otherwise but the same once cleaned.
    QCOMPARE(ProposeBackup(save, TaskName, targetType, extension,
                           runLog(save + u'/' + TaskName + u'/', logged))
                 .path,
             expected);
    // Save folder with a trailing slash and log paths with "//./": the same path must come back,
    // spelled as under() builds it.
    QCOMPARE(ProposeBackup(save + u'/', TaskName, targetType, extension,
                           runLog(save + QStringLiteral("//./") + TaskName + u'/', logged))
                 .path,
             expected);
}

void TestRestoreSearch::partialNewest_data()
{
    QTest::addColumn<QStringList>("entries"); // in the task folder
    QTest::addColumn<QStringList>("logged");  // the run log's backups, see runLog
    QTest::addColumn<QString>("proposed");    // relative to the task folder
    QTest::addColumn<QString>("madeText");
    QTest::addColumn<QString>("partial"); // the partial one made last, "" for none

    // Both newest logged backups are partial: the complete 10_00_00 is proposed and the first
    // partial in log order, 12_00_00, is reported as made last.
    QTest::newRow("made last is partial")
        << names({"2024-03-05/2024-03-05 10_00_00.zip", "2024-03-06/2024-03-06 12_00_00.zip",
                  "2024-03-06/2024-03-06 09_00_00.zip"})
        << names({"p 2024-03-06/2024-03-06 12_00_00.zip", "p 2024-03-06/2024-03-06 09_00_00.zip",
                  "c 2024-03-05/2024-03-05 10_00_00.zip"})
        << "2024-03-05/2024-03-05 10_00_00.zip"
        << "2024-03-05 10:00:00"
        << "2024-03-06/2024-03-06 12_00_00.zip";
    // madeText for a day copy holds the date alone.
    QTest::newRow("a day copy is complete")
        << names({"2024-03-05/2024-03-05.zip", "2024-03-05/2024-03-05 12_00_00.zip"})
        << names({"p 2024-03-05/2024-03-05 12_00_00.zip", "c 2024-03-05/2024-03-05.zip"})
        << "2024-03-05/2024-03-05.zip"
        << "2024-03-05"
        << "2024-03-05/2024-03-05 12_00_00.zip";
    // An older partial behind a complete newest one is not reported.
    QTest::newRow("made last is complete")
        << names({"2024-03-05/2024-03-05 10_00_00.zip", "2024-03-05/2024-03-05 12_00_00.zip"})
        << names({"c 2024-03-05/2024-03-05 12_00_00.zip", "p 2024-03-05/2024-03-05 10_00_00.zip"})
        << "2024-03-05/2024-03-05 12_00_00.zip"
        << "2024-03-05 12:00:00"
        << "";
    // With no complete backup the newest partial is itself proposed, and no separate partial is
    // reported.
    QTest::newRow("only partial ones")
        << names({"2024-03-05/2024-03-05 10_00_00.zip", "2024-03-05/2024-03-05 12_00_00.zip"})
        << names({"p 2024-03-05/2024-03-05 12_00_00.zip", "p 2024-03-05/2024-03-05 10_00_00.zip"})
        << "2024-03-05/2024-03-05 12_00_00.zip"
        << "2024-03-05 12:00:00"
        << "";
    // Deleted by hand: what is left is complete.
    QTest::newRow("partial one gone")
        << names({"2024-03-05/2024-03-05 10_00_00.zip"})
        << names({"p 2024-03-05/2024-03-05 12_00_00.zip", "c 2024-03-05/2024-03-05 10_00_00.zip"})
        << "2024-03-05/2024-03-05 10_00_00.zip"
        << "2024-03-05 10:00:00"
        << "";
}

void TestRestoreSearch::partialNewest()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, logged);
    QFETCH(QString, proposed);
    QFETCH(QString, madeText);
    QFETCH(QString, partial);

    QVERIFY(makeEntries(m_root, entries));
    // The save folder; joined with TaskName it is m_root.
    const QString save = m_dir->filePath(QStringLiteral("备份 盘"));
    // Logged with a doubled "/": the partial one is named as it is on disk.
    const ProposedBackup found =
        ProposeBackup(save, TaskName, TaskText::folder(), QStringLiteral("zip"),
                      runLog(save + u'/' + TaskName + QStringLiteral("//"), logged));
    QCOMPARE(found.path, under(m_root, proposed));
    // madeText reads the stamp with ':' for '_': "2024-03-05 10_00_00.zip" gives "2024-03-05
    // 10:00:00".
    QCOMPARE(found.madeText, madeText);
    // A partial is reported exactly when the row names one, and it must carry the partial mark and
    // the single-slash path.
    QCOMPARE(found.partialNewest.has_value(), !partial.isEmpty());
    if (found.partialNewest) {
        QCOMPARE(found.partialNewest->outputPath, under(m_root, partial));
        QVERIFY(found.partialNewest->partial);
    }
}

void TestRestoreSearch::damagedBackupsArePassedOver_data()
{
    QTest::addColumn<QStringList>("entries"); // in the task folder
    QTest::addColumn<QStringList>("logged");  // the run log's backups, see runLog
    QTest::addColumn<QStringList>("damaged"); // below the task folder
    QTest::addColumn<QString>("proposed");    // relative to the task folder
    QTest::addColumn<QStringList>("skipped");
    QTest::addColumn<QString>("partial"); // the partial one made last, "" for none

    // Three complete backups, one a day, logged newest first.
    const QStringList three =
        names({"2024-03-04/2024-03-04 10_00_00.zip", "2024-03-05/2024-03-05 10_00_00.zip",
               "2024-03-06/2024-03-06 10_00_00.zip"});
    const QStringList threeLogged =
        names({"c 2024-03-06/2024-03-06 10_00_00.zip", "c 2024-03-05/2024-03-05 10_00_00.zip",
               "c 2024-03-04/2024-03-04 10_00_00.zip"});
    // The newest is damaged, so the next is proposed and the damaged path is listed as skipped.
    QTest::newRow("newest damaged")
        << three << threeLogged << names({"2024-03-06/2024-03-06 10_00_00.zip"})
        << "2024-03-05/2024-03-05 10_00_00.zip" << names({"2024-03-06/2024-03-06 10_00_00.zip"})
        << "";
    // Skipped paths come in search order, newest first.
    QTest::newRow("two newest damaged")
        << three << threeLogged
        << names({"2024-03-05/2024-03-05 10_00_00.zip", "2024-03-06/2024-03-06 10_00_00.zip"})
        << "2024-03-04/2024-03-04 10_00_00.zip"
        << names({"2024-03-06/2024-03-06 10_00_00.zip", "2024-03-05/2024-03-05 10_00_00.zip"})
        << "";
    // Damage to an older backup changes nothing, and nothing is listed as skipped.
    QTest::newRow("an older one damaged")
        << three << threeLogged << names({"2024-03-04/2024-03-04 10_00_00.zip"})
        << "2024-03-06/2024-03-06 10_00_00.zip" << names({}) << "";
    // Damage is honoured with an empty log as well.
    QTest::newRow("unknown to the log")
        << three << names({}) << names({"2024-03-06/2024-03-06 10_00_00.zip"})
        << "2024-03-05/2024-03-05 10_00_00.zip" << names({"2024-03-06/2024-03-06 10_00_00.zip"})
        << "";
    // Better a damaged backup than none: most of its files may still be good.
    QTest::newRow("every one damaged")
        << names({"2024-03-05/2024-03-05 10_00_00.zip", "2024-03-06/2024-03-06 10_00_00.zip"})
        << names({"c 2024-03-06/2024-03-06 10_00_00.zip", "c 2024-03-05/2024-03-05 10_00_00.zip"})
        << names({"2024-03-05/2024-03-05 10_00_00.zip", "2024-03-06/2024-03-06 10_00_00.zip"})
        << "2024-03-06/2024-03-06 10_00_00.zip" << names({}) << "";
    // The partial one made last is still said to be newer than the one proposed.
    QTest::newRow("damaged between a partial one and an intact one")
        << names({"2024-03-04/2024-03-04 10_00_00.zip", "2024-03-05/2024-03-05 10_00_00.zip",
                  "2024-03-06/2024-03-06 10_00_00.zip"})
        << names({"p 2024-03-06/2024-03-06 10_00_00.zip", "c 2024-03-05/2024-03-05 10_00_00.zip",
                  "c 2024-03-04/2024-03-04 10_00_00.zip"})
        << names({"2024-03-05/2024-03-05 10_00_00.zip"}) << "2024-03-04/2024-03-04 10_00_00.zip"
        << names({"2024-03-05/2024-03-05 10_00_00.zip"}) << "2024-03-06/2024-03-06 10_00_00.zip";
}

void TestRestoreSearch::damagedBackupsArePassedOver()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, logged);
    QFETCH(QStringList, damaged);
    QFETCH(QString, proposed);
    QFETCH(QStringList, skipped);
    QFETCH(QString, partial);

    QVERIFY(makeEntries(m_root, entries));
    const QString save = m_dir->filePath(QStringLiteral("备份 盘"));
    // The log of checks spells its paths cleaned, the run log as the run did.
    QStringList damagedPaths;
    // Damaged paths are given cleaned, while the skipped list is compared in under()'s spelling.
    for (const QString& path : damaged)
        damagedPaths << QDir::cleanPath(m_root + u'/' + path);
    const ProposedBackup found =
        ProposeBackup(save, TaskName, TaskText::folder(), QStringLiteral("zip"),
                      runLog(save + u'/' + TaskName + QStringLiteral("//"), logged), damagedPaths);
    QCOMPARE(found.path, under(m_root, proposed));
    QStringList skippedPaths;
    for (const QString& path : skipped)
        skippedPaths << under(m_root, path);
    // List comparison is element by element, so the skipped order is checked too.
    QCOMPARE(found.damagedSkipped, skippedPaths);
    // An absent partial compares as an empty string, so both cases fit one comparison.
    QCOMPARE(found.partialNewest ? found.partialNewest->outputPath : QString(),
             partial.isEmpty() ? QString() : under(m_root, partial));
}

void TestRestoreSearch::taskBackups()
{
    // The task folder mixes backups of several kinds with a hidden manifest, a hidden temporary,
    // an undated file and an undated folder.
    QVERIFY(makeEntries(
        m_root, names({"2024-03-05/2024-03-05 10_00_00/", "2024-03-05/2024-03-05 11_00_00.tar.gz",
                       "2024-03-05/.2024-03-05 10_00_00.b2sum",
                       "2024-03-05/.2024-03-05 12_00_00.1a2b3c4d.partial", "2024-03-05/notes.txt",
                       "2024-03-06/2024-03-06.zip", "old/2024-03-07 10_00_00.zip"})));
    QStringList found;
    // No extension is given, so folder copies, .tar.gz and .zip backups are all found.
    for (const FoundBackup& backup : TaskBackups(m_root))
        found << backup.path.mid(m_root.size() + 1) + u'@' +
                     backup.made.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Sorted so the check does not depend on the order TaskBackups returns.
    found.sort();
    // A day-only name gives midnight; the manifest, the temporary, notes.txt and anything under
    // "old" are absent.
    QCOMPARE(found, names({"2024-03-05/2024-03-05 10_00_00@2024-03-05 10:00:00",
                           "2024-03-05/2024-03-05 11_00_00.tar.gz@2024-03-05 11:00:00",
                           "2024-03-06/2024-03-06.zip@2024-03-06 00:00:00"}));
}

void TestRestoreSearch::backupNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("isBackup");

    // A stamped name with the exact extension asked for is a backup.
    QTest::newRow("stamped copy") << "2024-03-05 14_07_09.doc"
                                  << "doc" << true;
    QTest::newRow("day copy") << "2024-03-05.doc"
                              << "doc" << true;
    QTest::newRow("folder copy") << "2024-03-05 14_07_09"
                                 << "" << true;
    QTest::newRow("zip") << "2024-03-05 14_07_09.zip"
                         << "zip" << true;
    // A .zip name is not accepted when another extension, or none, is asked for.
    QTest::newRow("zip where a copy is named") << "2024-03-05 14_07_09.zip"
                                               << "doc" << false;
    QTest::newRow("zip where a folder copy is named") << "2024-03-05 14_07_09.zip"
                                                      << "" << false;
    QTest::newRow("copy of another file") << "2024-03-05 14_07_09.xls"
                                          << "doc" << false;
    // The extension compare is exact: "DOC" fails against "doc".
    QTest::newRow("extension in other case") << "2024-03-05 14_07_09.DOC"
                                             << "doc" << false;
    QTest::newRow("the file itself") << "报告.doc"
                                     << "doc" << false;
    // A temporary is no backup, even with an empty extension.
    QTest::newRow("a temporary") << ".2024-03-05 14_07_09.1a2b3c4d.partial"
                                 << "" << false;
    // A date followed by text other than a time is rejected.
    QTest::newRow("no time of day") << "2024-03-05 copy"
                                    << "" << false;
}

void TestRestoreSearch::backupNames()
{
    QFETCH(QString, name);
    QFETCH(QString, extension);
    QFETCH(bool, isBackup);
    QCOMPARE(IsBackupName(name, extension), isBackup);
}

void TestRestoreSearch::defaultRestorePath_data()
{
    QTest::addColumn<QString>("targetType");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("folder");

    // A file or folder target restores into its parent; a trailing slash on a folder is ignored.
    QTest::newRow("file") << TaskText::file() << "/data/report.doc"
                          << "/data";
    QTest::newRow("folder") << TaskText::folder() << "/data/Docs"
                            << "/data";
    QTest::newRow("folder typed with /") << TaskText::folder() << "/data/Docs/"
                                         << "/data";
    // The parent of a file in the root is "/" itself.
    QTest::newRow("file in the root") << TaskText::file() << "/report.doc"
                                      << "/";
    // A database target gives its own path, not a parent.
    QTest::newRow("database") << TaskText::sqlServer() << "/var/db"
                              << "/var/db";
    // An unknown type gives an empty folder.
    QTest::newRow("unknown type") << ""
                                  << "/data/Docs"
                                  << "";
}

void TestRestoreSearch::defaultRestorePath()
{
    QFETCH(QString, targetType);
    QFETCH(QString, target);
    QFETCH(QString, folder);
    QCOMPARE(DefaultRestorePath(targetType, target), folder);
}

void TestRestoreSearch::backupExtension_data()
{
    QTest::addColumn<bool>("compressed");
    QTest::addColumn<QString>("targetType");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("extension");

    // Compression gives zip whatever the target.
    QTest::newRow("compressed file") << true << TaskText::file() << "/data/report.doc"
                                     << "zip";
    QTest::newRow("compressed folder") << true << TaskText::folder() << "/data/Docs"
                                       << "zip";
    // An uncompressed file keeps its own extension.
    QTest::newRow("file") << false << TaskText::file() << "/data/report.doc"
                          << "doc";
    QTest::newRow("file without extension") << false << TaskText::file() << "/data/README"
                                            << "";
    // Only the last name part counts: the dot in "my.data" gives no extension.
    QTest::newRow("dot only in a folder name") << false << TaskText::file() << "/my.data/readme"
                                               << "";
    // A folder gets no extension, even with a dot in its name.
    QTest::newRow("folder") << false << TaskText::folder() << "/data/v1.2"
                            << "";
    // An uncompressed database gives bak.
    QTest::newRow("database") << false << TaskText::sqlServer() << "/var/db"
                              << "bak";
    // An unknown type gives no extension.
    QTest::newRow("unknown type") << false << ""
                                  << "/data/a.txt"
                                  << "";
}

void TestRestoreSearch::backupExtension()
{
    QFETCH(bool, compressed);
    QFETCH(QString, targetType);
    QFETCH(QString, target);
    QFETCH(QString, extension);
    QCOMPARE(BackupExtension(compressed, targetType, target), extension);
}

// Builds a main with only a QCoreApplication and runs every slot of the class.
QTEST_GUILESS_MAIN(TestRestoreSearch)
#include "tst_restore_search.moc"
