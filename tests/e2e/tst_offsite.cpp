/*
 * End-to-end tests of sending each local backup to an off-site restic repository and of restoring
 * from it. Fixture makes a sandbox task, writes the restic password to a file, points the task and
 * the settings at a repository, and runs restic directly to set up and inspect the repository.
 * RestServer serves a folder over restic's REST protocol through rclone, so the server can be
 * stopped mid-test. Keyring starts a private D-Bus session with GNOME Keyring, so a password can
 * come from the secret store. ProcessWatch and resticChild scan /proc for the restic processes the
 * program starts, their command lines and environments.
 */
#include "cli_sandbox.h"
#include "test_bytes.h"
#include "tree_snapshot.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTest>
#include <QTimeZone>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Texts searched for in the program's output; NotSent also marks where failureReason() finds the
// reason.
const QString Sent = QStringLiteral("异地备份完成：新增");
const QString NotSent = QStringLiteral("本地备份完成，异地备份失败：");
const QString Restored = QStringLiteral("数据恢复完成！");

// True when the named program is found on PATH.
bool have(const char* program)
{
    return !QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty();
}

// Runs one statement with its values bound in order, on a connection of its own.
bool execSql(const QString& db, const QString& statement, const QVariantList& values)
{
    static int connections = 0;
    // A static counter gives every call a new connection name, so no two calls share one.
    const QString connection = QStringLiteral("tst_offsite-%1").arg(++connections);
    bool done = false;
    {
        QSqlDatabase sql = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        sql.setDatabaseName(db);
        if (sql.open()) {
            QSqlQuery query(sql);
            query.prepare(statement);
            for (const QVariant& value : values)
                query.addBindValue(value);
            done = query.exec();
            if (!done)
                qWarning() << statement << query.lastError().text();
        }
        sql.close();
    }
    // The QSqlDatabase object is gone by now, so removeDatabase() finds the connection unused; the
    // result is false when the open or the statement failed.
    QSqlDatabase::removeDatabase(connection);
    return done;
}

