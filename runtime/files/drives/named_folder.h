// A folder the user names on the command line as the host names it, in the Windows form of the
// drive that holds it.
#pragma once

#include <QChar>
#include <QString>

#include <optional>

namespace runtime {

class DriveTable;

// The folder (absolute, or relative to the working folder; links followed) on the attached drive
// whose root holds it most closely, or on the given drive alone. The host folder's bytes are held
// as nameFromBytes holds a name's, so that one that is not UTF-8 is found too; its names come
// back held so as well. Fails with 76 where there is no such folder or no such drive holds it,
// and with 68 where its file system did not answer within kShareWaitBound.
QString windowsFolderOf(const DriveTable& drives, const QString& hostFolder,
                        std::optional<QChar> onDrive = std::nullopt);

}  // namespace runtime
