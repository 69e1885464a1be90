#pragma once

#include "platform/extract_tree.h"
#include "platform/live_database.h"
#include "platform/restore_selection.h"
#include "platform/result.h"
#include "platform/zip_directory.h"

// What a ZIP restore is checked against before its first write, from the archive's
// directory: no entry may replace the live settings database or a companion, no file may
// land where a folder is (or a folder where a file is), and each file system written to
// must have room, where it tells. Only the entries `only` chooses count, when it chooses any.
Status CheckZipRestorePlan(const ZipDirectory& directory, const ExtractTree& tree,
                           const LiveDatabase& live, const RestoreSelection& only = {});
