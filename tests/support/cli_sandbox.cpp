/*
 * Runs the real program inside a throwaway sandbox for tests. Sandbox builds the XDG folders, the
 * save folder and an environment, and start launches the executable with --db pointing at the
 * sandbox's database. Running owns that process until finish gathers the exit code and output.
 * Task rows and the link-copies setting are written straight into the SQLite file through
 * short-lived named connections, after a --list run has created the database if it was missing.
 * The free helpers poll task folders, write a large source, wait for a headless instance to
 * announce itself and read the newest restore log row.
 */
#include "cli_sandbox.h"

#include "platform/backup_manifest.h"

#include "tree_snapshot.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QtDebug>

#include <csignal>

QString defaultTaskName()
{
    return QStringLiteral("张三's 文档 备份");
}

QString Outcome::describe() const
{
    // A normal exit with code 2 reads "exit 2" followed by the two streams on their own lines; the
    // crash suffix is added only when the status isn't a normal exit.
    return QStringLiteral("exit %1%2\nstdout: %3\nstderr: %4")
        .arg(code)
        .arg(normalExit() ? QString() : QStringLiteral(" (crashed or killed)"), out, err);
}

Running::Running(std::unique_ptr<QProcess> process) : m_process(std::move(process)) {}

Running::~Running()
{
    // A program still running when its wrapper goes away is killed, so a failing test doesn't
    // leave it behind.
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(ProcessTimeoutMs);
    }
}

QString Running::err()
{
    // Each call drains stderr into m_err, so the pipe doesn't fill up and earlier text is kept;
    // the whole collected text is returned each time.
    m_err += m_process->readAllStandardError();
    return QString::fromUtf8(m_err);
}

bool Running::signal(int number)
{
    // Process id 0 would signal our own process group.
    const qint64 pid = m_process->processId();
    // QProcess reports 0 when no process is running.
    return pid > 0 && ::kill(static_cast<pid_t>(pid), number) == 0;
}

Outcome Running::finish()
{
    Outcome outcome;
    // On timeout the program is killed, and the error text goes in front of stderr so describe()
    // shows why the code and status are those of a killed process.
    if (!m_process->waitForFinished(ProcessTimeoutMs)) {
        m_process->kill();
        m_process->waitForFinished(ProcessTimeoutMs);
        outcome.err = QStringLiteral("<not finished: %1> ").arg(m_process->errorString());
    }
    outcome.code = m_process->exitCode();
    outcome.status = m_process->exitStatus();
    outcome.out = QString::fromUtf8(m_process->readAllStandardOutput());
    // Appended through err() so stderr collected by earlier err() calls is kept.
    outcome.err += err();
    return outcome;
}

Sandbox::Sandbox()
{
    for (const char* folder : {"run", "data", "config", "home"})
        QDir().mkpath(path(QString::fromLatin1(folder)));
    // As the editor leaves it: a run never makes the save path itself.
    QDir().mkpath(save());
    // Owner-only, as the XDG base directory rules require for XDG_RUNTIME_DIR.
    QFile::setPermissions(path(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Kept from the test's environment: PATH and the sanitizer options.
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("run")));
    m_env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
    m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
    m_env.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
    // Lets GUI code start without a display; removeDisplay takes this out again.
    m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // A UTF-8 locale so the Chinese names in arguments and paths decode unchanged in the child.
    m_env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
}

void Sandbox::removeDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        m_env.remove(QString::fromLatin1(name));
}

void Sandbox::setEnvironment(const QString& name, const QString& value)
{
    m_env.insert(name, value);
}

std::unique_ptr<QProcess> Sandbox::start(const QStringList& args,
                                         const QString& workingDirectory) const
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(m_env);
    process->setWorkingDirectory(workingDirectory.isEmpty() ? path(QStringLiteral("home"))
                                                            : workingDirectory);
    // --db always comes before the caller's arguments.
    process->start(QString::fromUtf8(VARNIK_EXECUTABLE),
                   QStringList{QStringLiteral("--db"), db()} + args);
    // A failed start isn't reported here; finish later sees a process that never finished and
    // reports its error string.
    process->waitForStarted(ProcessTimeoutMs);
    return process;
}

