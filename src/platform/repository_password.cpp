/*
 * Picks the source of restic's repository password: the secret store first, then restic's own
 * environment variables. Failing both, it returns a failure that says why.
 */
#include "platform/repository_password.h"

#include "platform/secret_store.h"

#include <QtGlobal>

Result<std::optional<QByteArray>> RepositoryPassword(const QString& repository)
{
    using Answer = Result<std::optional<QByteArray>>;
    const SecretStore::Secret secret = SecretStore::ReadRepositoryPassword(repository);
    if (secret.lookup == SecretStore::Lookup::Found)
        return {secret.password, {}};
    if (qEnvironmentVariableIsSet("RESTIC_PASSWORD_FILE") ||
        qEnvironmentVariableIsSet("RESTIC_PASSWORD_COMMAND"))
        return {std::nullopt, {}};
    // Missing means the store answered but holds no entry; any other lookup failure reports the
    // store's own reason.
    if (secret.lookup == SecretStore::Lookup::Missing)
        return Answer::failed(
            QStringLiteral("桌面的密码库中没有异地仓库的密码，请在“设置 → 异地备份…”中输入"));
    return Answer::failed(
        QStringLiteral("无法取得异地仓库的密码：桌面的密码库不可用（%1），也没有设置 "
                       "RESTIC_PASSWORD_FILE 或 RESTIC_PASSWORD_COMMAND")
            .arg(secret.why));
}
