#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The parts of a backup a restore is limited to: paths below the backup's top, byte for
// byte, each split into its names. For a copy folder the top is the folder; for a file
// copy the one path is the file's name; for an archive it is the one folder every entry
// lies in (a folder task's), else the archive itself. Empty: the whole backup.
class RestoreSelection
{
public:
    using Parts = QList<QByteArray>;

    RestoreSelection() = default;

    // The paths as given ("子/b.txt", "子/", "./子"): "" and "." (nothing chosen), a path
    // from "/" and any ".." are refused, with `refused` set to the one that was.
    static std::optional<RestoreSelection> of(const QList<QByteArray>& paths,
                                              QByteArray* refused = nullptr);
    // Why a path given to of() was refused.
    static QString refusal(const QByteArray& path);

    bool isEmpty() const { return m_paths.isEmpty(); }
    // Sorted, each once; a path inside another chosen one is left to that one.
    const QList<Parts>& paths() const { return m_paths; }

    // The same paths, each below `top`.
    RestoreSelection below(const Parts& top) const;
    // Whether an entry at `parts` is restored: it is a chosen path or lies inside one.
    bool covers(const Parts& parts) const;

    // Whether `parts` is `path` or lies inside it.
    static bool isWithin(const Parts& parts, const Parts& path);
    // A path as messages show it.
    static QString shown(const Parts& parts);
    // "备份“B”中没有“p”" for the paths a backup does not hold.
    static QString missingText(const QString& backup, const QList<Parts>& missing);

private:
    QList<Parts> m_paths;
};
