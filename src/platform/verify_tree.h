#pragma once

#include "platform/verify_work.h"

// Folder and file copies, checked file by file.
namespace VerifyTree {

// A folder copy: every regular file inside it is read, and hashed against the digests
// when there are some; files the digests miss are extra, and what they list must be
// there as a regular file, reached through no symbolic link.
void CheckFolder(const VerifyWork::Target& target, VerifyWork::Findings& findings);

// A file copy.
void CheckFile(const VerifyWork::Target& target, VerifyWork::Findings& findings);

} // namespace VerifyTree
