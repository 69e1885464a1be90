// Benchmark driver: each subcommand runs one of our real file operations once, so
// bench/run.sh can time it beside the usual command-line tools.

#include "engine/backup_job.h"
#include "engine/clock.h"
#include "engine/offsite_send.h"
#include "engine/task_texts.h"
#include "platform/archiver.h"
#include "platform/backup_verify.h"
#include "platform/delete_folder.h"
#include "platform/open_files_limit.h"
#include "platform/shell_copy.h"
#include "platform/tree_restore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kFiles = 10000;
constexpr int kFolders = 300;
// 50 << 20 is 52,428,800 bytes.
constexpr qint64 kBigFileSize = qint64(50) << 20;

// Pseudo-text with the redundancy of real documents: a vocabulary used with Zipf-like
// frequencies, varied line shapes and numbers that rarely repeat.
class TextMaker
{
public:
    // The maker keeps a reference to the caller's generator and draws from it in turn with the
    // caller. Every byte therefore depends on the seed and on the exact order of all draws. The
    // 6000 words may repeat.
    explicit TextMaker(std::mt19937_64& random) : m_random(random)
    {
        static constexpr std::array<const char*, 40> kSyllables{
            "ka",  "lo",  "mi",  "ter", "son",  "ra", "vel", "en",  "dis", "pro",
            "ic",  "at",  "ion", "al",  "ment", "re", "co",  "de",  "in",  "ex",
            "sta", "tor", "ble", "ing", "ed",   "un", "per", "con", "ver", "tri",
            "qu",  "zo",  "ph",  "ly",  "ou",   "ba", "ne",  "gi",  "fa",  "wu"};
        for (int i = 0; i < 6000; ++i) {
            std::string word;
            // The remainder of 4 is 0 to 3, so a word has 1 to 4 syllables.
            for (int s = 1 + int(m_random() % 4); s > 0; --s)
                word += kSyllables[m_random() % kSyllables.size()];
            m_words.push_back(word);
        }
    }

    // Whole lines are added until the text reaches size, then it is cut to exactly size. The last
    // line is usually cut short and may lack its newline. Any style not listed falls back to
    // prose, and a size of 0 gives an empty array.
    QByteArray make(qint64 size, const std::string& style)
    {
        std::string out;
        out.reserve(size_t(size) + 256);
        while (qint64(out.size()) < size) {
            if (style == "code")
                codeLine(out);
            else if (style == "log")
                logLine(out);
            else if (style == "csv")
                csvLine(out);
            else
                proseLine(out);
            out += '\n';
        }
        out.resize(size_t(size));
        return QByteArray::fromStdString(out);
    }

private:
    // u lies in [0,1), so exp(u·ln 6000) lies in [1,6000), and rank never drops below 1. For
    // example, u = 0.5 gives about 77.46, so rank 77 and m_words[76]. The min keeps rank 6000 from
    // going past the end.
    const std::string& word()
    {
        // Rank r is drawn with probability about 1/r.
        const double u = std::uniform_real_distribution<double>(0, 1)(m_random);
        const auto rank = size_t(std::exp(u * std::log(double(m_words.size()))));
        return m_words[std::min(rank, m_words.size()) - 1];
    }
    // below must be positive: a remainder by zero is undefined.
    int number(int below) { return int(m_random() % unsigned(below)); }

