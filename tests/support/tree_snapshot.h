#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// Every entry below a folder by relative path: a file's content, "<dir>" for a
// folder, "-> target" for a symbolic link. Comparing two snapshots compares the
// trees byte for byte.
QMap<QString, QByteArray> snapshotTree(const QString& root);

// The names directly in a folder, hidden ones included, sorted.
QStringList entryNames(const QString& folder);

// What a dated folder holds after one backup named `name`: the backup and its manifest,
// as entryNames() lists them.
QStringList backupWithManifest(const QString& name);

// Writes a file, making its folders.
bool writeFile(const QString& path, const QByteArray& content);
QByteArray readFile(const QString& path);
