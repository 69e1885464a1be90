#pragma once

#include "platform/restore_selection.h"
#include "platform/zip_directory.h"

#include <QString>

// What a ZIP holds that can't be restored at all, found in its central directory before
// anything is written: entries libarchive can't decode (a method it lacks, encryption) and
// pipes, devices and sockets. Rather than stop half way or leave them out, the restore is
// refused whole, so that the user can use another tool for the whole archive.
namespace ZipRefusal {

// Whether libarchive as built here decodes `method`.
bool CanDecode(quint16 method);

// Why the archive can't be restored, naming its first such entry; empty when it can. As
// nothing is restored, no file is named as not restored either.
// Entries whose check field fails are left to the restore, which names them as damaged;
// entries `only` leaves out (when it chooses any) are not looked at.
QString Check(const ZipDirectory& directory, const RestoreSelection& only = {});

} // namespace ZipRefusal