    void proseLine(std::string& out)
    {
        // A line has 6 to 17 words. The last ends with a full stop, and each other word is
        // followed by a comma one time in nine.
        for (int n = 6 + number(12); n > 0; --n) {
            out += word();
            out += n == 1 ? "." : number(9) == 0 ? ", " : " ";
        }
    }
    void codeLine(std::string& out)
    {
        // Indents are 0, 4, 8 or 12 spaces.
        out.append(size_t(4 * number(4)), ' ');
        // There are six shapes, and shape 5 only closes a brace, so the braces are not balanced.
        switch (number(6)) {
        case 0:
            out += "if (" + word() + "_" + word() + " > " + std::to_string(number(1000)) + ") {";
            break;
        case 1:
            out += "auto " + word() + " = " + word() + "(" + word() + ", " +
                   std::to_string(number(100)) + ");";
            break;
        case 2:
            out += "return " + word() + "." + word() + "();";
            break;
        case 3:
            out += "// " + word() + " " + word() + " " + word() + " " + word();
            break;
        case 4:
            out += "int " + word() + "Count = " + std::to_string(number(65536)) + ";";
            break;
        default:
            out += "}";
        }
    }
    void logLine(std::string& out)
    {
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "2024-03-%02d %02d:%02d:%02d.%03d ", 1 + number(28),
                      number(24), number(60), number(60), number(1000));
        // Every level is five characters wide, so the columns after it line up.
        static constexpr std::array<const char*, 4> kLevels{"INFO ", "DEBUG", "WARN ", "ERROR"};
        out += stamp;
        out += kLevels[size_t(number(4))];
        out += " [" + word() + "] " + word() + " " + word() + " " + word() +
               " id=" + std::to_string(number(1000000)) + " took " + std::to_string(number(900)) +
               "ms";
    }
    void csvLine(std::string& out)
    {
        out += std::to_string(number(100000)) + "," + word() + "," + std::to_string(number(500)) +
               "." + std::to_string(number(100)) + "," + word() + " " + word() + "," +
               std::to_string(number(2)) + "," + std::to_string(2000 + number(25));
    }

    std::mt19937_64& m_random;
    std::vector<std::string> m_words;
};

QByteArray randomBytes(std::mt19937_64& random, qint64 size)
{
    // The eight extra bytes keep the last 8-byte copy in bounds when size is not a multiple of 8.
    // For example, size 10 writes bytes 0–15 of an 18-byte buffer, then cuts it to 10. Size 0
    // writes nothing.
    QByteArray data(size + 8, Qt::Uninitialized);
    for (qint64 i = 0; i < size; i += 8) {
        const quint64 value = random();
        std::memcpy(data.data() + i, &value, 8);
    }
    data.truncate(size);
    return data;
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    // A short write counts as a failure just like a failed open.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// About 10,000 files of 1–64 KiB in a few hundred folders, a third random bytes,
// plus three 50 MiB files that are half random, half text in different layouts.
int makeTree(const QString& root)
{
    // The fixed seed makes every run produce the same tree. Because TextMaker shares the
    // generator, changing any draw changes all content after it.
    std::mt19937_64 random(20240305);
    TextMaker text(random);
    QStringList folders{root};
    for (int i = 0; i < kFolders; ++i) {
        // The first folders take most children, so the tree has some depth.
        const QString parent = folders[qsizetype(random() % std::min<quint64>(folders.size(), 40))];
        const QString name =
            i % 10 == 0 ? QStringLiteral("资料 %1").arg(i) : QStringLiteral("folder-%1").arg(i);
        folders.append(parent + u'/' + name);
    }
    for (const QString& folder : std::as_const(folders)) {
        if (!QDir().mkpath(folder))
            return 1;
    }

    static constexpr std::array<std::pair<const char*, const char*>, 5> kTextKinds{
        {{"txt", "prose"}, {"cpp", "code"}, {"h", "code"}, {"log", "log"}, {"csv", "csv"}}};
    static constexpr std::array<const char*, 3> kBinaryKinds{"bin", "dat", "db"};
    for (int i = 0; i < kFiles; ++i) {
        const QString& folder = folders[qsizetype(random() % quint64(folders.size()))];
        // Sizes run from 1024 to 65,536 bytes inclusive, since the remainder ranges over 0 to
        // 64,512.
        const qint64 size = 1024 + qint64(random() % (63 * 1024 + 1));
        QByteArray data;
        QString extension;
        // Every third file, 3,334 of 10,000, is random bytes.
        if (i % 3 == 0) {
            data = randomBytes(random, size);
            extension = QString::fromLatin1(kBinaryKinds[random() % kBinaryKinds.size()]);
        } else {
            const auto& kind = kTextKinds[random() % kTextKinds.size()];
            data = text.make(size, kind.second);
            extension = QString::fromLatin1(kind.first);
        }
        // The index in the name keeps names unique even when two files land in the same folder.
        if (!writeFile(QStringLiteral("%1/file-%2.%3").arg(folder).arg(i).arg(extension), data))
            return 1;
    }

    // Random first, text first, and 3 MiB stretches taking turns.
    const QString big = root + QStringLiteral("/大文件");
    if (!QDir().mkpath(big))
        return 1;
    const qint64 half = kBigFileSize / 2;
    const qint64 stretch = qint64(3) << 20;
    QByteArray mixed;
    // Stretches alternate, starting with random bytes. Sixteen stretches reach 48 MiB, and a
    // seventeenth, random, one makes 51 MiB. Cutting to 50 MiB keeps 2 MiB of that last stretch.
    for (int part = 0; mixed.size() < kBigFileSize; ++part)
        mixed += part % 2 ? text.make(stretch, "log") : randomBytes(random, stretch);
    mixed.truncate(kBigFileSize);
    // The || stops at the first file that fails to write.
    if (!writeFile(big + QStringLiteral("/disk.img"),
                   randomBytes(random, half) + text.make(half, "prose")) ||
        !writeFile(big + QStringLiteral("/export.dat"),
                   text.make(half, "csv") + randomBytes(random, half)) ||
        !writeFile(big + QStringLiteral("/mixed.bin"), mixed))
        return 1;
    return 0;
}

// Many tiny files, as a mail folder or a source tree holds them: `count` files of 1–256
// bytes, a thousand to a folder.
int makeTinyTree(const QString& root, int count)
{
    // This seed differs from makeTree's, so the two trees draw different sequences.
    std::mt19937_64 random(20240306);
    TextMaker text(random);
    for (int i = 0; i < count; ++i) {
        const QString folder = QStringLiteral("%1/part-%2").arg(root).arg(i / 1000);
        // A folder is made just before its first file, at each multiple of 1000. A count of zero
        // or less makes nothing and returns 0.
        if (i % 1000 == 0 && !QDir().mkpath(folder))
            return 1;
        // make already returns exactly the size asked for, 1 to 256 bytes, so left(256) changes
        // nothing.
        const QByteArray data = text.make(1 + qint64(random() % 256), "prose").left(256);
        if (!writeFile(QStringLiteral("%1/note-%2.txt").arg(folder).arg(i), data))
            return 1;
    }
    return 0;
}

// Both the error and the counts go to stderr.
int report(const TransferResult& result)
{
    if (!result.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(result.error));
        return 1;
    }
    std::fprintf(stderr, "%lld files, %lld bytes\n", result.files, result.bytes);
    return 0;
}