// A port on 127.0.0.1 that nothing listens on just now.
int freePort()
{
    // The port is left at 0, so bind() has the kernel pick a free loopback port, and getsockname()
    // reads back the port it chose. The socket is closed before returning, so the port is free
    // again. A failed socket, bind or lookup gives 0.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// True when a TCP connection to the loopback port succeeds; RestServer polls this until rclone
// listens.
bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

qint64 folderSize(const QString& folder)
{
    qint64 total = 0;
    // Adds up every file, hidden ones and those in subfolders included; folders add nothing.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

// "新增 12.3 KB" back to bytes, -1 when the line has no such figure.
qint64 addedBytes(const QString& line)
{
    // Converts the figure after Sent back to bytes. For "新增 12.3 KB", KB sits at index 1 of units,
    // so the loop multiplies once: 12.3 × 1024 = 12595.2, truncated to 12595. Bytes (index 0) are
    // not multiplied, and MB is multiplied by 1024 twice.
    static const QRegularExpression pattern(
        QStringLiteral("异地备份完成：新增 ([0-9.]+) (字节|KB|MB|GB)"));
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch())
        return -1;
    const QStringList units{QStringLiteral("字节"), QStringLiteral("KB"), QStringLiteral("MB"),
                            QStringLiteral("GB")};
    double value = match.captured(1).toDouble();
    for (qsizetype i = units.indexOf(match.captured(2)); i > 0; --i)
        value *= 1024;
    return static_cast<qint64>(value);
}

// What follows the failure's words in the line.
QString failureReason(const QString& text)
{
    // Takes the rest of the line after NotSent, trimmed: NotSent + " reason\nmore" gives "reason".
    // Text without NotSent gives an empty string.
    const qsizetype at = text.indexOf(NotSent);
    return at < 0 ? QString() : text.mid(at + NotSent.size()).section(u'\n', 0, 0).trimmed();
}

QStringList stagingIn(const QString& folder)
{
    // Entries whose names start with the dot prefix in the pattern; the restore tests expect none
    // of them to remain.
    return entryNames(folder).filter(QRegularExpression(QStringLiteral("^\\.varnik-offsite-")));
}

// The fields read from one entry of restic's snapshots --json output.
struct Snapshot
{
    QString id;
    QString host;
    QStringList tags;
    QStringList paths;
};

// A task whose backups go to an off-site repository, restic's password in a file.
class Fixture
{
public:
    // source can use box here because box is declared first and so is constructed first.
    Fixture() : source(box.path(QStringLiteral("数据/源 文件夹")))
    {
        // A fixed text plus a random 64-bit hex number gives each fixture a distinct password,
        // which ProcessWatch and passwordFromSecretStore then search for in command lines,
        // environments, output and settings files.
        password =
            "Varnik-测试-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        writeFile(passwordFile(), password);
        // An empty bin folder, used as the only PATH entry when a test needs restic not to be
        // found.
        QDir().mkpath(box.path(QStringLiteral("bin")));
    }

    QString passwordFile() const { return box.path(QStringLiteral("仓库 密码")); }
    QString sourceFile() const { return source + QStringLiteral("/数据 0.bin"); }

    // By default four 1 MiB files, each from randomBytes with a different second argument, plus a
    // 5000-byte text file in a subfolder and a hidden file. Stops and returns false at the first
    // failed write.
    bool writeSource(int files = 4, qsizetype each = 1024 * 1024) const
    {
        for (int i = 0; i < files; ++i) {
            if (!writeFile(source + QStringLiteral("/数据 %1.bin").arg(i),
                           randomBytes(each, quint32(i + 1))))
                return false;
        }
        return writeFile(source + QStringLiteral("/子 目录/说明.txt"), textBytes(5000)) &&
               writeFile(source + QStringLiteral("/.隐藏"), "hidden");
    }

    // The task, the repository set in the settings and, unless given, made by restic here.
    bool setUp(const QString& where = {}, int saveDays = 7)
    {
        // With no argument the repository is a local folder in the sandbox; otherwise it is taken
        // as given, such as a REST URL.
        repository = where.isEmpty() ? box.path(QStringLiteral("异地 仓库")) : where;
        // A task whose target type is a file backs up only sourceFile(); any other type backs up
        // the whole source folder.
        TaskRow row(targetType == QLatin1String("文件") ? sourceFile() : source);
        row.name = name;
        row.targetType = targetType;
        row.zip = zip;
        row.enabled = enabled;
        row.saveDays = saveDays;
        id = box.insertTask(row);
        // The task is marked for off-site sending, and the repository is set in T_Application with
        // no WHERE, so every row there gets it. A failed insert (id of 0 or below) skips both
        // updates.
        return id > 0 &&
               execSql(box.db(),
                       QStringLiteral("UPDATE T_Task SET Task_Offsite = ? WHERE Task_Id = ?"),
                       {QStringLiteral("是"), id}) &&
               execSql(box.db(), QStringLiteral("UPDATE T_Application SET OffsiteRepository = ?"),
                       {repository});
    }

    // Needs setUp() first, because that is where repository is set.
    bool init() const { return restic({QStringLiteral("init")}).exited(0); }

    // restic as the user runs it, on the repository with the password file.
    Outcome restic(const QStringList& args) const
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // restic reads the password from this file, rclone its config from a path inside the
        // sandbox, and TZ is passed on only when a test sets timeZone.
        env.insert(QStringLiteral("RESTIC_PASSWORD_FILE"), passwordFile());
        env.insert(QStringLiteral("RCLONE_CONFIG"), box.path(QStringLiteral("rclone.conf")));
        if (!timeZone.isEmpty())
            env.insert(QStringLiteral("TZ"), timeZone);
        process.setProcessEnvironment(env);
        // --no-cache keeps restic from using a local cache between calls.
        process.start(QStringLiteral("restic"),
                      QStringList{QStringLiteral("-r"), repository, QStringLiteral("--no-cache")} +
                          args);
        return finishProcess(process);
    }

    QList<Snapshot> snapshots() const
    {
        // On failure this warns and returns an empty list, which the callers' size checks then
        // report.
        const Outcome listed = restic({QStringLiteral("snapshots"), QStringLiteral("--json")});
        QList<Snapshot> found;
        if (!listed.exited(0)) {
            qWarning().noquote() << listed.describe();
            return found;
        }
        for (const QJsonValue& value : QJsonDocument::fromJson(listed.out.toUtf8()).array()) {
            const QJsonObject object = value.toObject();
            Snapshot snapshot;
            snapshot.id = object.value(QStringLiteral("id")).toString();
            snapshot.host = object.value(QStringLiteral("hostname")).toString();
            for (const QJsonValue& tag : object.value(QStringLiteral("tags")).toArray())
                snapshot.tags << tag.toString();
            for (const QJsonValue& path : object.value(QStringLiteral("paths")).toArray())
                snapshot.paths << path.toString();
            found << snapshot;
        }
        return found;
    }

    // Gives the program the password through restic's own variable.
    void passwordInEnvironment()
    {
        // Sets the variable for the program runs the sandbox starts; restic calls made through
        // Fixture set it themselves.
        box.setEnvironment(QStringLiteral("RESTIC_PASSWORD_FILE"), passwordFile());
    }

    Outcome run() const { return box.run({QStringLiteral("--run"), QString::number(id)}); }

    QString newestBackup() const
    {
        const QStringList backups = backupsIn(box.taskFolder(name));
        // The last name backupsIn() returns, as a full path, or empty when the task has no backup.
        return backups.isEmpty() ? QString() : box.taskFolder(name) + u'/' + backups.last();
    }

    // The newest backup holds the source as it is now, byte for byte.
    bool backupComplete() const
    {
        const QString backup = newestBackup();
        // False when there is no backup; otherwise every path and content under the newest backup
        // must equal those under the source.
        return !backup.isEmpty() && snapshotTree(backup) == snapshotTree(source);
    }

    // Waits up to ProcessTimeoutMs, and on timeout kills the process and waits again, so a hung
    // child still yields an Outcome. Keyring uses it as well.
    static Outcome finishProcess(QProcess& process)
    {
        Outcome outcome;
        if (!process.waitForFinished(ProcessTimeoutMs)) {
            process.kill();
            process.waitForFinished(ProcessTimeoutMs);
        }
        outcome.code = process.exitCode();
        outcome.status = process.exitStatus();
        outcome.out = QString::fromUtf8(process.readAllStandardOutput());
        outcome.err = QString::fromUtf8(process.readAllStandardError());
        return outcome;
    }

    Sandbox box;
    // Must stay declared after box: the constructor builds it from box.path(), and members are
    // initialised in declaration order.
    const QString source;
    // The task as setUp() stores it.
    QString name = defaultTaskName();
    QString targetType = QStringLiteral("文件夹");
    bool zip = false;
    // headlessStopEndsUpload sets this to true and then sees a restic backup start under
    // --headless without any --run.
    bool enabled = false;
    // For restic here too, when the program is given one.
    QString timeZone;
    QByteArray password;
    QString repository;
    // Stays -1 until setUp() inserts the task.
    int id = -1;
};

// rclone serving a folder as a restic REST server on 127.0.0.1.
class RestServer
{
public:
    RestServer(const QString& folder, const QString& config) : m_folder(folder), m_config(config)
    {
        // The port is chosen here, so repository() is known before start() and stays the same
        // across a stop and a restart.
        m_port = freePort();
    }
    ~RestServer() { stop(); }

    QString repository() const { return QStringLiteral("rest:http://127.0.0.1:%1/").arg(m_port); }

    bool start()
    {
        // A new QProcess each time lets serverGoneLeavesLocalBackup start the server again after
        // stop().
        m_process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("RCLONE_CONFIG"), m_config);
        m_process->setProcessEnvironment(env);
        // Merged channels let readAll() below show rclone's stdout and stderr together when it
        // fails.
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->start(QStringLiteral("rclone"),
                         {QStringLiteral("serve"), QStringLiteral("restic"),
                          QStringLiteral("--addr"), QStringLiteral("127.0.0.1:%1").arg(m_port),
                          m_folder});
        if (!m_process->waitForStarted(ProcessTimeoutMs))
            return false;
        const QDeadlineTimer deadline(AppearTimeoutMs);
        // Probes the port until the deadline; waitForFinished(50) both paces the loop and notices
        // when rclone exits early, which ends it.
        while (!deadline.hasExpired()) {
            if (accepts(m_port))
                return true;
            if (m_process->waitForFinished(50))
                break;
        }
        qWarning().noquote() << "rclone:" << m_process->readAll();
        return false;
    }

    // Kills and waits only for a process still running, then drops it; the destructor calls this
    // too, so a test that fails midway does not leave rclone behind.
    void stop()
    {
        if (m_process && m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(ProcessTimeoutMs);
        }
        m_process.reset();
    }

