#pragma once

#include <QString>

// The operation password as it is kept in T_Application.PWD: an Argon2id hash
// string, or "" for no password.

// "" for ""; otherwise a fresh Argon2id hash string (random salt, so two calls
// differ). An empty result for a non-empty password means hashing failed and
// nothing must be stored.
QString HashPassword(const QString& password);

// Whether typed is the password behind stored. "" accepts only "". A stored
// value that is not an Argon2id hash string was written in plain text and is
// compared exactly, so its owner is not locked out.
bool VerifyPassword(const QString& stored, const QString& typed);
