// Error numbers, their descriptions and the mapping from the host's errno values.
#include "runtime/files/errors/runtime_error.h"

#include <cerrno>
#include <cstring>

namespace runtime {

// Builds an error in two texts: description_, the Russian words with the subject, and what_, which
// puts the number before them and the cause after them in brackets. The cause is either a
// refusal's phrase or a system call with its errno name. Every constructor ends in the one that
// takes an errno, and fromErrno first picks the number by numberForErrno.
QString describeError(int number)
{
    switch (number) {
        case ErrorNumber::Internal:
            return QStringLiteral("Внутренняя ошибка");
        case ErrorNumber::FileNotFound:
            return QStringLiteral("Файл не найден");
        case ErrorNumber::DeviceIO:
            return QStringLiteral("Ошибка ввода-вывода устройства");
        case ErrorNumber::FileAlreadyExists:
            return QStringLiteral("Файл уже существует");
        case ErrorNumber::DiskFull:
            return QStringLiteral("Диск заполнен");
        case ErrorNumber::DeviceUnavailable:
            return QStringLiteral("Устройство недоступно");
        case ErrorNumber::PermissionDenied:
            return QStringLiteral("Отказано в доступе");
        case ErrorNumber::PathFileAccess:
            return QStringLiteral("Ошибка доступа к пути или файлу");
        case ErrorNumber::PathNotFound:
            return QStringLiteral("Путь не найден");
        // An unlisted number still gets a text, so a description is never empty.
        default:
            return QStringLiteral("Ошибка, определяемая приложением или объектом");
    }
}

RuntimeError::RuntimeError(int number, const QString& subject)
    : RuntimeError(number, subject, 0, {})
{
}

// The errno passed on is 0, so the target constructor adds no system call and the refusal's phrase
// is the only suffix. With PathNotFound, "/x" and NotAFolder, what_ ends as "76: Путь не найден:
// /x (no such folder)".
RuntimeError::RuntimeError(int number, const QString& subject, Refusal refusal)
    : RuntimeError(number, subject, 0, {})
{
    // Set in the body because a delegating constructor may not initialize members itself.
    refusal_ = refusal;
    if (refusal != Refusal::None) {
        what_ += " (" + QByteArray(refusalText(refusal).data(), refusalText(refusal).size()) + ')';
    }
}

// what_ is made from description_, so description_ must be declared before it in the class. The
// description goes in by the last arg(), so a "%1" in a file's name is not taken for a
// placeholder.
RuntimeError::RuntimeError(int number, const QString& subject, int errnoValue, CallName call)
    : number_(number),
      description_(subject.isEmpty() ? describeError(number)
                                     : describeError(number) + QStringLiteral(": ") + subject),
      errnoValue_(errnoValue),
      call_(call),
      what_(QStringLiteral("%1: %2").arg(number).arg(description_).toUtf8())
{
    if (errnoValue != 0) {
        // glibc gives null for an errno it does not know; the bare number is then written instead.
        const char* name = ::strerrorname_np(errnoValue);
        what_ += " (" + QByteArray(call.get() != nullptr ? call.get() : "a system call") + ": " +
                 (name != nullptr ? QByteArray(name) : QByteArray::number(errnoValue)) + ')';
    }
}

int RuntimeError::numberForErrno(int errnoValue)
{
    switch (errnoValue) {
        // Right for a file only: folderError catches ENOENT and ENOTDIR before they get here and
        // makes them PathNotFound.
        case ENOENT:
            return ErrorNumber::FileNotFound;
        case EIO:
            return ErrorNumber::DeviceIO;
        case EEXIST:
        case ENOTEMPTY:
            return ErrorNumber::FileAlreadyExists;
        case ENOSPC:
        // A used-up quota or a file over the size limit counts as a full disk, even with space
        // left.
        case EDQUOT:
        case EFBIG:
            return ErrorNumber::DiskFull;
        case ENODEV:
        case ENXIO:
        case ENOMEDIUM:
        case ESTALE:
            return ErrorNumber::DeviceUnavailable;
        case EACCES:
        case EPERM:
        case EROFS:
        case ETXTBSY:
            return ErrorNumber::PermissionDenied;
        default:
            // EISDIR, ENOTDIR, ENAMETOOLONG, ELOOP, EINVAL and the rest: the name does not lead to
            // a file that can be used this way.
            return ErrorNumber::PathFileAccess;
    }
}

// The errno is kept beside the number because several share one: EACCES and EROFS both become
// PermissionDenied, and what_ still tells them apart.
RuntimeError RuntimeError::fromErrno(int errnoValue, const QString& subject, CallName call)
{
    return RuntimeError(numberForErrno(errnoValue), subject, errnoValue, call);
}

}  // namespace runtime
