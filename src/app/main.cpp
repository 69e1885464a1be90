#include "app/desktop_app.h"
#include "cli/console_commands.h"
#include "cli/headless_session.h"
#include "engine/app_identity.h"
#include "platform/single_instance.h"
#include "store/database.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTextStream>

namespace {

const QString AlreadyRunning = QStringLiteral("本程序同时只能运行一个！");

// The console modes must start without a display, so look before Qt does.
bool wantsConsole(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        for (const char* option : {"--headless", "--run", "--list", "--help", "--version"}) {
            if (arg.startsWith(QString::fromLatin1(option)))
                return true;
        }
        if (arg == QStringLiteral("-h") || arg == QStringLiteral("-v") ||
            arg == QStringLiteral("-?"))
            return true;
    }
    return false;
}

int runConsole(QCoreApplication& app)
{
    QTextStream err(stderr);
    QCommandLineParser parser;
    parser.setApplicationDescription(AppCaption());
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption headless(
        QStringLiteral("headless"),
        QStringLiteral("不显示窗口，按计划备份，直到收到 SIGTERM/SIGINT。"));
    const QCommandLineOption run(QStringLiteral("run"),
                                 QStringLiteral("立即备份编号为 ID 的任务后退出。"),
                                 QStringLiteral("ID"));
    const QCommandLineOption list(QStringLiteral("list"),
                                  QStringLiteral("列出所有任务及其上次备份结果。"));
    const QCommandLineOption db(QStringLiteral("db"), QStringLiteral("使用指定的设置数据库文件。"),
                                QStringLiteral("PATH"));
    parser.addOptions({headless, run, list, db});
    parser.process(app);

    if (parser.isSet(db))
        ModDB::SetDatabasePath(parser.value(db));

    if (parser.isSet(headless) + parser.isSet(run) + parser.isSet(list) > 1) {
        err << QStringLiteral("--headless、--run 和 --list 只能选一个。") << Qt::endl;
        return 2;
    }
    if (parser.isSet(run)) {
        bool isNumber = false;
        const int taskId = parser.value(run).toInt(&isNumber);
        if (!isNumber) {
            err << QStringLiteral("任务编号“%1”不是数字。").arg(parser.value(run)) << Qt::endl;
            return 2;
        }
        return RunTaskOnce(taskId);
    }
    if (parser.isSet(list))
        return ListTasks();

    SingleInstance instance;
    if (!instance.tryLock()) {
        err << AlreadyRunning << Qt::endl;
        return 1;
    }
    HeadlessSession session;
    if (const QString error = session.start(); !error.isEmpty()) {
        err << error << Qt::endl;
        return 1;
    }
    return app.exec();
}

} // namespace

int main(int argc, char* argv[])
{
    if (wantsConsole(argc, argv)) {
        QCoreApplication app(argc, argv);
        SetAppIdentity();
        return runConsole(app);
    }
    QApplication app(argc, argv);
    SetAppIdentity();
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("db"), QStringLiteral("使用指定的设置数据库文件。"),
                      QStringLiteral("PATH")});
    parser.process(app);
    if (parser.isSet(QStringLiteral("db")))
        ModDB::SetDatabasePath(parser.value(QStringLiteral("db")));
    return RunDesktop(app);
}
