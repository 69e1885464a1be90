#include "app/app_caption.h"
#include "store/database.h"
#include "store/task_store.h"
#include "version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("varnik-backup"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VARNIK_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(AppCaption());
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption dbOption(
        QStringLiteral("db"), QStringLiteral("使用指定的设置数据库文件。"), QStringLiteral("PATH"));
    parser.addOption(dbOption);
    parser.process(app);

    if (parser.isSet(dbOption))
        ModDB::SetDatabasePath(parser.value(dbOption));

    QTextStream out(stdout);
    QTextStream err(stderr);
    const DbResult<QList<TaskRecord>> tasks = ModDB::ReadAllTasks();
    if (!tasks.ok()) {
        err << tasks.error << Qt::endl;
        return 1;
    }
    out << AppCaption() << QStringLiteral("  ") << ModDB::DatabasePath() << Qt::endl;
    for (const TaskRecord& task : tasks.value)
        out << task.Task_Id << u'\t' << task.Task_Name << u'\t' << task.Task_TargetType << u'\t'
            << task.Task_Target << u'\t' << task.Task_SavePath << Qt::endl;
    return 0;
}
