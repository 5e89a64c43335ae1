// A Form1 on a drive table of temporary folders, with every message box answered by the test
// and recorded. Each test makes a fresh one.
#pragma once

#include "main_window/form1.h"
#include "runtime/files/drives/drive_table.h"
#include "runtime/forms/dispatch.h"
#include "runtime/forms/file_list_box.h"
#include "runtime/forms/folder_list_box.h"
#include "runtime/forms/message_box.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

// The names the file list shows selected, in its order.
inline QStringList selectedNames(runtime::FileListBox* list)
{
    QStringList names;
    for (int i = 0; i < list->count(); ++i) {
        if (list->isSelected(i)) {
            names << list->name(i);
        }
    }
    return names;
}

class FormFixture {
public:
    // Drive C: is the folder "c" of a temporary folder; more drives may be added before form().
    FormFixture()
    {
        QDir(temporary.path()).mkpath(QStringLiteral("c"));
        drives.addDrive(u'C', QFile::encodeName(hostPath(QStringLiteral("c"))),
                        QStringLiteral("/"));
        runtime::setMessageBoxResponder([this](const runtime::MessageBoxRequest& request) {
            boxes.push_back(request);
            return answer ? answer(request) : runtime::MessageBoxResult::IdOk;
        });
    }
    ~FormFixture() { runtime::setMessageBoxResponder({}); }
    FormFixture(const FormFixture&) = delete;
    FormFixture& operator=(const FormFixture&) = delete;

    // The window after its Load event, as the program starts it.
    Form1& form()
    {
        if (!window) {
            window = std::make_unique<Form1>(drives);
            runtime::dispatch([this] { window->load(); });
        }
        return *window;
    }

    // Drive D: in /dev/shm, a file system of its own; returns its folder as a path relative to
    // the temporary folder, for hostPath() and the other helpers.
    QString addMemoryDrive()
    {
        memory = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/velmora-test-XXXXXX"));
        if (!memory->isValid()) {
            qFatal("cannot make a folder in /dev/shm");
        }
        drives.addDrive(u'D', QFile::encodeName(memory->path()), QStringLiteral("SHM"));
        return QDir(temporary.path()).relativeFilePath(memory->path());
    }

    // A path below the temporary folder; "c/Docs" is C:\Docs.
    QString hostPath(const QString& relative) const { return temporary.filePath(relative); }

    void makeFolder(const QString& relative) const { QDir(temporary.path()).mkpath(relative); }

    void writeFile(const QString& relative, const QByteArray& contents) const
    {
        QFile file(hostPath(relative));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(contents), contents.size());
    }

    QByteArray readFile(const QString& relative) const
    {
        QFile file(hostPath(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    bool exists(const QString& relative) const { return QFileInfo::exists(hostPath(relative)); }

    // Opens a source folder as the user would, so File1 follows at once.
    void openSource(const QString& windowsFolder)
    {
        runtime::dispatch([&] { form().Dir1->setPath(windowsFolder); });
    }
    void openTarget(const QString& windowsFolder)
    {
        runtime::dispatch([&] { form().DirOKSorter->setPath(windowsFolder); });
    }

    // Selects the listed entries of these names.
    void select(const QStringList& names)
    {
        runtime::FileListBox* list = form().File1;
        for (int i = 0; i < list->count(); ++i) {
            if (names.contains(list->name(i))) {
                list->setSelected(i, true);
            }
        }
    }

    // Lets the window's refresh timer tick this many times from now, whatever its phase; false
    // if it stopped ticking.
    bool awaitTicks(int count)
    {
        QSignalSpy ticks(form().Timer1, &QTimer::timeout);
        return QTest::qWaitFor([&] { return ticks.count() >= count; }, 5000);
    }

    QStringList listedNames()
    {
        QStringList names;
        for (int i = 0; i < form().File1->count(); ++i) {
            names << form().File1->name(i);
        }
        return names;
    }

    QTemporaryDir temporary;
    runtime::DriveTable drives;
    std::vector<runtime::MessageBoxRequest> boxes;
    std::function<int(const runtime::MessageBoxRequest&)> answer;

private:
    std::unique_ptr<QTemporaryDir> memory;
    std::unique_ptr<Form1> window;
};
