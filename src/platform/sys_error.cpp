/*
 * Turns an errno value into a short Chinese phrase for users. Codes a user would not tell apart
 * share one phrase, such as EACCES with EPERM and ENOSPC with EDQUOT. Any code not listed falls
 * back to the C library's own text.
 */
#include "platform/sys_error.h"

#include <cerrno>
#include <cstring>

QString systemErrorText(int errnum)
{
    switch (errnum) {
    case EACCES:
    case EPERM:
        return QStringLiteral("没有访问权限");
    case ENOENT:
        return QStringLiteral("文件或文件夹不存在");
    case ENOTDIR:
        return QStringLiteral("路径中有一级不是文件夹");
    case EISDIR:
        return QStringLiteral("这是一个文件夹");
    case EEXIST:
        return QStringLiteral("已存在同名的文件或文件夹");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("磁盘空间不足");
    case EFBIG:
        return QStringLiteral("文件太大");
    case EROFS:
        return QStringLiteral("磁盘是只读的");
    case ENAMETOOLONG:
        return QStringLiteral("路径太长");
    case EIO:
        return QStringLiteral("磁盘读写错误");
    case ENOTEMPTY:
        return QStringLiteral("文件夹不是空的");
    case EBUSY:
    case ETXTBSY:
        return QStringLiteral("文件正在被使用");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("打开的文件太多");
    case ELOOP:
        return QStringLiteral("符号链接层数太多");
    default:
        // strerror's text follows the program's locale, so it is decoded with the local 8-bit
        // codec rather than as UTF-8.
        return QString::fromLocal8Bit(std::strerror(errnum));
    }
}
