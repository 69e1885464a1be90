#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QUrl;

// "关于Varnik备份器": the version, and links to the user documentation installed with the
// program.
class frmAbout final : public QDialog
{
    Q_OBJECT

public:
    explicit frmAbout(QWidget* parent = nullptr);

    // "版本：V" + major + "." + minor of a version text such as "1.1" or "1.2.3".
    static QString VersionText(const QString& version);
    // README.md installed beside the program, else the one in the source tree it was built
    // from; the installed place when neither exists.
    static QString DocumentationPath();

    // Test seam: opens the links instead of the desktop; an empty opener restores it.
    using UrlOpener = std::function<bool(const QUrl& url)>;
    static void setUrlOpener(UrlOpener opener);

private:
    void openLink(const QString& path);
};
