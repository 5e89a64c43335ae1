// Velmora's start: the command line, the display, Qt's Russian texts, the host's drives, the
// main window, its Load event, then the event loop.
#include "command_line.h"
#include "display.h"
#include "main_window/form1.h"
#include "runtime/files/drives/drive_table.h"
#include "runtime/forms/dispatch.h"
#include "runtime/forms/qt_translation.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    if (const std::optional<int> status = answerCommandLine(argc, argv)) {
        return *status;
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
    form.show();
    return QApplication::exec();
}
