// Velmora's start: the host's drives, the main window, its Load event, then the event loop.
#include "main_window/form1.h"
#include "runtime/files/drive_table.h"
#include "runtime/forms/dispatch.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    runtime::DriveTable drives = runtime::DriveTable::forHost();
    Form1 form(drives);
    runtime::dispatch([&] { form.load(); });
    form.show();
    return QApplication::exec();
}