private:
    QString m_folder;
    QString m_config;
    int m_port = 0;
    std::unique_ptr<QProcess> m_process;
};

// A session bus of its own with GNOME Keyring's secret service on it, the login
// keyring unlocked, its files in the sandbox.
class Keyring
{
public:
    explicit Keyring(const Sandbox& box)
    {
        m_env = QProcessEnvironment::systemEnvironment();
        // HOME, data and runtime folders inside the sandbox, so the bus and the keyring files stay
        // there and not with the user's.
        m_env.insert(QStringLiteral("HOME"), box.path(QStringLiteral("home")));
        m_env.insert(QStringLiteral("XDG_DATA_HOME"), box.path(QStringLiteral("data")));
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), box.path(QStringLiteral("run")));
    }
    ~Keyring()
    {
        // The keyring daemon leaves with its bus.
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.kill();
            m_bus.waitForFinished(ProcessTimeoutMs);
        }
    }

    // Empty once it runs, else why not.
    QString start()
    {
        m_bus.setProcessEnvironment(m_env);
        // --print-address=1 writes the bus address to stdout; --nofork keeps the daemon as this
        // QProcess, so killing it ends the bus.
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"),
                     QStringLiteral("--print-address=1")});
        m_bus.waitForStarted(ProcessTimeoutMs);
        const QDeadlineTimer deadline(AppearTimeoutMs);
        // Waits until a whole line is readable, the deadline passes, or the daemon stops.
        while (!m_bus.canReadLine() && !deadline.hasExpired() && m_bus.state() == QProcess::Running)
            m_bus.waitForReadyRead(100);
        address = QString::fromUtf8(m_bus.readLine()).trimmed();
        if (address.isEmpty())
            return QStringLiteral("dbus-daemon 没有给出地址：") +
                   QString::fromUtf8(m_bus.readAllStandardError());
        // Later processes started through run() use this bus.
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        // With --unlock it reads the login keyring's password on stdin, makes the
        // keyring and stays in the background once it serves the bus.
        const Outcome daemon =
            run(QStringLiteral("gnome-keyring-daemon"),
                {QStringLiteral("--unlock"), QStringLiteral("--components=secrets")},
                "keyring-password");
        // Returns an empty string on success, otherwise the reason, which passwordFromSecretStore
        // passes to QSKIP.
        if (!daemon.exited(0))
            return QStringLiteral("gnome-keyring-daemon 未能启动：") + daemon.describe();
        return {};
    }

    // As QtKeychain's libsecret backend stores a password: attributes user (the key),
    // server (the service) and type.
    bool store(const QString& key, const QByteArray& password)
    {
        // secret-tool reads the secret from stdin, which run() fills with the password.
        const Outcome stored =
            run(QStringLiteral("secret-tool"),
                {QStringLiteral("store"), QStringLiteral("--label=Varnik"), QStringLiteral("user"),
                 key, QStringLiteral("server"), QStringLiteral("Varnik备份器"),
                 QStringLiteral("type"), QStringLiteral("plaintext")},
                password);
        if (!stored.exited(0))
            qWarning().noquote() << stored.describe();
        return stored.exited(0);
    }

    QString address;

private:
    Outcome run(const QString& program, const QStringList& args, const QByteArray& input)
    {
        QProcess process;
        process.setProcessEnvironment(m_env);
        process.start(program, args);
        process.waitForStarted(ProcessTimeoutMs);
        // Writes the input and closes stdin, so the program reading it sees the end of the data.
        process.write(input);
        process.closeWriteChannel();
        return Fixture::finishProcess(process);
    }

    QProcessEnvironment m_env;
    QProcess m_bus;
};

// Every process's command line and environment, looked at while a run is under way.
struct ProcessWatch
{
    // secret is the text to look for; program is the process id whose restic children are watched.
    ProcessWatch(QByteArray secret, qint64 program) : secret(std::move(secret)), program(program) {}

    // The parent's process id from /proc/<pid>/stat: after the command's closing parenthesis.
    static qint64 parentOf(const QString& pid)
    {
        // The stat line reads "pid (comm) state ppid ...", and comm may hold spaces or
        // parentheses, so the text is split after the last ')'. The +2 skips ") ". For "123 (a b)
        // S 45 ..." the fields are "S", "45", … and field 1, 45, is the parent. Unreadable or
        // short files give -1.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return fields.size() > 1 ? fields.at(1).toLongLong() : -1;
    }

    void look()
    {
        const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
        for (const QString& pid : pids) {
            // Only numeric entries under /proc are processes; a process that ends between listing
            // and opening fails the open and is skipped.
            if (!pid.front().isDigit())
                continue;
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (!cmdline.open(QIODevice::ReadOnly))
                continue;
            const QByteArray command = cmdline.readAll();
            // cmdline is NUL-separated, so the text up to the first NUL is argv[0], whose base
            // name is compared with restic.
            if (QFileInfo(QString::fromUtf8(command.left(command.indexOf('\0')))).fileName() ==
                    QLatin1String("restic") &&
                parentOf(pid) == program) {
                sawRestic = true;
                // Once a restic child is seen with /dev/fd/3, a path to an inherited file
                // descriptor, on its command line, onPipe stays true.
                onPipe = onPipe || command.contains("/dev/fd/3");
            }
            QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
            const QByteArray environment =
                environ.open(QIODevice::ReadOnly) ? environ.readAll() : QByteArray();
            // Every process is checked, not just restic. An environment that cannot be read counts
            // as empty, and a leak is recorded as its command line with NULs turned into spaces.
            if (command.contains(secret) || environment.contains(secret))
                leaks << QString::fromUtf8(command).replace(u'\0', u' ');
        }
    }

    const QByteArray secret;
    const qint64 program;
    bool sawRestic = false;
    bool onPipe = false;
    QStringList leaks;
};

// The process id of the restic running `command` that `parent` started, 0 when none runs.
qint64 resticChild(qint64 parent, const QByteArray& command)
{
    // Returns the first process whose parent is `parent`, whose argv[0] base name is restic and
    // which has `command` as one whole argument, such as "backup".
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& pid : pids) {
        if (!pid.front().isDigit() || ProcessWatch::parentOf(pid) != parent)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> args = cmdline.readAll().split('\0');
        if (!args.isEmpty() &&
            QFileInfo(QString::fromUtf8(args.first())).fileName() == QLatin1String("restic") &&
            args.contains(command))
            return pid.toLongLong();
    }
    return 0;
}

} // namespace

