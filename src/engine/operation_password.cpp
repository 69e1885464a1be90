/*
 * Keeps the operation password's stored form in one file-local string: loading fills it from the
 * database, checks compare against it, and a change updates it only after the database took the
 * new form.
 */
#include "engine/operation_password.h"

#include "platform/password_hash.h"
#include "store/app_settings_store.h"

namespace {

// The stored form (hash or ""), never the clear text.
QString OperationPWD;

} // namespace

Status LoadOperationPWD()
{
    const Result<QString> stored = ModDB::ReadPWD();
    OperationPWD = stored.ok() ? stored.value : QString();
    return {stored.error};
}

bool OperationPasswordIsEmpty()
{
    return OperationPWD.isEmpty();
}

bool CheckOperationPassword(const QString& typed)
{
    return VerifyPassword(OperationPWD, typed);
}

Status ChangeOperationPassword(const QString& newPassword)
{
    const QString stored = HashPassword(newPassword);
    // An empty hash is accepted only for an empty password.
    if (stored.isEmpty() && !newPassword.isEmpty())
        return Status::failed(QStringLiteral("无法生成密码的散列值，密码未修改！"));
    const Status status = ModDB::ChangePassword(stored);
    if (!status.ok())
        return status;
    OperationPWD = stored;
    return {};
}