int Sandbox::insertTask(TaskRow row) const
{
    // A --list run is relied on to create the database and its tables when the file doesn't exist
    // yet; if that run fails, the result is -1.
    if (!QFileInfo::exists(db()) && run({QStringLiteral("--list")}).code != 0)
        return -1;
    if (row.savePath.isEmpty())
        row.savePath = save();
    // Flags are stored as the text the program reads: 是 when on, an empty text when off.
    const auto flag = [](bool on) {
        return on ? QStringLiteral("是") : QStringLiteral("");
    };
    // The counter gives each call a new connection name, so connections never clash; m_connections
    // is mutable because the method is const.
    const QString connection = QStringLiteral("cli_sandbox-%1").arg(++m_connections);
    int id = -1;
    {
        QSqlDatabase sql = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        sql.setDatabaseName(db());
        if (sql.open()) {
            QSqlQuery query(sql);
            query.prepare(QStringLiteral(
                "INSERT INTO T_Task (Task_Name, Task_TargetType, Task_Target, Task_CanRAR,"
                " Task_CanRun, Task_SavePath, Task_TimeType, Task_Time, Task_SaveDays,"
                " Task_OverrideIntraDay) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            // Bound in the order of the column list; saveDays goes in as its own QVariant, so a
            // test can store something that isn't a number.
            for (const QVariant& value :
                 {QVariant(row.name), QVariant(row.targetType), QVariant(row.target),
                  QVariant(flag(row.zip)), QVariant(flag(row.enabled)), QVariant(row.savePath),
                  QVariant(row.timeType), QVariant(row.time), row.saveDays,
                  QVariant(flag(row.oneADay))})
                query.addBindValue(value);
            if (query.exec())
                id = query.lastInsertId().toInt();
            else
                qWarning() << "insert failed:" << query.lastError().text();
        } else {
            qWarning() << "open failed:" << sql.lastError().text();
        }
        // The database handle and query must go out of scope before removeDatabase, or Qt warns
        // that the connection is still in use.
        sql.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return id;
}

bool Sandbox::setLinkCopies(bool on) const
{
    if (!QFileInfo::exists(db()) && run({QStringLiteral("--list")}).code != 0)
        return false;
    const QString connection = QStringLiteral("cli_sandbox-%1").arg(++m_connections);
    bool done = false;
    {
        QSqlDatabase sql = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        sql.setDatabaseName(db());
        if (sql.open()) {
            QSqlQuery query(sql);
            query.prepare(QStringLiteral("UPDATE T_Application SET LinkCopies = ?"));
            query.addBindValue(on ? QStringLiteral("是") : QStringLiteral("否"));
            // Counts as done only when exactly one row changed, so a T_Application with no rows or
            // with several rows is a failure.
            done = query.exec() && query.numRowsAffected() == 1;
        }
        sql.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return done;
}

QString Sandbox::listLine(int id) const
{
    const Outcome listed = run({QStringLiteral("--list")});
    // The tab keeps id 1 from matching the line of task 12.
    const QString prefix = QString::number(id) + u'\t';
    for (const QString& line : listed.out.split(u'\n')) {
        if (line.startsWith(prefix))
            return line;
    }
    return {};
}

QStringList backupsIn(const QString& taskFolder, bool hidden)
{
    QStringList found;
    for (const QString& day : entryNames(taskFolder)) {
        for (const QString& name : entryNames(taskFolder + u'/' + day)) {
            // A leading dot marks the hidden temporaries; manifests are left out in both modes.
            if (name.startsWith(u'.') == hidden && !BackupManifest::IsManifestName(name))
                found.append(day + u'/' + name);
        }
    }
    return found;
}

QStringList temporariesIn(const QString& taskFolder)
{
    // A backup's own, not the temporary of the manifest written beside it.
    QStringList found =
        backupsIn(taskFolder, true).filter(QRegularExpression(QStringLiteral("\\.partial$")));
    found.removeIf([](const QString& name) { return name.contains(QStringLiteral(".b2sum.")); });
    return found;
}

bool waitForPartial(QProcess& process, const QString& taskFolder)
{
    const QDeadlineTimer deadline(AppearTimeoutMs);
    while (!deadline.hasExpired()) {
        // A temporary counts only if the program is still running at that moment.
        if (!temporariesIn(taskFolder).isEmpty())
            return process.state() == QProcess::Running;
        // The 5 ms wait paces the polling and stops it as soon as the program ends.
        if (process.waitForFinished(5))
            return false;
    }
    return false;
}

bool writeLargeSource(const QString& folder)
{
    // The one MiB buffer is refilled with fresh random words for each of the 300 files, so no two
    // files share content; fillRange counts 32-bit words, 1048576 / 4 = 262144 per fill.
    QByteArray data(1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < 300; ++i) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(data.data()),
                                              data.size() / qsizetype(sizeof(quint32)));
        if (!writeFile(folder + QStringLiteral("/数据 %1.bin").arg(i), data))
            return false;
    }
    return true;
}

std::unique_ptr<Running> StartHeadless(const Sandbox& box)
{
    auto app = std::make_unique<Running>(box.start({QStringLiteral("--headless")}));
    const QDeadlineTimer deadline(AppearTimeoutMs);
    // Stops at the announcement, at the deadline or when the program ends, with err() draining
    // stderr each round; the caller tells these apart from the returned process's state and
    // output.
    while (!app->err().contains(QString::fromUtf8(HeadlessStarted)) && !deadline.hasExpired() &&
           !app->process().waitForFinished(5)) {
    }
    return app;
}

QString LastRestoreLogged(const Sandbox& box)
{
    QString row;
    {
        QSqlDatabase sql =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("restores"));
        sql.setDatabaseName(box.db());
        if (sql.open()) {
            // The highest Restore_Id is taken as the newest entry; with no rows, row stays empty.
            QSqlQuery query(QStringLiteral("SELECT Success, Reason FROM T_RestoreLog"
                                           " ORDER BY Restore_Id DESC LIMIT 1"),
                            sql);
            if (query.next())
                row = query.value(0).toString() + u'|' + query.value(1).toString();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("restores"));
    return row;
}