// Qt Test class; initTestCase runs once before all the test slots.
class TestOffsite : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void sendsEachBackupAsSnapshot_data();
    void sendsEachBackupAsSnapshot();
    void serverGoneLeavesLocalBackup();
    void failureKeepsLocalBackup_data();
    void failureKeepsLocalBackup();
    void forgetsOnlyThisHostsOldSnapshots_data();
    void forgetsOnlyThisHostsOldSnapshots();
    void staleLockGoesBeforeUpkeep();
    void headlessStopEndsUpload();
    void passwordFromSecretStore();
    void restoresFromSnapshot_data();
    void restoresFromSnapshot();
    void restoresAnotherComputersSnapshot();
    void failedRestoreLeavesNoStaging_data();
    void failedRestoreLeavesNoStaging();
};

void TestOffsite::initTestCase()
{
    // A QSKIP in initTestCase skips every test in the class.
    if (!have("restic"))
        QSKIP("restic 未安装：异地备份的测试需要它");
    // Only what each test gives the program: no password, repository or bus of the user's.
    for (const char* name :
         {"RESTIC_PASSWORD", "RESTIC_PASSWORD_FILE", "RESTIC_PASSWORD_COMMAND", "RESTIC_REPOSITORY",
          "RESTIC_REPOSITORY_FILE", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"})
        qunsetenv(name);
}

void TestOffsite::sendsEachBackupAsSnapshot_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<bool>("command");

    // Each row gives the task name and the tag its snapshots are expected to carry.
    QTest::newRow("Chinese, space and quote") << defaultTaskName() << defaultTaskName() << false;
    // restic would split a tag at the comma.
    QTest::newRow("comma in the name")
        << QStringLiteral("报表,月度") << QStringLiteral("报表，月度") << false;
    QTest::newRow("password from a command") << defaultTaskName() << defaultTaskName() << true;
}

void TestOffsite::sendsEachBackupAsSnapshot()
{
    QFETCH(QString, name);
    QFETCH(QString, tag);
    QFETCH(bool, command);

    Fixture f;
    f.name = name;
    QVERIFY(f.writeSource());
    QVERIFY(f.setUp());
    QVERIFY(f.init());
    if (command)
        f.box.setEnvironment(QStringLiteral("RESTIC_PASSWORD_COMMAND"),
                             QStringLiteral("cat '%1'").arg(f.passwordFile()));
    else
        f.passwordInEnvironment();
    // About 4 MiB from the default writeSource(); 4 × 1048576 + 5000 + 6 = 4199310 bytes, so the
    // bounds below are 41993 bytes.
    const qint64 dataSize = folderSize(f.source);

    const Outcome first = f.run();
    QVERIFY2(first.exited(0) && first.out.contains(Sent), qPrintable(first.describe()));
    const QString firstBackup = f.newestBackup();
    const qint64 repositoryAfterFirst = folderSize(f.repository);
    // A second copy of the same data adds almost nothing: restic stores it once.
    QTest::qWait(1100);
    const Outcome second = f.run();
    QVERIFY2(second.exited(0) && second.out.contains(Sent), qPrintable(second.describe()));
    const qint64 added = addedBytes(second.out);
    // The second run reports less than 1% of the data as added, and the repository folder grows by
    // less than that too.
    QVERIFY2(added >= 0 && added < dataSize / 100, qPrintable(second.out));
    QVERIFY2(folderSize(f.repository) - repositoryAfterFirst < dataSize / 100,
             qPrintable(QString::number(folderSize(f.repository) - repositoryAfterFirst)));

    const QList<Snapshot> snapshots = f.snapshots();
    QCOMPARE(snapshots.size(), 2);
    const QStringList backups{firstBackup, f.newestBackup()};
    QVERIFY(backups.at(0) != backups.at(1));
    // Snapshots pair with backups by position, oldest first. Each one carries this host's name,
    // exactly the three tags, and the local backup's folder as its only path.
    for (qsizetype i = 0; i < snapshots.size(); ++i) {
        const Snapshot& snapshot = snapshots.at(i);
        QCOMPARE(snapshot.host, QSysInfo::machineHostName());
        QCOMPARE(
            QSet<QString>(snapshot.tags.cbegin(), snapshot.tags.cend()),
            (QSet<QString>{QStringLiteral("varnik"), QStringLiteral("task:%1").arg(f.id), tag}));
        QCOMPARE(snapshot.paths, QStringList{backups.at(i)});
    }

    // --backups lists each snapshot by the first 8 characters of its id followed by a tab, and
    // names this computer once per snapshot.
    const Outcome backupList = f.box.run({QStringLiteral("--backups"), QString::number(f.id)});
    QVERIFY2(backupList.exited(0), qPrintable(backupList.describe()));
    for (const Snapshot& snapshot : snapshots)
        QVERIFY2(backupList.out.contains(QStringLiteral("异地快照 %1\t").arg(snapshot.id.left(8))),
                 qPrintable(backupList.out));
    QCOMPARE(backupList.out.count(QStringLiteral("计算机：") + QSysInfo::machineHostName()), 2);

    const Outcome listed = f.box.run({QStringLiteral("--list")});
    // --list shows the repository on a line of its own.
    QVERIFY2(listed.out.contains(QStringLiteral("\n\t异地备份：") + f.repository + u'\n'),
             qPrintable(listed.describe()));
}

void TestOffsite::serverGoneLeavesLocalBackup()
{
    if (!have("rclone"))
        QSKIP("rclone 未安装：无法在本机提供 REST 仓库");
    Fixture f;
    QVERIFY(f.writeSource());
    RestServer server(f.box.path(QStringLiteral("服务器 文件夹")),
                      f.box.path(QStringLiteral("rclone.conf")));
    QVERIFY(server.start());
    // The task's repository is the REST URL of the local rclone server.
    QVERIFY(f.setUp(server.repository()));
    QVERIFY(f.init());
    f.passwordInEnvironment();

    const Outcome first = f.run();
    QVERIFY2(first.exited(0) && first.out.contains(Sent), qPrintable(first.describe()));

    server.stop();
    QVERIFY(
        writeFile(f.source + QStringLiteral("/新 文件.txt"), "written while the server was down"));
    const Outcome down = f.run();
    const QString said = down.out + down.err;
    // With the server gone, the local backup succeeds and only the sending fails: exit 3, NotSent,
    // and a reason saying the server cannot be reached.
    QVERIFY2(down.exited(3) && said.contains(NotSent), qPrintable(down.describe()));
    QVERIFY2(failureReason(said).contains(QStringLiteral("无法连接到仓库服务器")),
             qPrintable(said));
    // Both local backups are there, the newest one matches the source, and no temporaries remain.
    QCOMPARE(backupsIn(f.box.taskFolder()).size(), 2);
    QVERIFY(f.backupComplete());
    QVERIFY(temporariesIn(f.box.taskFolder()).isEmpty());
    const QString listed = f.box.listLine(f.id);
    QVERIFY2(listed.contains(NotSent) && !listed.contains(QStringLiteral("成功")),
             qPrintable(listed));

    // The server comes back on the same port; the wait puts the next backup in a second of its
    // own.
    QVERIFY(server.start());
    QTest::qWait(1100);
    const Outcome back = f.run();
    QVERIFY2(back.exited(0) && back.out.contains(Sent), qPrintable(back.describe()));
    const QList<Snapshot> snapshots = f.snapshots();
    // The failed run sent nothing, so there are two snapshots, and the test expects the last to be
    // the newest backup.
    QCOMPARE(snapshots.size(), 2);
    QCOMPARE(snapshots.last().paths, QStringList{f.newestBackup()});
}

void TestOffsite::failureKeepsLocalBackup_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("reason");

    // No bus and no display: the secret store cannot be asked either.
    QTest::newRow("no password anywhere") << QString() << QStringLiteral("RESTIC_PASSWORD_FILE");
    QTest::newRow("no restic on PATH")
        << QStringLiteral("path") << QStringLiteral("未找到 restic 程序");
    QTest::newRow("wrong password") << QStringLiteral("wrong") << QStringLiteral("仓库密码错误");
    QTest::newRow("no repository there")
        << QStringLiteral("missing") << QStringLiteral("仓库不存在");
}

