// libFuzzer target for the path mapping: any Windows-form path either fails with a RuntimeError
// or becomes a host path inside its drive's root, with no "." or ".." to climb out by.
#include "runtime/files/drives/drive_table.h"
#include "runtime/files/errors/runtime_error.h"
#include "runtime/files/paths/windows_path.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what, const QString& path, const QByteArray& native)
{
    std::fprintf(stderr, "%s: \"%s\" -> \"%s\"\n", what, path.toUtf8().constData(),
                 native.constData());
    std::abort();
}

const runtime::DriveTable& drives()
{
    // The host root itself, a folder, and a root given with a trailing "/".
    static const runtime::DriveTable table = [] {
        runtime::DriveTable t;
        t.addDrive(u'C', "/", QStringLiteral("/"));
        t.addDrive(u'D', "/media/stick", QStringLiteral("STICK"));
        t.addDrive(u'E', "/mnt/e/", QStringLiteral("E"));
        return t;
    }();
    return table;
}

void check(const QString& path)
{
    runtime::HostPath host;
    try {
        host = drives().toHost(path);
    } catch (const runtime::RuntimeError&) {
        return;  // refused: fine
    }
    if (host.shown != path) {
        fail("shown path changed", path, host.native);
    }
    const std::optional<QChar> letter = runtime::driveLetter(path);
    const runtime::Drive* drive = letter ? drives().find(*letter) : nullptr;
    if (drive == nullptr) {
        fail("mapped without a known drive", path, host.native);
    }
    const QByteArray& root = drive->root;
    if (!host.native.startsWith(root) || (!root.endsWith('/') && host.native.size() > root.size() &&
                                          host.native[root.size()] != '/')) {
        fail("left the drive's root", path, host.native);
    }
    if (host.native.contains('\0')) {
        fail("NUL in the host path", path, host.native);
    }
    const QList<QByteArray> names = host.native.mid(root.size()).split('/');
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QByteArray& name = names[i];
        // Only the separator right after a root without a trailing "/" leaves an empty name.
        if (name == ".." || name == "." || (name.isEmpty() && i != 0)) {
            fail("a name that leads elsewhere", path, host.native);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // As UTF-8 typed by a user, and as raw UTF-16 with lone surrogates and NULs.
    check(QString::fromUtf8(input));
    check(
        QString::fromUtf16(reinterpret_cast<const char16_t*>(input.constData()), input.size() / 2));
    return 0;
}
