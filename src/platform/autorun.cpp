/*
 * Keeps an XDG autostart desktop entry that starts the program with the session. AutoRunCommand
 * joins ExecArgument-quoted pieces into an Exec value; SetAutoRun either deletes the entry or
 * writes it whole through escapeValue and entryText, and IsAutoRunEnabled reads it back through
 * readDesktopGroup and unescapeValue and compares Exec with the command it is given. No state is
 * kept besides the file itself, so the caller must build the command the same way for writing and
 * for checking, or an entry it wrote reads as off.
 */
#include "platform/autorun.h"

#include "platform/create_path.h"
#include "platform/sys_error.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unistd.h>

namespace {

// Characters that force an Exec argument into double quotes.
const QString ReservedChars = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
// Characters that take a backslash inside the quotes.
const QString QuotedEscapes = QStringLiteral("\"`$\\");

// The string escapes of a desktop entry value, applied on top of the Exec quoting.
QString escapeValue(const QString& value)
{
    // Only a space at index 0 becomes \s; inner spaces stay as they are. Example: ExecArgument
    // turns /a$b into "/a\$b", and this doubles the backslash, so the file holds "/a\\$b".
    QString escaped;
    escaped.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar ch = value.at(i);
        if (ch == u'\\')
            escaped += QStringLiteral("\\\\");
        else if (ch == u'\n')
            escaped += QStringLiteral("\\n");
        else if (ch == u'\t')
            escaped += QStringLiteral("\\t");
        else if (ch == u'\r')
            escaped += QStringLiteral("\\r");
        else if (ch == u' ' && i == 0)
            escaped += QStringLiteral("\\s"); // readers drop leading blanks
        else
            escaped += ch;
    }
    return escaped;
}

// The inverse of escapeValue, so the Exec read back equals the command string that was written.
QString unescapeValue(QStringView raw)
{
    QString value;
    value.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar ch = raw.at(i);
        // A backslash as the last character has nothing to escape and is copied as is.
        if (ch != u'\\' || i + 1 == raw.size()) {
            value += ch;
            continue;
        }
        const QChar next = raw.at(++i);
        if (next == u's')
            value += u' ';
        else if (next == u'n')
            value += u'\n';
        else if (next == u't')
            value += u'\t';
        else if (next == u'r')
            value += u'\r';
        else if (next == u'\\')
            value += u'\\';
        else
            value += QStringView(raw).mid(i - 1, 2);
    }
    return value;
}

// The keys of the [Desktop Entry] group (first occurrence wins), or nothing when the file
// can't be read. Parsed by hand: QSettings would take ';' for a comment.
std::optional<QHash<QString, QString>> readDesktopGroup(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // A read error after a successful open also gives nothing, which IsAutoRunEnabled treats as
    // off.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;

    const QString text = QString::fromUtf8(bytes);
    QHash<QString, QString> keys;
    bool inGroup = false;
    // Trimming each line also drops the '\r' of CRLF line ends.
    for (const QStringView rawLine : QStringView(text).tokenize(u'\n')) {
        const QStringView line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            // Any other group header ends the group; a later [Desktop Entry] header opens it
            // again.
            inGroup = line == u"[Desktop Entry]";
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // equals <= 0 skips lines without '=' and lines whose key would be empty.
        if (!inGroup || equals <= 0)
            continue;
        // Trimming the key lets "Exec = x" count as Exec; localized keys such as Name[de] stay
        // separate keys.
        const QString key = line.left(equals).trimmed().toString();
        if (!keys.contains(key))
            keys.insert(key, unescapeValue(line.mid(equals + 1).trimmed()));
    }
    return keys;
}

// Only the Exec value is escaped; the other lines are fixed text.
QString entryText(const QString& command)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Varnik备份器\n"
                          "Comment=开机时自动运行Varnik备份器\n"
                          "Exec=%1\n"
                          "Icon=varnik-backup\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(escapeValue(command));
}

QString writeFailure(const QString& path, const QString& reason)
{
    return QStringLiteral("无法写入开机自动运行设置“%1”：%2").arg(path, reason);
}

} // namespace

