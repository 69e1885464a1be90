#pragma once

#include <QString>

#include <functional>

class QLineEdit;
class QWidget;

// The chosen folder, or "" when cancelled. Opens at initialFolder when it exists.
QString BrowseForFolder(QWidget* owner, const QString& initialFolder, const QString& title);
// The chosen existing file, or initialValue unchanged when cancelled. Opens in
// PathParent(initialValue). filter is the NUL-separated form: description, NUL, pattern, NUL, …
// (a description alone, e.g. "所有文件(*.*)", is allowed).
QString BrowseForFile(QWidget* owner, const QString& initialValue, const QString& filter,
                      const QString& title);

// Test seam: when set, the pickers return these instead of showing a dialog, and record
// what they were asked (kind "folder"/"file", the initial folder QFileDialog would open in, the
// Qt filter string, the title).
struct PickerRequest
{
    QString kind;
    QString initialFolder;
    QString qtFilter;
    QString title;
};
using PickerHandler = std::function<QString(const PickerRequest& request)>;
void setPickerHandler(PickerHandler handler); // empty restores the real dialogs

// Lets the user pick a folder for a path box: a chosen folder replaces the text, a
// cancelled picker leaves it.
void BrowseForFolderInto(QWidget* owner, QLineEdit* box);
