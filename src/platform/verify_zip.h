#pragma once

#include "platform/verify_work.h"

// A zip backup: its entries as restoring reads them, and the file as a whole.
namespace VerifyZip {

// Every entry's data read and inflated, its CRC-32 and size checked, its local header
// matched with the directory and its check field (zip_entry_check.h) with its record;
// the whole file hashed against its digest when there is one.
void Check(const VerifyWork::Target& target, VerifyWork::Findings& findings);

} // namespace VerifyZip
