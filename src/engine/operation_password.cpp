#include "engine/operation_password.h"

#include "platform/password_hash.h"
#include "store/app_settings_store.h"

namespace {

// The stored form (hash or ""), never the clear text.
QString OperationPWD;

} // namespace

QString LoadOperationPWD()
{
    const DbResult<QString> stored = ModDB::ReadPWD();
    OperationPWD = stored.ok() ? stored.value : QString();
    return stored.error;
}

bool OperationPasswordIsEmpty()
{
    return OperationPWD.isEmpty();
}

bool CheckOperationPassword(const QString& typed)
{
    return VerifyPassword(OperationPWD, typed);
}

QString ChangeOperationPassword(const QString& newPassword)
{
    const QString stored = HashPassword(newPassword);
    if (stored.isEmpty() && !newPassword.isEmpty())
        return QStringLiteral("无法生成密码的散列值，密码未修改！");
    const DbStatus status = ModDB::ChangePassword(stored);
    if (!status.ok())
        return status.error;
    OperationPWD = stored;
    return {};
}