void TestOffsite::failureKeepsLocalBackup()
{
    QFETCH(QString, setting);
    QFETCH(QString, reason);

    Fixture f;
    QVERIFY(f.writeSource());
    QVERIFY(f.setUp());
    // The missing-repository row never runs restic init.
    if (setting != QLatin1String("missing"))
        QVERIFY(f.init());
    // Removes the display for every row.
    f.box.removeDisplay();
    if (setting == QLatin1String("path")) {
        f.passwordInEnvironment();
        // PATH holds only the empty bin folder, so restic cannot be found.
        f.box.setEnvironment(QStringLiteral("PATH"), f.box.path(QStringLiteral("bin")));
    } else if (setting == QLatin1String("wrong")) {
        QVERIFY(writeFile(f.box.path(QStringLiteral("别的 密码")), "not the password"));
        f.box.setEnvironment(QStringLiteral("RESTIC_PASSWORD_FILE"),
                             f.box.path(QStringLiteral("别的 密码")));
    } else if (setting == QLatin1String("missing")) {
        f.passwordInEnvironment();
    }

    const Outcome run = f.run();
    const QString said = run.out + run.err;
    // Every row exits 3 with NotSent, a reason matching the row, a complete local backup and no
    // temporaries.
    QVERIFY2(run.exited(3) && said.contains(NotSent), qPrintable(run.describe()));
    QVERIFY2(failureReason(said).contains(reason), qPrintable(said));
    QVERIFY(f.backupComplete());
    QVERIFY(temporariesIn(f.box.taskFolder()).isEmpty());
    // Without a repository there is nothing for restic to list.
    if (setting != QLatin1String("missing"))
        QVERIFY(f.snapshots().isEmpty());
}

void TestOffsite::forgetsOnlyThisHostsOldSnapshots_data()
{
    QTest::addColumn<QString>("timeZone");

    QTest::newRow("UTC") << QStringLiteral("UTC");
    // Local times eight hours off UTC: a zone mixed up moves the cutoff by that much.
    QTest::newRow("Asia/Shanghai") << QStringLiteral("Asia/Shanghai");
}

void TestOffsite::forgetsOnlyThisHostsOldSnapshots()
{
    QFETCH(QString, timeZone);

    Fixture f;
    // One 4096-byte file and seven days to keep.
    QVERIFY(f.writeSource(1, 4096));
    QVERIFY(f.setUp({}, 7));
    QVERIFY(f.init());
    f.passwordInEnvironment();
    f.timeZone = timeZone;
    // restic and the program get the same TZ, so both read the --time strings in the same zone.
    f.box.setEnvironment(QStringLiteral("TZ"), timeZone);
    const QString task = QStringLiteral("task:%1").arg(f.id);
    const QString thisHost = QSysInfo::machineHostName();
    const QDateTime now = QDateTime::currentDateTime().toTimeZone(QTimeZone(timeZone.toUtf8()));
    const auto earlier = [&](qint64 hours) {
        // Formats `now` minus the given hours in the test's zone, the form restic's --time takes.
        return now.addSecs(-hours * 3600).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    };
    // Which snapshot is which goes in a tag of its own.
    const auto sent = [&](const QString& label, const QString& host, const QString& taskTag,
                          const QString& time) {
        return f
            .restic({QStringLiteral("backup"), QStringLiteral("--host"), host,
                     QStringLiteral("--tag"), QStringLiteral("varnik"), QStringLiteral("--tag"),
                     taskTag, QStringLiteral("--tag"), label, QStringLiteral("--time"), time,
                     f.source})
            .exited(0);
    };
    const QString old = QStringLiteral("2020-01-01 00:00:00");
    // Five snapshots are made by hand. One is old but from another host, one is old but of another
    // task, one is from 2020, and two sit on either side of the seven-day cutoff: 7 × 24 + 2 = 170
    // hours and 7 × 24 − 2 = 166 hours, against 168.
    QVERIFY(sent(QStringLiteral("other host"), QStringLiteral("other-host"), task, old));
    QVERIFY(
        sent(QStringLiteral("other task"), thisHost, QStringLiteral("task:%1").arg(f.id + 1), old));
    QVERIFY(sent(QStringLiteral("2020"), thisHost, task, old));
    QVERIFY(sent(QStringLiteral("7 days 2 hours"), thisHost, task, earlier(7 * 24 + 2)));
    QVERIFY(sent(QStringLiteral("6 days 22 hours"), thisHost, task, earlier(7 * 24 - 2)));

    const Outcome run = f.run();
    QVERIFY2(run.exited(0) && run.out.contains(Sent), qPrintable(run.describe()));

    QStringList left;
    for (const Snapshot& snapshot : f.snapshots()) {
        QStringList labels = snapshot.tags;
        labels.removeAll(QStringLiteral("varnik"));
        // What is left of each snapshot's tags is its label; the program's own snapshot carries
        // the task name as its tag.
        labels.removeIf([](const QString& tag) { return tag.startsWith(QLatin1String("task:")); });
        left << labels.join(u',');
    }
    // Both lists are sorted, so the order restic lists snapshots in does not matter. Only the 2020
    // and the 170-hour snapshots of this host and task are expected to be gone.
    left.sort();
    QStringList expected{QStringLiteral("other host"), QStringLiteral("other task"),
                         QStringLiteral("6 days 22 hours"), defaultTaskName()};
    expected.sort();
    QCOMPARE(left, expected);
}