QString AutoRunEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/PellanBackup.desktop");
}

// '%' is doubled whatever the quoting, since a single '%' starts an Exec field code. Examples:
// "50%" gives 50%% unquoted; "/home/u/my db" gives "/home/u/my db" in double quotes; an empty
// argument gives "".
QString ExecArgument(const QString& argument)
{
    QString escaped = argument;
    escaped.replace(u'%', QStringLiteral("%%"));
    const bool needsQuotes =
        argument.isEmpty() || std::any_of(argument.cbegin(), argument.cend(),
                                          [](QChar ch) { return ReservedChars.contains(ch); });
    if (!needsQuotes)
        return escaped;

    QString quoted(u'"');
    for (const QChar ch : std::as_const(escaped)) {
        if (QuotedEscapes.contains(ch))
            quoted += u'\\';
        quoted += ch;
    }
    quoted += u'"';
    return quoted;
}

// Example: databasePath "data.db" in /home/u becomes /home/u/data.db; when the default resolves to
// that same path, no --db is added.
QString AutoRunCommand(const QString& databasePath, const QString& defaultDatabasePath)
{
    QString command = ExecArgument(QCoreApplication::applicationFilePath());
    // The session starts us in the home folder: a relative --db would point elsewhere.
    const QString database = QFileInfo(databasePath).absoluteFilePath();
    if (database != QFileInfo(defaultDatabasePath).absoluteFilePath())
        command += QStringLiteral(" --db ") + ExecArgument(database);
    return command;
}

// Hidden and X-GNOME-Autostart-enabled are compared exactly, so "True" or "FALSE" do not switch
// the entry off here. A program that has moved no longer matches Exec and reads as off.
bool IsAutoRunEnabled(const QString& expectedCommand)
{
    const std::optional<QHash<QString, QString>> keys = readDesktopGroup(AutoRunEntryPath());
    if (!keys)
        return false;
    // An entry the session would skip does not start us.
    if (keys->value(QStringLiteral("Hidden")) == u"true" ||
        keys->value(QStringLiteral("X-GNOME-Autostart-enabled")) == u"false")
        return false;
    const auto exec = keys->constFind(QStringLiteral("Exec"));
    return exec != keys->cend() && *exec == expectedCommand;
}

Status SetAutoRun(bool enabled, const QString& command)
{
    const QString path = AutoRunEntryPath();
    if (!enabled) {
        // Removal calls unlink directly; any errno other than the two below is a failure.
        if (::unlink(QFile::encodeName(path).constData()) == 0)
            return {};
        const int err = errno;
        // No entry (or not even a folder for one) is what unticking asks for.
        if (err == ENOENT || err == ENOTDIR)
            return {};
        return Status::failed(
            QStringLiteral("无法删除开机自动运行设置“%1”：%2").arg(path, systemErrorText(err)));
    }

    const QString folder = QFileInfo(path).absolutePath();
    if (const Status made = CreatePath(folder); !made.ok())
        return made;
    // A non-folder already at the folder's path is reported with the text of EEXIST.
    if (!QFileInfo(folder).isDir())
        return Status::failed(
            QStringLiteral("无法创建文件夹“%1”：%2").arg(folder, systemErrorText(EEXIST)));
    // A folder where the entry should be is reported with the text of EISDIR.
    if (QFileInfo(path).isDir())
        return Status::failed(writeFailure(path, systemErrorText(EISDIR)));
    // The likely causes get a Chinese reason; anything else keeps the system's own words.
    if (::access(QFile::encodeName(folder).constData(), W_OK) != 0)
        return Status::failed(writeFailure(path, systemErrorText(errno)));

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Status::failed(writeFailure(path, file.errorString()));
    const QByteArray bytes = entryText(command).toUtf8();
    // A short write skips commit; the uncommitted QSaveFile is discarded and any old entry stays
    // unchanged.
    if (file.write(bytes) != bytes.size() || !file.commit())
        return Status::failed(writeFailure(path, file.errorString()));
    return {};
}
