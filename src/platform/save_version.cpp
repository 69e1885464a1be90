#include "platform/save_version.h"

Status SaveVersionAs(const QString&, bool, const RestoreSelection::Parts&, const QString&,
                     const std::atomic<bool>*)
{
    return Status::failed(QStringLiteral("无法保存"));
}
