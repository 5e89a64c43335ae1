// Velmora's start: the command line, the display, Qt's Russian texts, the host's drives, the
// main window, its Load event, the folders the command line names, then the event loop.
#include "command_line.h"
#include "display.h"
#include "main_window/form1.h"
#include "runtime/files/drives/drive_table.h"
#include "runtime/files/drives/named_folder.h"
#include "runtime/files/errors/runtime_error.h"
#include "runtime/files/paths/name_bytes.h"
#include "runtime/forms/dispatch.h"
#include "runtime/forms/program_end.h"
#include "runtime/forms/qt_translation.h"

#include <QApplication>

#include <cstdio>
#include <functional>

namespace {

// A named folder that cannot be opened is told in one line; the window opens as without it.
void openNamedFolder(const QString& named, const std::function<void()>& open)
{
    if (named.isEmpty()) {
        return;
    }
    try {
        open();
    } catch (const runtime::RuntimeError& error) {
        const QString line =
            u"velmora: папка «"_qs + named + u"» не открыта: "_qs + error.description() + u'\n';
        // The folder under its own bytes, as the user typed it.
        std::fputs(runtime::bytesOfName(line).constData(), stderr);
    }
}

}  // namespace

int main(int argc, char* argv[])
{
    const CommandLine commandLine = readCommandLine(argc, argv);
    if (commandLine.exitStatus) {
        return *commandLine.exitStatus;
    }
    const std::unique_ptr<QApplication> application = openDisplay(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    if (!runtime::installQtTranslation()) {
        std::fputs(
            "velmora: нет перевода Qt (пакет qt6-translations-l10n): стандартные кнопки "
            "будут на английском\n",
            stderr);
    }
    runtime::DriveTable drives = runtime::DriveTable::forHost();
    Form1 form(drives);
    runtime::dispatch([&] { form.load(); });
    openNamedFolder(commandLine.sourceFolder, [&] {
        form.openSourceFolder(runtime::windowsFolderOf(drives, commandLine.sourceFolder));
    });
    // The target list has no drive list of its own: its folders are reached from C:.
    openNamedFolder(commandLine.targetFolder, [&] {
        form.openTargetFolder(runtime::windowsFolderOf(drives, commandLine.targetFolder, u'C'));
    });
    form.show();
    return runtime::execToTheEnd();
}
