#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

// Helpers for the tests that start the real program.

// The sanitizer build is slow; these only bound a hang.
inline constexpr int ProcessTimeoutMs = 60000;
inline constexpr int AppearTimeoutMs = 30000;

// Chinese, a space and a quote, all of which paths and SQL must carry through unchanged.
QString defaultTaskName();

struct Outcome
{
    int code = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString out;
    QString err;

    bool normalExit() const { return status == QProcess::NormalExit; }
    // Ended normally with this status.
    bool exited(int expected) const { return normalExit() && code == expected; }
    QString describe() const;
};

// One row of T_Task as the program reads it.
struct TaskRow
{
    explicit TaskRow(const QString& source) : target(source) {}

    QString name = defaultTaskName();
    QString targetType = QStringLiteral("文件夹");
    QString target;
    bool zip = false;
    bool enabled = false;
    QString savePath; // the sandbox's save folder when empty
    QString timeType = QStringLiteral("时间间隔");
    QString time = QStringLiteral("3600");
    // As stored: a number, or anything else a hand-edited file may hold.
    QVariant saveDays = 7;
    bool oneADay = false;
};

// A program started in the background that collects what it writes to stderr.
class Running
{
public:
    explicit Running(std::unique_ptr<QProcess> process);
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    QProcess& process() { return *m_process; }
    QString err();
    bool signal(int number);
    Outcome finish();

private:
    std::unique_ptr<QProcess> m_process;
    QByteArray m_err;
};

// A temporary home for one test: settings database, XDG folders and backups.
class Sandbox
{
public:
    Sandbox();

    QString path(const QString& relative) const { return m_dir.filePath(relative); }
    QString db() const { return path(QStringLiteral("setting.db")); }
    QString save() const { return path(QStringLiteral("备份 盘")); }
    QString taskFolder(const QString& name = defaultTaskName()) const
    {
        return save() + u'/' + name;
    }

    // The program with --db of this sandbox and the arguments, started in its home
    // or the folder given.
    std::unique_ptr<QProcess> start(const QStringList& args,
                                    const QString& workingDirectory = {}) const;
    Outcome run(const QStringList& args, const QString& workingDirectory = {}) const
    {
        return Running(start(args, workingDirectory)).finish();
    }

    // As on a server: no X or Wayland display and no platform plugin chosen.
    void removeDisplay();
    // For the programs started from now on.
    void setEnvironment(const QString& name, const QString& value);

    // Stores a task row directly, with the texts the program reads; -1 on failure.
    int insertTask(TaskRow row) const;
    // Turns sharing unchanged files with the previous copy on or off, as 设置 does.
    bool setLinkCopies(bool on) const;
    // The line --list prints for a task, empty when there is none.
    QString listLine(int id) const;

private:
    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    mutable int m_connections = 0;
};

// The backups below a task folder as "day/name"; with hidden, the temporary entries instead
// (checksum manifests are neither).
QStringList backupsIn(const QString& taskFolder, bool hidden = false);
// The backups' hidden temporaries in the dated folders, without their lock files.
QStringList temporariesIn(const QString& taskFolder);
// True once a hidden temporary shows up in a dated folder while the program runs.
bool waitForPartial(QProcess& process, const QString& taskFolder);

// 300 MiB of random data, enough that a backup of it is still being written when
// the test reacts.
bool writeLargeSource(const QString& folder);

// The newest row of the log of restores: success and reason, "" when there is none.
QString LastRestoreLogged(const Sandbox& box);

// What a --headless says once it makes backups on schedule.
inline const char* const HeadlessStarted = "已开始按计划备份";
// A running --headless, ready once it has said so.
std::unique_ptr<Running> StartHeadless(const Sandbox& box);
