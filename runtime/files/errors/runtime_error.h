// Numbered run-time errors: every failure of the runtime layer is a RuntimeError carrying the
// number the program's handlers trap on (68: the drive is not ready) and a Russian description,
// and where a system call failed, which call and its errno, or else the program's own refusal.
#pragma once

#include "runtime/files/errors/refusal.h"

#include <QString>

#include <exception>

namespace runtime {

// The error numbers the program can meet.
namespace ErrorNumber {
constexpr int Internal = 51;
constexpr int FileNotFound = 53;
constexpr int DeviceIO = 57;
constexpr int FileAlreadyExists = 58;
constexpr int DiskFull = 61;
constexpr int DeviceUnavailable = 68;
constexpr int PermissionDenied = 70;
constexpr int PathFileAccess = 75;
constexpr int PathNotFound = 76;
}  // namespace ErrorNumber

// The name of a system call, "openat": kept by its pointer, so only a string literal (or another
// constant) will do, which the compiler checks.
class CallName {
public:
    constexpr CallName() = default;
    consteval CallName(const char* name) : name_(name) {}
    constexpr const char* get() const { return name_; }

private:
    const char* name_ = nullptr;
};

class RuntimeError : public std::exception {
public:
    // The description is the standard text for the number, followed by what it concerns
    // (a Windows-form path, usually) when that is given.
    explicit RuntimeError(int number, const QString& subject = {});
    // A refusal of the program's own, which names what it is.
    RuntimeError(int number, const QString& subject, Refusal refusal);
    // A number of the caller's choice for a failed system call, which keeps the call's cause.
    RuntimeError(int number, const QString& subject, int errnoValue, CallName call);

    // The error number for a failed system call's errno.
    static int numberForErrno(int errnoValue);
    // A failed system call: its errno's number for the user, the errno and the call's name kept
    // beside it, as one number stands for many causes.
    static RuntimeError fromErrno(int errnoValue, const QString& subject, CallName call = {});

    int number() const { return number_; }
    // What the user is told: the number's text and the path.
    const QString& description() const { return description_; }
    // The errno of the failed call, or 0 where no call failed (a refusal of our own).
    int errnoValue() const { return errnoValue_; }
    // The failed call's name, or empty where it was not named.
    QLatin1StringView call() const { return QLatin1StringView(call_.get()); }
    // What the program itself refused, or Refusal::None where a call failed.
    Refusal refusal() const { return refusal_; }
    // For a log: the number, the description and the cause ("openat: ELOOP", or the refusal's
    // words: "the source was written during its copy").
    const char* what() const noexcept override { return what_.constData(); }

private:
    int number_;
    QString description_;
    int errnoValue_ = 0;
    CallName call_;
    Refusal refusal_ = Refusal::None;
    QByteArray what_;
};

// The standard Russian description of an error number.
QString describeError(int number);

}  // namespace runtime