int runJob(const QString& source, const QString& saveDir, bool zip)
{
    const SystemClock clock;
    BackupJob job;
    job.taskId = 1;
    job.name = QStringLiteral("bench");
    job.targetType = TaskText::folder();
    job.target = source;
    job.canRar = zip;
    job.savePath = saveDir;
    job.saveDays = 30;
    // The job keeps a pointer to clock, which stays alive here until execute returns.
    job.clock = &clock;
    const BackupResult result = job.execute();
    if (!result.success) {
        std::fprintf(stderr, "%s\n", qPrintable(result.reason));
        return 1;
    }
    std::fprintf(stderr, "%s: %lld files, %lld bytes\n", qPrintable(result.outputPath),
                 result.files, result.bytes);
    return 0;
}

// A folder copy that shares unchanged files with the newest copy in the save folder,
// as a task does with 设置's sharing setting on.
int runLinkedJob(const QString& source, const QString& saveDir)
{
    const SystemClock clock;
    BackupJob job;
    job.taskId = 1;
    job.name = QStringLiteral("bench");
    job.targetType = TaskText::folder();
    job.target = source;
    job.savePath = saveDir;
    job.saveDays = 30;
    job.clock = &clock;
    // Apart from this flag, the job matches runJob without zip, since canRar stays at its default.
    job.linkCopies = true;
    const BackupResult result = job.execute();
    if (!result.success) {
        std::fprintf(stderr, "%s\n", qPrintable(result.reason));
        return 1;
    }
    std::fprintf(stderr, "%s: %lld files, %lld bytes, %lld shared, %lld bytes written\n",
                 qPrintable(result.outputPath), result.files, result.bytes, result.sharedFiles,
                 result.writtenBytes);
    return 0;
}