void TestOffsite::staleLockGoesBeforeUpkeep()
{
    Fixture f;
    QVERIFY(f.writeSource(1, 4096));
    QVERIFY(f.setUp({}, 7));
    QVERIFY(f.init());
    f.passwordInEnvironment();
    // An old snapshot of this task, so retention has something to forget on the next run.
    QVERIFY(f.restic({QStringLiteral("backup"), QStringLiteral("--tag"), QStringLiteral("varnik"),
                      QStringLiteral("--tag"), QStringLiteral("task:%1").arg(f.id),
                      QStringLiteral("--time"), QStringLiteral("2020-01-01 00:00:00"), f.source})
                .exited(0));

    // A restic that died mid-upload (killed, power gone) leaves its lock behind: of
    // this host and of a process that no longer exists, so restic itself calls it stale.
    const QString big = f.box.path(QStringLiteral("大 文件夹"));
    // Sixteen files of 4 MiB, 64 MiB in all, so restic is still uploading when it is killed.
    for (int i = 0; i < 16; ++i)
        QVERIFY(
            writeFile(big + QStringLiteral("/%1.bin").arg(i), randomBytes(4 << 20, quint32(i))));
    QProcess dying;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("RESTIC_PASSWORD_FILE"), f.passwordFile());
    dying.setProcessEnvironment(env);
    dying.start(QStringLiteral("restic"),
                {QStringLiteral("-r"), f.repository, QStringLiteral("--no-cache"),
                 QStringLiteral("backup"), big});
    QVERIFY(dying.waitForStarted(ProcessTimeoutMs));
    const QString locks = f.repository + QStringLiteral("/locks");
    // Killed once it writes data: its lock is complete by then, not a file half written.
    const auto packs = [&] {
        qsizetype count = 0;
        QDirIterator it(f.repository + QStringLiteral("/data"), QDir::Files,
                        QDirIterator::Subdirectories);
        for (; it.hasNext(); it.next())
            ++count;
        return count;
    };
    const qsizetype before = packs();
    const QDeadlineTimer deadline(AppearTimeoutMs);
    // Loops until a pack appears, the deadline passes, or restic ends on its own;
    // waitForFinished(5) also paces the loop.
    while (packs() == before && !deadline.hasExpired() && !dying.waitForFinished(5)) {
    }
    // kill() sends SIGKILL, so restic gets no chance to remove its lock.
    dying.kill();
    dying.waitForFinished(ProcessTimeoutMs);
    // Exactly one lock is left behind.
    QCOMPARE(entryNames(locks).size(), 1);

    const Outcome run = f.run();
    QVERIFY2(run.exited(0) && run.out.contains(Sent), qPrintable(run.describe()));
    // Retention, the prune and the check all need the repository to themselves.
    QVERIFY2(!run.out.contains(QStringLiteral("锁定")), qPrintable(run.out));
    const QList<Snapshot> snapshots = f.snapshots();
    // One snapshot remains: the 2020 one is forgotten, the killed backup made none, and the one
    // left holds the newest backup.
    QCOMPARE(snapshots.size(), 1);
    QCOMPARE(snapshots.first().paths, QStringList{f.newestBackup()});
    // The stale lock is gone after the run.
    QCOMPARE(entryNames(locks), QStringList());
}

// Shutting down stops an upload at once: restic leaves no lock behind and does not
// outlive the program, and the next run sends its backup.
void TestOffsite::headlessStopEndsUpload()
{
    Fixture f;
    // Sixteen files of 8 MiB, 128 MiB in all, so the upload is still running when SIGTERM arrives.
    QVERIFY(f.writeSource(16, 8 * 1024 * 1024));
    // An enabled task is started by --headless itself, with no --run.
    f.enabled = true;
    QVERIFY(f.setUp());
    QVERIFY(f.init());
    f.passwordInEnvironment();

    const std::unique_ptr<Running> app = StartHeadless(f.box);
    QVERIFY2(app->err().contains(QString::fromUtf8(HeadlessStarted)), qPrintable(app->err()));
    qint64 restic = 0;
    const QDeadlineTimer deadline(ProcessTimeoutMs);
    // Polls about every 5 ms for a restic child running "backup" until one appears, the deadline
    // passes, or the program ends.
    while (restic == 0 && !deadline.hasExpired() && !app->process().waitForFinished(5))
        restic = resticChild(app->process().processId(), "backup");
    QVERIFY2(restic > 0, qPrintable(app->err()));
    QVERIFY(app->signal(SIGTERM));
    const Outcome stopped = app->finish();
    QVERIFY2(stopped.exited(0), qPrintable(stopped.describe()));

    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(restic));
    // The restic process must be gone: its cmdline cannot be opened or is empty.
    QVERIFY(!cmdline.open(QIODevice::ReadOnly) || cmdline.readAll().isEmpty());
    QCOMPARE(entryNames(f.repository + QStringLiteral("/locks")), QStringList());
    // Stopping the upload leaves the local backup whole.
    QVERIFY(f.backupComplete());

    const Outcome next = f.run();
    QVERIFY2(next.exited(0) && next.out.contains(Sent) &&
                 !next.out.contains(QStringLiteral("锁定")),
             qPrintable(next.describe()));
    // The stopped upload left no snapshot, so only the next run's snapshot is there.
    QCOMPARE(f.snapshots().size(), 1);
}

