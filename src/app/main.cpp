/*
 * Starts the program in one of two modes. For a console request it runs without widgets and hands
 * over to the console code. Otherwise it reads an optional --db path and starts the desktop
 * window. The open-files limit is raised first, before either application object exists.
 */
#include "app/desktop_app.h"
#include "cli/console_main.h"
#include "engine/app_identity.h"
#include "platform/open_files_limit.h"
#include "store/database.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTextStream>

int main(int argc, char* argv[])
{
    RaiseOpenFilesLimit();
    if (WantsConsole(argc, argv)) {
        QCoreApplication app(argc, argv);
        SetAppIdentity();
        return RunConsole(app);
    }
    QApplication app(argc, argv);
    SetAppIdentity();
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("db"), QStringLiteral("使用指定的设置数据库文件。"),
                      QStringLiteral("PATH")});
    // A wrong command line ends with status 2, as in the console modes.
    if (!parser.parse(QCoreApplication::arguments())) {
        QTextStream(stderr) << parser.errorText() << Qt::endl;
        return 2;
    }
    if (parser.isSet(QStringLiteral("db")))
        ModDB::SetDatabasePath(parser.value(QStringLiteral("db")));
    return RunDesktop(app);
}
