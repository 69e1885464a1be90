// Writes the program icon as the PNGs installed under icons/hicolor, so the
// installed files always come from the same drawing as the running program.
#include "ui/artwork.h"

#include <QDir>
#include <QGuiApplication>
#include <QTextStream>

int main(int argc, char* argv[])
{
    // Drawing needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        err << QStringLiteral("usage: varnik-make-icons HICOLOR_DIR") << Qt::endl;
        return 2;
    }

    const QDir root(args.at(1));
    for (int size : AppIconSizes()) {
        const QString folder = QStringLiteral("%1x%1/apps").arg(size);
        const QString file = root.filePath(folder + QStringLiteral("/varnik-backup.png"));
        if (!root.mkpath(folder) || !AppIconImage(size).save(file, "PNG")) {
            err << QStringLiteral("cannot write %1").arg(file) << Qt::endl;
            return 1;
        }
    }
    return 0;
}