// Checks a backup against the manifest beside it, as --verify does.
int runVerify(const QString& backup)
{
    const VerifyReport report = VerifyBackup(backup);
    std::fprintf(stderr, "%lld files, %lld bytes checked, %lld damaged%s\n", report.files,
                 report.bytes, qint64(report.damaged.size()),
                 report.hadManifest ? "" : ", no manifest");
    for (const QString& item : report.damaged)
        std::fprintf(stderr, "%s\n", qPrintable(item));
    if (!report.error.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(report.error));
    // Only the Intact verdict returns 0. Damaged items print one per line before it.
    return report.verdict == VerifyReport::Verdict::Intact ? 0 : 1;
}

// One snapshot of BACKUP sent to REPO as a task's run sends it, without the upkeep
// (retention, prune, check), with restic's own RESTIC_PASSWORD_FILE. Prints the bytes
// the snapshot added.
int runOffsite(const QString& backup, const QString& repository)
{
    OffsiteSend send;
    send.repository = repository;
    send.path = backup;
    send.taskId = 1;
    send.taskName = QStringLiteral("bench");
    send.made = QDateTime::currentDateTime();
    send.now = send.made;
    // Prune and check are stamped at the same moment as now, and saveDays is left empty. Together
    // with the header's note, this is how the upkeep is left out.
    send.state.pruned = send.now;
    send.state.checked = send.now;
    send.saveDays = std::nullopt;
    const OffsiteOutcome outcome =
        send.execute([](const QString&) { return Result<std::optional<QByteArray>>{}; });
    std::printf("%s\n", qPrintable(outcome.text));
    return outcome.sent ? 0 : 1;
}

int usage()
{
    std::fprintf(stderr, "usage: varnik-bench gen DIR\n"
                         "       varnik-bench copy SRC DST\n"
                         "       varnik-bench zip SRC OUT.zip\n"
                         "       varnik-bench gen-tiny DIR COUNT\n"
                         "       varnik-bench extract ZIP DST\n"
                         "       varnik-bench restore BACKUP INTO NAME\n"
                         "       varnik-bench delete DIR\n"
                         "       varnik-bench job SRC SAVEDIR [zip]\n"
                         "       varnik-bench linked SRC SAVEDIR\n"
                         "       varnik-bench verify BACKUP\n"
                         "       varnik-bench offsite BACKUP REPO\n");
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    // Called before the command is chosen, so every subcommand runs under it.
    RaiseOpenFilesLimit();
    const QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    const QString command = args.value(0);
    if (command == QStringLiteral("gen") && args.size() == 2)
        return makeTree(args[1]);
    if (command == QStringLiteral("gen-tiny") && args.size() == 3)
        return makeTinyTree(args[1], args[2].toInt());
    if (command == QStringLiteral("restore") && args.size() == 4)
        return report(RestoreTree(args[1], args[2], args[3], {}));
    if (command == QStringLiteral("copy") && args.size() == 3)
        return report(ShellCopy(args[1], args[2]));
    if (command == QStringLiteral("zip") && args.size() == 3)
        return report(Archiver::PackZip(args[1], args[2]));
    if (command == QStringLiteral("extract") && args.size() == 3)
        return report(Archiver::Extract(args[1], args[2]));
    // delete has no counts to report, only its status.
    if (command == QStringLiteral("delete") && args.size() == 2) {
        const Status deleted = DeleteFolder(args[1]);
        if (!deleted.ok())
            std::fprintf(stderr, "%s\n", qPrintable(deleted.error));
        return deleted.ok() ? 0 : 1;
    }
    if (command == QStringLiteral("job") && (args.size() == 3 || args.size() == 4)) {
        // The optional fourth word must be exactly "zip". Anything else is a usage error.
        if (args.size() == 4 && args[3] != QStringLiteral("zip"))
            return usage();
        return runJob(args[1], args[2], args.size() == 4);
    }
    if (command == QStringLiteral("linked") && args.size() == 3)
        return runLinkedJob(args[1], args[2]);
    if (command == QStringLiteral("verify") && args.size() == 2)
        return runVerify(args[1]);
    if (command == QStringLiteral("offsite") && args.size() == 3)
        return runOffsite(args[1], args[2]);
    return usage();
}