void TestOffsite::passwordFromSecretStore()
{
    // Skips when any of the three programs is missing.
    for (const char* program : {"dbus-daemon", "gnome-keyring-daemon", "secret-tool"}) {
        if (!have(program))
            QSKIP(qPrintable(QStringLiteral("%1 未安装：无法在测试中提供桌面的密码库")
                                 .arg(QString::fromLatin1(program))));
    }
    Fixture f;
    // Enough data that restic is seen at work.
    QVERIFY(f.writeSource(16, 4 * 1024 * 1024));
    QVERIFY(f.setUp());
    QVERIFY(f.init());
    Keyring keyring(f.box);
    // Skips with the reason start() gives when the bus or the keyring cannot be started.
    if (const QString why = keyring.start(); !why.isEmpty())
        QSKIP(qPrintable(why));
    f.box.removeDisplay();
    // The program reaches the secret store only through the private bus.
    f.box.setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), keyring.address);

    // The store answers, without the password.
    const Outcome missing = f.run();
    // Exit 3, with a reason saying the secret store has no password for the repository.
    QVERIFY2(missing.exited(3) && failureReason(missing.out + missing.err)
                                      .contains(QStringLiteral("桌面的密码库中没有异地仓库的密码")),
             qPrintable(missing.describe()));

    // The password is stored under a key built from a fixed prefix and the repository path.
    QVERIFY(keyring.store(QStringLiteral("异地仓库 ") + f.repository, f.password));
    // The store's password comes first: restic's own variable is no longer asked.
    QVERIFY(writeFile(f.box.path(QStringLiteral("别的 密码")), "not the password"));
    f.box.setEnvironment(QStringLiteral("RESTIC_PASSWORD_FILE"),
                         f.box.path(QStringLiteral("别的 密码")));
    // Started rather than run, so the watch can scan /proc about every 10 ms while the program
    // works.
    Running app(f.box.start({QStringLiteral("--run"), QString::number(f.id)}));
    ProcessWatch watch(f.password, app.process().processId());
    while (!app.process().waitForFinished(10))
        watch.look();
    const Outcome run = app.finish();
    // The run succeeds although the file in restic's variable holds a wrong password, so the
    // password came from the store.
    QVERIFY2(run.exited(0) && run.out.contains(Sent), qPrintable(run.describe()));
    QCOMPARE(f.snapshots().size(), 1);

    // restic got it on a pipe, never on a command line or in an environment.
    QVERIFY(watch.sawRestic);
    QVERIFY(watch.onPipe);
    QCOMPARE(watch.leaks, QStringList());
    // The password appears in none of the program's output, from either run.
    QVERIFY(!(run.out + run.err + missing.out + missing.err).toUtf8().contains(f.password));
    const QStringList settings =
        QDir(f.box.path(QString())).entryList({QStringLiteral("setting.db*")}, QDir::Files);
    QVERIFY(settings.contains(QStringLiteral("setting.db")));
    // Every file whose name starts with setting.db is read, and none may contain the password.
    for (const QString& file : settings)
        QVERIFY2(!readFile(f.box.path(file)).contains(f.password), qPrintable(file));
}

void TestOffsite::restoresFromSnapshot_data()
{
    QTest::addColumn<QString>("targetType");
    QTest::addColumn<bool>("zip");
    // byPrefix names the older snapshot by an 8-character id prefix; `only` is a path for --only,
    // empty for everything, or "-" for the in-place row.
    QTest::addColumn<bool>("byPrefix");
    QTest::addColumn<QString>("only");

    const QString folder = QStringLiteral("文件夹");
    QTest::newRow("newest, whole") << folder << false << false << QString();
    QTest::newRow("newest, one file")
        << folder << false << false << QStringLiteral("子 目录/说明.txt");
    QTest::newRow("older by id prefix") << folder << false << true << QString();
    QTest::newRow("zip task") << folder << true << false << QString();
    QTest::newRow("file task") << QStringLiteral("文件") << false << false << QString();
    // Without --to: back over the damaged source.
    QTest::newRow("in place") << folder << false << false << QStringLiteral("-");
}

void TestOffsite::restoresFromSnapshot()
{
    QFETCH(QString, targetType);
    QFETCH(bool, zip);
    QFETCH(bool, byPrefix);
    QFETCH(QString, only);

    Fixture f;
    f.targetType = targetType;
    f.zip = zip;
    // Three files of 200 KiB keep each run small.
    QVERIFY(f.writeSource(3, 200 * 1024));
    QVERIFY(f.setUp());
    QVERIFY(f.init());
    f.passwordInEnvironment();
    QVERIFY(f.run().exited(0));
    // The source as the first snapshot holds it.
    const QMap<QString, QByteArray> older = snapshotTree(f.source);
    QVERIFY(!f.newestBackup().isEmpty());
    QVERIFY(writeFile(f.source + QStringLiteral("/数据 0.bin"), randomBytes(100000, 99)));
    QVERIFY(writeFile(f.source + QStringLiteral("/子 目录/说明.txt"), "changed"));
    // Two files change, and the wait gives the second backup a second of its own.
    QTest::qWait(1100);
    QVERIFY(f.run().exited(0));
    const QMap<QString, QByteArray> newest = snapshotTree(f.source);
    const QByteArray newestFile = readFile(f.sourceFile());
    // Gone from the computer: the restore has only the repository to go by.
    QVERIFY(QDir(f.box.save()).removeRecursively());

    QStringList args{QStringLiteral("--restore"), QString::number(f.id),
                     QStringLiteral("--offsite")};
    if (byPrefix) {
        const QList<Snapshot> snapshots = f.snapshots();
        QCOMPARE(snapshots.size(), 2);
        // The first snapshot listed is used; the comparison below expects it to hold the older
        // tree.
        args << snapshots.first().id.left(8);
    }
    if (only == QLatin1String("-")) {
        // Damages one file and deletes another, then restores with no --to. The source must equal
        // the newest tree again, and no staging entry may remain beside it.
        QVERIFY(writeFile(f.source + QStringLiteral("/数据 1.bin"), "damaged"));
        QVERIFY(QFile::remove(f.source + QStringLiteral("/子 目录/说明.txt")));
        const Outcome restore = f.box.run(args);
        QVERIFY2(restore.exited(0) && restore.out.contains(Restored),
                 qPrintable(restore.describe()));
        QCOMPARE(snapshotTree(f.source), newest);
        QCOMPARE(stagingIn(QFileInfo(f.source).path()), QStringList());
        return;
    }
    const QString to = f.box.path(QStringLiteral("恢复 到"));
    args << QStringLiteral("--to") << to;
    // --only restores just that path from the snapshot.
    if (!only.isEmpty())
        args << QStringLiteral("--only") << only;
    const Outcome restore = f.box.run(args);
    QVERIFY2(restore.exited(0) && restore.out.contains(Restored), qPrintable(restore.describe()));

    // For a file task the target holds only the file, named as in the source and with the newest
    // content.
    if (targetType == QLatin1String("文件")) {
        const QString name = QFileInfo(f.sourceFile()).fileName();
        QCOMPARE(entryNames(to), QStringList{name});
        QCOMPARE(readFile(to + u'/' + name), newestFile);
        return;
    }
    // A folder task is restored as a folder named like the source inside the target.
    const QString name = QFileInfo(f.source).fileName();
    QCOMPARE(entryNames(to), QStringList{name});
    const QMap<QString, QByteArray> restored = snapshotTree(to + u'/' + name);
    if (only.isEmpty()) {
        QCOMPARE(restored, byPrefix ? older : newest);
    } else {
        // With --only, the restored tree holds the subfolder, marked "<dir>" as snapshotTree marks
        // folders, and the one file with its newest content.
        const QMap<QString, QByteArray> expected{{QStringLiteral("子 目录"), "<dir>"},
                                                 {only, newest.value(only)}};
        QCOMPARE(restored, expected);
    }
}

