/*
 * Parses restic's JSON output: the status, summary and error lines of backup --json, and the array
 * that snapshots --json prints. Each line reader goes through Message, which yields an object only
 * for a line that starts with '{', parses as a JSON object and carries the wanted message_type;
 * anything else gives nullopt, so callers can offer every line to each reader in turn.
 * ParseSnapshots accepts the list only if every entry has an id and a readable time, then orders
 * it oldest first.
 */
#include "platform/restic_run.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <system_error>

namespace Restic::Detail {

namespace {

std::optional<QJsonObject> Message(const QByteArray& line, QLatin1String type)
{
    // A cheap test that skips plain-text lines before any JSON parsing is tried.
    if (!line.startsWith('{'))
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(line);
    if (!doc.isObject())
        return std::nullopt;
    QJsonObject object = doc.object();
    // A missing message_type reads as an empty string, which matches none of the types asked for
    // here.
    if (object.value(QLatin1String("message_type")).toString() != type)
        return std::nullopt;
    return object;
}

QStringList Strings(const QJsonValue& value)
{
    QStringList list;
    for (const QJsonValue& item : value.toArray())
        list << item.toString();
    return list;
}

} // namespace

std::optional<Progress> StatusLine(const QByteArray& line)
{
    const auto status = Message(line, QLatin1String("status"));
    if (!status)
        return std::nullopt;
    const double done = status->value(QLatin1String("percent_done")).toDouble();
    // Example: percent_done 0.999 gives 99.9, floored to 99; a missing field reads as 0, and
    // anything outside 0..1 is clamped into 0..100.
    return Progress{std::clamp(static_cast<int>(std::floor(done * 100.0)), 0, 100),
                    status->value(QLatin1String("bytes_done")).toInteger()};
}

std::optional<Sent> Summary(const QByteArray& line)
{
    const auto summary = Message(line, QLatin1String("summary"));
    if (!summary)
        return std::nullopt;
    Sent sent;
    sent.snapshotId = summary->value(QLatin1String("snapshot_id")).toString();
    sent.bytesAdded = summary->value(QLatin1String("data_added")).toInteger();
    sent.files = summary->value(QLatin1String("total_files_processed")).toInteger();
    return sent;
}

std::optional<QString> ItemError(const QByteArray& line)
{
    const auto error = Message(line, QLatin1String("error"));
    if (!error)
        return std::nullopt;
    const QString item = error->value(QLatin1String("item")).toString();
    // An os.PathError carries its errno; other errors arrive as an empty object.
    const QJsonObject detail = error->value(QLatin1String("error")).toObject();
    // A missing or non-numeric Err reads as 0, so only the item is returned; an Err of 13 appends
    // the system's text for that errno after a colon.
    const int errnum = detail.value(QLatin1String("Err")).toInt();
    if (errnum <= 0)
        return item;
    return QStringLiteral("%1: %2").arg(
        item, QString::fromStdString(std::generic_category().message(errnum)));
}

QDateTime ParseTime(const QString& text)
{
    // restic writes nanoseconds; Qt reads at most milliseconds.
    static const QRegularExpression fraction(QStringLiteral("(\\.\\d{1,3})\\d*"));
    QString trimmed = text;
    // Example: ".123456789+02:00" becomes ".123+02:00"; a fraction of three or fewer digits is
    // left as it is.
    trimmed.replace(fraction, QStringLiteral("\\1"));
    // Text that still doesn't parse gives an invalid QDateTime, which ParseSnapshots treats as a
    // bad entry.
    return QDateTime::fromString(trimmed, Qt::ISODateWithMs);
}

std::optional<QList<Snapshot>> ParseSnapshots(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json.trimmed(), &error);
    // Empty output, broken JSON or a top-level object all count as unreadable.
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    QList<Snapshot> list;
    for (const QJsonValue& value : doc.array()) {
        const QJsonObject object = value.toObject();
        Snapshot snapshot;
        snapshot.id = object.value(QLatin1String("id")).toString();
        snapshot.time = ParseTime(object.value(QLatin1String("time")).toString());
        snapshot.host = object.value(QLatin1String("hostname")).toString();
        snapshot.tags = Strings(object.value(QLatin1String("tags")));
        snapshot.paths = Strings(object.value(QLatin1String("paths")));
        // One entry without an id or with an unreadable time rejects the whole list, not just that
        // entry.
        if (snapshot.id.isEmpty() || !snapshot.time.isValid())
            return std::nullopt;
        list << snapshot;
    }
    // A stable sort keeps restic's own order among snapshots with equal times.
    std::stable_sort(list.begin(), list.end(),
                     [](const Snapshot& a, const Snapshot& b) { return a.time < b.time; });
    return list;
}

} // namespace Restic::Detail
