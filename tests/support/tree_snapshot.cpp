/*
 * Reads a folder tree into a map from relative path to content, and provides helpers to write a
 * file, read a file and list the names in a folder.
 */
#include "tree_snapshot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <filesystem>

QMap<QString, QByteArray> snapshotTree(const QString& root)
{
    QMap<QString, QByteArray> tree;
    const QDir base(root);
    // Hidden and system entries are included. Symbolic links are not descended into, so each link
    // shows up as an entry of its own.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = base.relativeFilePath(path);
        // Links are checked before folders because QFileInfo also reports a link to a folder as a
        // folder. The link's target is read as stored, not resolved.
        if (info.isSymLink())
            tree.insert(relative,
                        "-> " + QByteArray::fromStdString(std::filesystem::read_symlink(
                                                              QFile::encodeName(path).toStdString())
                                                              .string()));
        else if (info.isDir())
            tree.insert(relative, "<dir>");
        else
            tree.insert(relative, readFile(path));
    }
    return tree;
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as "<unreadable>", so in a snapshot it differs from an
    // empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList backupWithManifest(const QString& name)
{
    return {u'.' + name + QStringLiteral(".b2sum"), name};
}

QStringList entryNames(const QString& folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}
