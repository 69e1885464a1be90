#include "dialogs/pickers.h"

#include <QLineEdit>

#include "engine/path_helpers.h"

#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QStringList>

namespace {

PickerHandler& pickerHandler()
{
    static PickerHandler current;
    return current;
}

// "*.zip;*.rar" → "*.zip *.rar". Qt matches "*.*" only against names with a dot,
// while the callers mean every file by it.
QString qtPatterns(const QString& patterns)
{
    static const QRegularExpression separators(QStringLiteral("[;\\s]+"));
    QStringList result;
    for (const QString& pattern : patterns.split(separators, Qt::SkipEmptyParts))
        result << (pattern == QStringLiteral("*.*") ? QStringLiteral("*") : pattern);
    return result.isEmpty() ? QStringLiteral("*") : result.join(u' ');
}

// The NUL-separated pairs of description and patterns. A description alone stands
// for the pattern list it ends in, or for every file.
void addFilters(const QString& filter, PickerRequest& request)
{
    QStringList parts = filter.split(QChar(u'\0'));
    // The list traditionally ends with one or two NULs.
    while (!parts.isEmpty() && parts.constLast().isEmpty())
        parts.removeLast();
    static const QRegularExpression trailingList(QStringLiteral("\\(([^()]*)\\)\\s*$"));
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        const QString& description = parts.at(i);
        QString patterns = parts.value(i + 1);
        if (patterns.isEmpty())
            patterns = trailingList.match(description).captured(1);
        request.filterTexts << description;
        request.filterPatterns << qtPatterns(patterns);
    }
}

// Icons and type texts from names alone. Qt's own provider reads a file's first bytes
// to learn its type; closing that read drops the POSIX locks SQLite holds on a live
// database (our own settings file among them), after which the next process to close
// it takes its WAL away.
class NameOnlyIconProvider : public QFileIconProvider
{
public:
    using QFileIconProvider::icon;

    QIcon icon(const QFileInfo& info) const override
    {
        if (info.isRoot())
            return icon(Drive);
        if (info.isDir())
            return icon(Folder);
        const QMimeType mime = m_mimes.mimeTypeForFile(info, QMimeDatabase::MatchExtension);
        QIcon themed = QIcon::fromTheme(mime.iconName());
        if (themed.isNull())
            themed = QIcon::fromTheme(mime.genericIconName());
        return themed.isNull() ? icon(File) : themed;
    }

    QString type(const QFileInfo& info) const override
    {
        // Folders, links and special files get their texts without being opened.
        if (!info.isFile())
            return QFileIconProvider::type(info);
        const QMimeType mime = m_mimes.mimeTypeForFile(info, QMimeDatabase::MatchExtension);
        return mime.comment().isEmpty() ? mime.name() : mime.comment();
    }

private:
    QMimeDatabase m_mimes;
};

QString runDialog(QWidget* owner, const PickerRequest& request, QFileDialog::FileMode mode,
                  const QString& defaultTitle)
{
    if (pickerHandler())
        return pickerHandler()(request);

    NameOnlyIconProvider icons;
    // Qt's own widget dialog, so a platform's native one can't look inside files either.
    QFileDialog dialog(owner, request.title.isEmpty() ? defaultTitle : request.title);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setIconProvider(&icons);
    dialog.setFileMode(mode);
    const bool saving = request.kind == QStringLiteral("save");
    dialog.setAcceptMode(saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    if (saving)
        dialog.selectFile(request.initialName);
    else if (mode == QFileDialog::Directory)
        dialog.setOption(QFileDialog::ShowDirsOnly);
    else
        dialog.setOption(QFileDialog::ReadOnly);
    if (!request.filterTexts.isEmpty()) {
        // Qt shows a filter as its text and matches by the list that ends it. With the
        // lists hidden, each description reads exactly as the caller gave it ("*.*"
        // included) and matches by the list added here ("*" matches undotted names too).
        dialog.setOption(QFileDialog::HideNameFilterDetails);
        QStringList filters;
        for (qsizetype i = 0; i < request.filterTexts.size(); ++i)
            filters << request.filterTexts.at(i) + QStringLiteral(" (") +
                           request.filterPatterns.value(i) + u')';
        dialog.setNameFilters(filters);
    }
    if (!request.initialFolder.isEmpty())
        dialog.setDirectory(request.initialFolder);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles().value(0);
}

} // namespace

QString BrowseForFolder(QWidget* owner, const QString& initialFolder, const QString& title)
{
    PickerRequest request;
    request.kind = QStringLiteral("folder");
    // A missing folder leaves the dialog at its usual place.
    if (!initialFolder.isEmpty() && QFileInfo(initialFolder).isDir())
        request.initialFolder = initialFolder;
    request.title = title;
    const QString chosen =
        runDialog(owner, request, QFileDialog::Directory, QStringLiteral("选择文件夹"));
    // cleanPath drops a trailing "/" but keeps the root's.
    return chosen.isEmpty() ? QString() : QDir::cleanPath(chosen);
}

QString BrowseForFile(QWidget* owner, const QString& initialValue, const QString& filter,
                      const QString& title)
{
    PickerRequest request;
    request.kind = QStringLiteral("file");
    request.initialFolder = ModFunction::PathParent(initialValue);
    addFilters(filter, request);
    request.title = title;
    const QString chosen =
        runDialog(owner, request, QFileDialog::ExistingFile, QStringLiteral("选择文件"));
    return chosen.isEmpty() ? initialValue : chosen;
}

QString BrowseForSaveFile(QWidget* owner, const QString& initialFolder, const QString& name,
                          const QString& title)
{
    PickerRequest request;
    request.kind = QStringLiteral("save");
    if (!initialFolder.isEmpty() && QFileInfo(initialFolder).isDir())
        request.initialFolder = initialFolder;
    request.initialName = name;
    request.title = title;
    return runDialog(owner, request, QFileDialog::AnyFile, QStringLiteral("另存为"));
}

void setPickerHandler(PickerHandler handler)
{
    pickerHandler() = std::move(handler);
}

void BrowseForFolderInto(QWidget* owner, QLineEdit* box)
{
    const QString folder = BrowseForFolder(owner, box->text(), QString());
    if (!folder.isEmpty())
        box->setText(folder);
}
