// A path on the host together with the Windows-form name the user knows it by.
#pragma once

#include <QByteArray>
#include <QString>

namespace runtime {

struct HostPath {
    QByteArray native;  // as the kernel takes it: UTF-8 bytes, "/" separators
    QString shown;      // the Windows-form path ("C:\Docs\a.txt"), for error descriptions
};

}  // namespace runtime
