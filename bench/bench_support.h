// The bench's tools: fixtures in temporary folders, the reference commands, timing, peak memory,
// and a shown Form1 on its own drive table that the bench drives through its real handlers.
#pragma once

#include "main_window/form1.h"
#include "runtime/files/drives/drive_table.h"
#include "runtime/files/errors/unique_fd.h"
#include "runtime/forms/message_box.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>
#include <vector>

namespace bench {

// A failure that ends one case, not the whole run.
class BenchError : public std::runtime_error {
public:
    explicit BenchError(const QString& what) : std::runtime_error(what.toStdString()) {}
};

class Stopwatch {
public:
    Stopwatch() { timer_.start(); }
    double ms() const { return static_cast<double>(timer_.nsecsElapsed()) / 1e6; }

private:
    QElapsedTimer timer_;
};

double median(std::vector<double> samples);

void makeFolder(const QString& path);
// Writes count files of size bytes, "stem00001suffix" and so on, and returns their names.
QStringList writeFiles(const QString& folder, int count, qint64 size, const QString& stem,
                       const QString& suffix);
// Fails unless the folder holds exactly these names, hidden ones included, each of size bytes:
// a leftover temporary file or a short copy counts as a wrong result, not as a fast one.
void expectFiles(const QString& folder, const QStringList& names, qint64 size);
// The folder opened for the calls relative to it.
runtime::UniqueFd openFolder(const QString& folder);
// Deletes the files in the folder, and their pages in the cache with them.
void emptyFolder(const QString& folder);
// Copies the files of these names from one folder into another as the Sort copies small files,
// by the fewest system calls that keep its promises (a leased source, an unnamed copy with the
// source's times): so many threads make the copies at once, up to 64 ahead, and the calling
// thread names them one by one in the names' order. Returns the time taken.
double copyInOrder(const QString& from, const QString& to, const std::vector<QByteArray>& names,
                   int threads);
// How a new name comes into a folder: created with the file, or linked to a file made unnamed
// first (O_TMPFILE), as the Sort's copies are.
enum class Naming { Create, Link };
// Makes empty files of these names in an existing folder, quickly enough for a million of them;
// several threads share the names out, each creating its own slice in the same folder, and the
// time from the first thread's start to the last one's end is returned.
double createEmptyFiles(const QString& folder, const std::vector<QByteArray>& names,
                        int threads = 1, Naming naming = Naming::Create);
// Puts every written fixture on the disk, so neither side pays for the other's write-back.
void flushToDisk();

// Runs one command to its end and returns its wall time, start-up included; output is dropped.
double runCommand(const QString& program, const QStringList& arguments,
                  const QString& workingFolder);
// The device number of the file system holding the path, as `stat` reports it.
QString fileSystemOf(const QString& path);
// `program options... -- name... target/` in the folder holding the names, split into several
// commands only where one command line would come near the kernel's limit; returns the summed time.
// With no target folder the names come last (gio trash).
double runOnNames(const QString& program, const QStringList& options, const QStringList& names,
                  const QString& workingFolder, const QString& targetFolder);
// Whether the program is on the PATH, so that a missing optional one is shown as such.
bool installed(const QString& program);

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
qint64 statusBytes(const char* field);
// Lowers the peak resident size to the present one.
void resetPeakResident();
// The processor time this process has used, user and system, in milliseconds.
double processorMs();
// Creates and deletes files "churn-N.tmp" in the folder at perSecond each, for the seconds
// given, keeping about a hundred of them at a time and none at the end. Runs in a process of its
// own, so that its processor time is not the program's.
int churn(const QByteArray& folder, int seconds, int perSecond);

// Creates and deletes files "storm-index-N" in the folder as fast as it can for the seconds
// given, keeping ten of its own at a time and none at the end: one process of a storm.
int storm(const QByteArray& folder, int seconds, int index);

class PaintCounter;

// Form1 after its Load event, shown offscreen, on a drive table of the bench's folders. Its tick
// timer is stopped: the bench fires the tick itself, so no tick can land inside another
// measurement or apply a pattern before it is timed.
class FormSession {
public:
    // Drive C: is cRoot; D: is dRoot when one is given.
    explicit FormSession(const QString& cRoot, const QString& dRoot = {});
    ~FormSession();
    FormSession(const FormSession&) = delete;
    FormSession& operator=(const FormSession&) = delete;

    Form1& form() { return *form_; }
    const runtime::DriveTable& drives() const { return drives_; }

    // As a double-click in Dir1 or DirOKSorter would; File1 follows Dir1.
    void openSource(const QString& windowsFolder);
    void openTarget(const QString& windowsFolder);
    // Timer1's timeout, through the signal the handler is connected to.
    void tick();
    // One pass of the event loop: whatever the last command queued runs now.
    void settle();
    // Event passes until File1's view has painted since paints() returned before, which is when
    // the user sees the list as it now is.
    int paints() const;
    void untilPainted(int before);
    // Runs the event loop until File1 lists count entries, then paints it. Waits on the list's
    // own signals, so the waiting costs no processor time of its own.
    void untilListed(int count);
    // Clicks cmdSelectAll and fails unless every listed file is then selected.
    void selectAll(int expectedCount);
    // Fails the case if Velmora asked anything or reported a failure.
    void expectNoMessages() const;

private:
    runtime::DriveTable drives_;
    std::vector<runtime::MessageBoxRequest> boxes_;
    std::unique_ptr<Form1> form_;
    PaintCounter* paints_;  // owned by form_
};

}  // namespace bench
