// Numbered run-time errors: every failure of the runtime layer is a RuntimeError carrying the
// number the program's handlers trap on (68: the drive is not ready) and a Russian description.
#pragma once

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

class RuntimeError : public std::exception {
public:
    // The description is the standard text for the number, followed by what it concerns
    // (a Windows-form path, usually) when that is given.
    explicit RuntimeError(int number, const QString& subject = {});

    // The error number for a failed system call's errno.
    static int numberForErrno(int errnoValue);
    static RuntimeError fromErrno(int errnoValue, const QString& subject);

    int number() const { return number_; }
    const QString& description() const { return description_; }
    const char* what() const noexcept override { return what_.constData(); }

private:
    int number_;
    QString description_;
    QByteArray what_;
};

// The standard Russian description of an error number.
QString describeError(int number);

}  // namespace runtime
