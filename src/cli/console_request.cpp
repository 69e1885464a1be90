/*
 * Encodes console requests and replies as compact JSON objects, one per line, and decodes them.
 * The caller writes one request line and may later write interrupt lines. The running copy answers
 * with any number of out and err lines, then one exit line. The newline after each object is what
 * lets both sides split the stream with readLine. Decoding is strict where a wrong value would
 * change the work: the command name, the task number and the base64 paths. Elsewhere a missing or
 * mistyped field reads as its default.
 */
#include "cli/console_request.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString CommandKey = QStringLiteral("command");
const QString TaskKey = QStringLiteral("task");
const QString FromKey = QStringLiteral("from");
const QString ToKey = QStringLiteral("to");
const QString AllKey = QStringLiteral("all");
const QString OnlyKey = QStringLiteral("only");
const QString OffsiteKey = QStringLiteral("offsite");
const QString SnapshotKey = QStringLiteral("snapshot");
const QString OutKey = QStringLiteral("out");
const QString ErrKey = QStringLiteral("err");
const QString ExitKey = QStringLiteral("exit");
const QString InterruptKey = QStringLiteral("interrupt");

// List, and any value outside the enum, maps to "list", matching MakeCommand's fallback.
QString commandName(ConsoleRequest::Command command)
{
    switch (command) {
    case ConsoleRequest::Command::Run:
        return QStringLiteral("run");
    case ConsoleRequest::Command::Restore:
        return QStringLiteral("restore");
    case ConsoleRequest::Command::Verify:
        return QStringLiteral("verify");
    case ConsoleRequest::Command::Backups:
        return QStringLiteral("backups");
    case ConsoleRequest::Command::List:
        break;
    }
    return QStringLiteral("list");
}

std::optional<ConsoleRequest::Command> commandOf(const QString& name)
{
    // Each command's name is generated and compared, so commandName is the one table for both
    // directions; an unknown name gives nothing.
    for (const ConsoleRequest::Command command :
         {ConsoleRequest::Command::Run, ConsoleRequest::Command::List,
          ConsoleRequest::Command::Restore, ConsoleRequest::Command::Verify,
          ConsoleRequest::Command::Backups}) {
        if (commandName(command) == name)
            return command;
    }
    return std::nullopt;
}

QByteArray line(const QJsonObject& object)
{
    // Compact JSON escapes newlines inside strings, so the newline added here is the only one in
    // the line.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<QJsonObject> objectOf(const QByteArray& line)
{
    QJsonParseError error{};
    // trimmed() drops the newline that readLine keeps at the end.
    const QJsonDocument document = QJsonDocument::fromJson(line.trimmed(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<QString> optionalText(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

} // namespace

namespace ConsoleWire {

QByteArray request(const ConsoleRequest& request)
{
    // The task is always written, as 0 for list.
    QJsonObject object{{CommandKey, commandName(request.command)}, {TaskKey, request.taskId}};
    if (request.from)
        object.insert(FromKey, *request.from);
    if (request.to)
        object.insert(ToKey, *request.to);
    if (request.all)
        object.insert(AllKey, true);
    // The snapshot is sent only with offsite, and then even when it is empty.
    if (request.offsite) {
        object.insert(OffsiteKey, true);
        object.insert(SnapshotKey, request.snapshot);
    }
    // Paths are bytes, not always UTF-8.
    if (!request.only.isEmpty()) {
        QJsonArray only;
        for (const QByteArray& path : request.only)
            only.append(QString::fromLatin1(path.toBase64()));
        object.insert(OnlyKey, only);
    }
    return line(object);
}

std::optional<ConsoleRequest> readRequest(const QByteArray& text)
{
    const std::optional<QJsonObject> object = objectOf(text);
    if (!object)
        return std::nullopt;
    const std::optional<ConsoleRequest::Command> command =
        commandOf(object->value(CommandKey).toString());
    const QJsonValue task = object->value(TaskKey);
    if (!command || !task.isDouble())
        return std::nullopt;
    ConsoleRequest request;
    request.command = *command;
    request.taskId = task.toInt();
    // A from or to that is not a string reads as not given, not as an error.
    request.from = optionalText(*object, FromKey);
    request.to = optionalText(*object, ToKey);
    request.all = object->value(AllKey).toBool();
    request.offsite = object->value(OffsiteKey).toBool();
    request.snapshot = object->value(SnapshotKey).toString();
    // One non-string or undecodable entry rejects the whole request rather than restoring a
    // different selection.
    for (const QJsonValue path : object->value(OnlyKey).toArray()) {
        const auto decoded = QByteArray::fromBase64Encoding(
            path.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!path.isString() || !decoded)
            return std::nullopt;
        request.only.append(*decoded);
    }
    return request;
}

QByteArray outLine(const QString& text)
{
    return line({{OutKey, text}});
}

QByteArray errLine(const QString& text)
{
    return line({{ErrKey, text}});
}

QByteArray exitCode(int code)
{
    return line({{ExitKey, code}});
}

QByteArray interrupt()
{
    return line({{InterruptKey, true}});
}

// Any line that is not an object with a true interrupt reads as no interrupt, which is how
// ServedCaller drops other lines after the request.
bool isInterrupt(const QByteArray& text)
{
    const std::optional<QJsonObject> object = objectOf(text);
    return object && object->value(InterruptKey).toBool();
}

std::optional<Reply> readReply(const QByteArray& text)
{
    const std::optional<QJsonObject> object = objectOf(text);
    if (!object)
        return std::nullopt;
    // The keys are tried in the order out, err, exit, so an object carrying several is read by the
    // first of them; an exit must be a number.
    if (const QJsonValue out = object->value(OutKey); out.isString())
        return Reply{Reply::Kind::Out, out.toString(), 0};
    if (const QJsonValue err = object->value(ErrKey); err.isString())
        return Reply{Reply::Kind::Err, err.toString(), 0};
    if (const QJsonValue code = object->value(ExitKey); code.isDouble())
        return Reply{Reply::Kind::Exit, {}, code.toInt()};
    return std::nullopt;
}

} // namespace ConsoleWire
