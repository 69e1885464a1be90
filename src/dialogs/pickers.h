#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QLineEdit;
class QWidget;

// The chosen folder, or "" when cancelled. Opens at initialFolder when it exists.
QString BrowseForFolder(QWidget* owner, const QString& initialFolder, const QString& title);
// The chosen existing file, or initialValue unchanged when cancelled. Opens in
// PathParent(initialValue). filter is the NUL-separated form: description, NUL, pattern, NUL, …
// (a description alone, e.g. "所有文件(*.*)", is allowed). Descriptions show as given; "*.*"
// matches every file, names without a dot too.
QString BrowseForFile(QWidget* owner, const QString& initialValue, const QString& filter,
                      const QString& title);
// A new or existing file's path to write to, or "" when cancelled; the dialog asks
// before an existing file is chosen. Opens at initialFolder with `name` filled in.
QString BrowseForSaveFile(QWidget* owner, const QString& initialFolder, const QString& name,
                          const QString& title);

// Test seam: when set, the pickers return these instead of showing a dialog, and record
// what they were asked (kind "folder"/"file", the initial folder QFileDialog would open in, the
// filters, the title).
struct PickerRequest
{
    QString kind;
    QString initialFolder;
    // Each filter's description as the dialog shows it, and the Qt patterns it matches by
    // ("*.zip *.rar", "*").
    QStringList filterTexts;
    QStringList filterPatterns;
    QString title;
    QString initialName; // a save picker's suggested name
};
using PickerHandler = std::function<QString(const PickerRequest& request)>;
void setPickerHandler(PickerHandler handler); // empty restores the real dialogs

// Lets the user pick a folder for a path box: a chosen folder replaces the text, a
// cancelled picker leaves it.
void BrowseForFolderInto(QWidget* owner, QLineEdit* box);