// The computer is replaced: its snapshots are there under its old name, and the
// user names one.
void TestOffsite::restoresAnotherComputersSnapshot()
{
    Fixture f;
    QVERIFY(f.writeSource(2, 100 * 1024));
    QVERIFY(f.setUp());
    QVERIFY(f.init());
    f.passwordInEnvironment();
    // As the old computer sent it: the backup's folder, named by its time.
    const QString oldBackup = f.box.path(QStringLiteral("旧 电脑/2026-01-02 10_00_00"));
    QVERIFY(writeFile(oldBackup + QStringLiteral("/旧 文件.txt"), randomBytes(30000, 7)));
    QVERIFY(writeFile(oldBackup + QStringLiteral("/子 目录/说明.txt"), "from the old computer"));
    // A snapshot sent under another host name and tagged with this task's id.
    QVERIFY(f.restic({QStringLiteral("backup"), QStringLiteral("--host"), QStringLiteral("旧电脑"),
                      QStringLiteral("--tag"), QStringLiteral("varnik"), QStringLiteral("--tag"),
                      QStringLiteral("task:%1").arg(f.id), oldBackup})
                .exited(0));
    const QList<Snapshot> snapshots = f.snapshots();
    QCOMPARE(snapshots.size(), 1);

    const Outcome listed = f.box.run({QStringLiteral("--backups"), QString::number(f.id)});
    // --backups lists snapshots from other hosts as well, naming their computer.
    QVERIFY2(listed.out.contains(QStringLiteral("计算机：旧电脑")), qPrintable(listed.describe()));

    const QString to = f.box.path(QStringLiteral("恢复 到"));
    const QStringList restore{QStringLiteral("--restore"), QString::number(f.id),
                              QStringLiteral("--offsite")};
    // Not named: only this computer's own snapshots are looked at.
    const Outcome unnamed = f.box.run(restore + QStringList{QStringLiteral("--to"), to});
    QVERIFY2(unnamed.exited(1) && unnamed.err.contains(QStringLiteral("没有本机这个任务的快照")),
             qPrintable(unnamed.describe()));

    const Outcome named =
        f.box.run(restore + QStringList{snapshots.first().id.left(10), QStringLiteral("--to"), to});
    QVERIFY2(named.exited(0) && named.out.contains(Restored), qPrintable(named.describe()));
    const QString name = QFileInfo(f.source).fileName();
    QCOMPARE(entryNames(to), QStringList{name});
    // The restored folder, named like the source, holds exactly the old backup's tree.
    QCOMPARE(snapshotTree(to + u'/' + name), snapshotTree(oldBackup));
}

void TestOffsite::failedRestoreLeavesNoStaging_data()
{
    QTest::addColumn<QString>("snapshot");
    QTest::addColumn<bool>("damaged");
    QTest::addColumn<QString>("reason");

    // The first row names a snapshot that does not exist; the second gives no snapshot and damages
    // the repository.
    QTest::newRow("no such snapshot")
        << QStringLiteral("deadbeef") << false << QStringLiteral("没有这个任务的快照");
    QTest::newRow("repository lost its data")
        << QString() << true << QStringLiteral("无法从异地仓库取回快照");
}

void TestOffsite::failedRestoreLeavesNoStaging()
{
    QFETCH(QString, snapshot);
    QFETCH(bool, damaged);
    QFETCH(QString, reason);

    Fixture f;
    QVERIFY(f.writeSource(2, 300 * 1024));
    QVERIFY(f.setUp());
    QVERIFY(f.init());
    f.passwordInEnvironment();
    QVERIFY(f.run().exited(0));
    if (damaged) {
        // The packs go, the index and snapshots stay: restic finds the snapshot and
        // then fails while writing it out.
        QDirIterator packs(f.repository + QStringLiteral("/data"), QDir::Files,
                           QDirIterator::Subdirectories);
        while (packs.hasNext())
            QVERIFY(QFile::remove(packs.next()));
    }

    const QString to = f.box.path(QStringLiteral("恢复 到"));
    // The target already holds a file, which must be all that remains after the failure.
    QVERIFY(QDir().mkpath(to));
    QVERIFY(writeFile(to + QStringLiteral("/已有.txt"), "already there"));
    QStringList args{QStringLiteral("--restore"), QString::number(f.id),
                     QStringLiteral("--offsite")};
    if (!snapshot.isEmpty())
        args << snapshot;
    args << QStringLiteral("--to") << to;
    const Outcome restore = f.box.run(args);
    // Exit 1 with the row's reason on stderr.
    QVERIFY2(restore.exited(1) && restore.err.contains(reason), qPrintable(restore.describe()));
    // No staging entry remains in the target, and the existing file is untouched.
    QCOMPARE(stagingIn(to), QStringList());
    QCOMPARE(entryNames(to), QStringList{QStringLiteral("已有.txt")});
}

QTEST_GUILESS_MAIN(TestOffsite)
#include "tst_offsite.moc"
