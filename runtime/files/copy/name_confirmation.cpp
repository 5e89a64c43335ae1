// Confirming the names of copies by the listings of their folders.
#include "runtime/files/copy/name_confirmation.h"

#include "runtime/files/errors/file_status.h"
#include "runtime/files/errors/runtime_error.h"

#include <QByteArray>
#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <optional>

namespace runtime {
namespace {

// The names the folder lists, or nothing where it cannot be listed.
std::optional<QSet<QByteArray>> listing(const OpenFolder& folder)
{
    const int fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
    if (!dir) {
        static_cast<void>(::close(fd));
        return std::nullopt;
    }
    QSet<QByteArray> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        names.insert(QByteArray(entry->d_name));
    }
    return names;
}

}  // namespace

void NameConfirmation::add(const FileEntry& target, const struct stat& copy)
{
    named_.push_back({target, copy});
}

void NameConfirmation::confirm()
{
    std::vector<Named> named;
    named.swap(named_);
    // The names of one sort are all in its target folder: it is listed once.
    std::optional<FolderIdentity> listed;
    std::optional<QSet<QByteArray>> names;
    for (const Named& each : named) {
        if (listed != each.target.folder.identity()) {
            listed = each.target.folder.identity();
            names = listing(each.target.folder);
        }
        if (!names || names->contains(each.target.name)) {
            continue;
        }
        // The driver finds the copy by the name it was given, whatever it stored: through that
        // name it is removed, if it is still the copy. Failing that, the failure to report is
        // still the lost name.
        struct stat now;
        const int folder = each.target.folder.fd();
        if (::fstatat(folder, each.target.name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameFile(now, each.copy)) {
            static_cast<void>(::unlinkat(folder, each.target.name.constData(), 0));
        }
        throw RuntimeError(ErrorNumber::PathFileAccess, each.target.shown, Refusal::NameNotKept);
    }
}

}  // namespace runtime
