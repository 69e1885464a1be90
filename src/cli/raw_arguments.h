#pragma once

#include <QByteArray>
#include <QStringList>

// Arguments keep their bytes: a path typed in GBK or another non-UTF-8 form names a file
// all the same. Qt decodes the command line as UTF-8, where such bytes become U+FFFD, so
// the arguments are read again from the system and their stray bytes carried as
// unpaired surrogates (U+DC80…U+DCFF), which no real text holds.
namespace RawArguments {

// The arguments as QCoreApplication::arguments() gives them, but with their bytes kept;
// that list itself when the system's can't be read.
QStringList Read();

// The bytes of one argument read so.
QByteArray Bytes(const QString& argument);

// One argument's bytes as Read() carries them.
QString Carried(const QByteArray& bytes);

} // namespace RawArguments
