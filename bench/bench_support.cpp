// The bench's tools. Fixtures are made with Qt's file classes and the reference commands run
// through QProcess, exactly as a user would type them.
#include "bench_support.h"

#include "runtime/files/errors/unique_fd.h"
#include "runtime/forms/dispatch.h"
#include "runtime/forms/file_list_box.h"
#include "runtime/forms/folder_list_box.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTimer>

#include <QEventLoop>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace bench {
namespace {

// Well under the 2 MiB the kernel allows for arguments and environment together.
constexpr qsizetype kMaxArgumentBytes = 128 * 1024;
// Bounds both untilPainted and untilListed, so a window that stops responding to the bench ends in
// a BenchError rather than an endless wait.
constexpr int kPaintWaitMs = 60'000;

// Random bytes, so no file system can store a fixture as anything but its data.
const QByteArray& filler()
{
    // One MiB, built on the first call and shared by later ones, so generating it costs nothing
    // per file.
    static const QByteArray bytes = [] {
        QByteArray data(1 << 20, Qt::Uninitialized);
        // The fixed seed gives the same bytes on every run.
        QRandomGenerator generator(20240601);
        // fillRange counts in 32-bit words: 1,048,576 bytes are 262,144 words, with no remainder
        // left uninitialized.
        generator.fillRange(reinterpret_cast<quint32*>(data.data()),
                            data.size() / qsizetype(sizeof(quint32)));
        return data;
    }();
    return bytes;
}

}  // namespace

// Counts the paint events on their way to whatever object it is installed on. It sees an event
// before the object handles it, so a raised count means a paint was delivered.
class PaintCounter : public QObject {
public:
    using QObject::QObject;
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++count;
        }
        // The base filter returns false, so the paint still reaches the watched object.
        return QObject::eventFilter(watched, event);
    }
};

// Takes a copy, since it has to sort. {4, 1, 3} gives 3; {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5; no
// samples give 0.
double median(std::vector<double> samples)
{
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    const std::size_t middle = samples.size() / 2;
    return samples.size() % 2 != 0 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

// Makes missing parents too, and a folder that already exists is no error.
void makeFolder(const QString& path)
{
    if (!QDir().mkpath(path)) {
        throw BenchError(u"cannot make the folder "_s + path);
    }
}

// Numbers the files from 1 with five digits: stem "a" and suffix ".txt" give a00001.txt,
// a00002.txt and so on. The padding keeps name order equal to creation order up to 99999. A file
// already there under such a name is overwritten.
QStringList writeFiles(const QString& folder, int count, qint64 size, const QString& stem,
                       const QString& suffix)
{
    makeFolder(folder);
    const QByteArray& bytes = filler();
    QStringList names;
    names.reserve(count);
    for (int i = 1; i <= count; ++i) {
        const QString name = stem + u"%1"_s.arg(i, 5, 10, QChar(u'0')) + suffix;
        QFile file(folder + u'/' + name);
        if (!file.open(QIODevice::WriteOnly)) {
            throw BenchError(u"cannot write "_s + file.fileName());
        }
        // Repeats the filler until the size is reached: 2.5 MiB is written as 1, 1 and 0.5 MiB.
        // Size 0 skips the loop and leaves an empty file.
        for (qint64 written = 0; written < size;) {
            const qint64 chunk = std::min<qint64>(size - written, bytes.size());
            if (file.write(bytes.constData(), chunk) != chunk) {
                throw BenchError(u"cannot write "_s + file.fileName());
            }
            written += chunk;
        }
        names << name;
    }
    return names;
}

// Checks that the folder holds exactly these files, each of the given size. Hidden and special
// entries are listed too, so a stray one fails the check; subfolders are not looked at. Contents
// are not compared.
void expectFiles(const QString& folder, const QStringList& names, qint64 size)
{
    const QFileInfoList found =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    // Equal counts are settled first, because the loop below indexes both lists with one counter.
    if (found.size() != names.size()) {
        throw BenchError(
            u"%1 holds %2 files, not %3"_s.arg(folder).arg(found.size()).arg(names.size()));
    }
    // The names come in the caller's order, the folder's entries sorted by name; both need one
    // order to be compared pairwise.
    QStringList sorted = names;
    sorted.sort();
    for (qsizetype i = 0; i < found.size(); ++i) {
        if (found[i].fileName() != sorted[i] || found[i].size() != size) {
            throw BenchError(u"%1 holds %2 of %3 bytes where %4 of %5 bytes belongs"_s
                                 .arg(folder, found[i].fileName())
                                 .arg(found[i].size())
                                 .arg(sorted[i])
                                 .arg(size));
        }
    }
}

// The descriptor serves as the base for the openat and linkat calls, so the folder's path is
// resolved once and not for each file. The caller owns it.
runtime::UniqueFd openFolder(const QString& folder)
{
    runtime::UniqueFd fd(
        open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        throw BenchError(u"cannot open "_s + folder);
    }
    return fd;
}

// Removes files, hidden ones included, and leaves subfolders in place.
void emptyFolder(const QString& folder)
{
    QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!dir.remove(name)) {
            throw BenchError(u"cannot delete "_s + dir.filePath(name));
        }
    }
}

namespace {

// One thread's share of the names: every step-th one from first. Returns 0, or the errno of the
// first failure, which ends the share.
int createShare(int folder, const std::vector<QByteArray>& names, std::size_t first,
                std::size_t step, Naming naming)
{
    // With step 4 and first 1 the share is names 1, 5, 9, ...; shares that differ in first have no
    // index in common, so threads need no lock between them.
    for (std::size_t i = first; i < names.size(); i += step) {
        const char* name = names[i].constData();
        if (naming == Naming::Create) {
            // O_EXCL turns a leftover file of the same name into EEXIST; without it the run would
            // time opening an old file as if it were a creation.
            runtime::UniqueFd file(
                openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            if (!file.valid()) {
                return errno;
            }
            if (const int error = file.close()) {
                return error;
            }
            continue;
        }
        // O_TMPFILE makes a file with no name on the folder's file system; it gets its name in the
        // linkat below.
        runtime::UniqueFd file(openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
        if (!file.valid()) {
            return errno;
        }
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(file.get());
        // AT_SYMLINK_FOLLOW leads through the /proc link to the open file. Without it linkat would
        // try to link the /proc entry itself, which is on another file system.
        if (linkat(AT_FDCWD, self.constData(), folder, name, AT_SYMLINK_FOLLOW) != 0) {
            return errno;
        }
        if (const int error = file.close()) {
            return error;
        }
    }
    return 0;
}

}  // namespace

// The thread count includes the calling thread, so 4 starts three more, and it must be at least 1.
// Returns the milliseconds spent creating; opening the folder is outside the measured time.
double createEmptyFiles(const QString& folder, const std::vector<QByteArray>& names, int threads,
                        Naming naming)
{
    const runtime::UniqueFd dir = openFolder(folder);
    const auto step = static_cast<std::size_t>(threads);
    // One element per share, each written by its own thread and read after the join, so no lock is
    // needed.
    std::vector<int> errors(step, 0);
    const Stopwatch watch;
    {
        // The first share runs here, as a sequential program would; the others beside it.
        std::vector<std::jthread> others;
        for (std::size_t share = 1; share < step; ++share) {
            // share is captured by value because the loop changes it while the threads run.
            others.emplace_back(
                [&, share] { errors[share] = createShare(dir.get(), names, share, step, naming); });
        }
        errors[0] = createShare(dir.get(), names, 0, step, naming);
    }
    // The jthreads joined at the end of the block above, so the time covers every share and the
    // errors are complete.
    const double ms = watch.ms();
    for (const int error : errors) {
        if (error != 0) {
            throw BenchError(u"cannot create a file in %1: %2"_s.arg(
                folder, QString::fromLocal8Bit(std::strerror(error))));
        }
    }
    return ms;
}

namespace {

// A copy made ahead, waiting for its name: its two descriptors, or the errno that ended it.
struct OrderedCopy {
    // Hands the slot over: while false it belongs to the maker filling it, once true to the loop
    // that names the copies.
    std::atomic<bool> ready = false;
    std::optional<runtime::UniqueFd> source;
    std::optional<runtime::UniqueFd> copy;
    // When this is not 0, copy may be empty, so it has to be checked before either descriptor is
    // used.
    int error = 0;
};

// The calls the Sort makes for one small file, and no more: the source opened and leased, its
// status, a look at the target's name, the unnamed copy, its data and times, the lease checked.
void makeOrderedCopy(int from, int to, const char* name, OrderedCopy& slot)
{
    // The descriptors are stored in the slot and not in locals, as they must stay open after this
    // call until the copy is named.
    const runtime::UniqueFd& source =
        slot.source.emplace(openat(from, name, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat status;
    struct stat target;
    // The kernel grants a read lease only while nobody has the file open for writing. ENOENT for
    // the target is the expected answer, and a target that exists passes too. The chain stops at
    // its first failure, so errno belongs to that call.
    if (!source.valid() || fcntl(source.get(), F_SETLEASE, F_RDLCK) != 0 ||
        fstat(source.get(), &status) != 0 ||
        (fstatat(to, name, &target, 0) != 0 && errno != ENOENT)) {
        slot.error = errno;
        return;
    }
    const runtime::UniqueFd& copy =
        slot.copy.emplace(openat(to, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0644));
    loff_t in = 0;
    loff_t out = 0;
    // Saved now because the second fstat below overwrites status, and reading the source may move
    // its access time.
    const timespec times[2] = {status.st_atim, status.st_mtim};
    // A short copy or a lost lease sets no errno: the miss on the target's name left ENOENT.
    errno = 0;
    // The order matters: the data is copied first, then the lease is checked to have lasted
    // through the copy, and the times are set last, since writing the data would change them
    // again. An empty source passes, as 0 bytes copied equals its size 0.
    if (!copy.valid() ||
        copy_file_range(source.get(), &in, copy.get(), &out,
                        static_cast<std::size_t>(status.st_size), 0) != status.st_size ||
        fstat(source.get(), &status) != 0 || fcntl(source.get(), F_GETLEASE) != F_RDLCK ||
        futimens(copy.get(), times) != 0) {
        slot.error = errno != 0 ? errno : EIO;
    }
}

}  // namespace

// Makers prepare unnamed copies in parallel while the calling thread names them strictly in the
// order of the list. The threads counted here are the makers alone; at least one is needed, or the
// naming loop would wait for its first slot forever.
double copyInOrder(const QString& from, const QString& to, const std::vector<QByteArray>& names,
                   int threads)
{
    const runtime::UniqueFd source = openFolder(from);
    const runtime::UniqueFd target = openFolder(to);
    // As many copies ahead as the Sort allows, each slot reused once its copy has its name.
    constexpr std::size_t kAhead = 64;
    std::vector<OrderedCopy> slots(kAhead);
    // The next index to hand out; the atomic increment gives each index to one maker.
    std::atomic<std::size_t> next = 0;
    // How many leading names are finished, which tells the makers which slots are free again.
    std::atomic<std::size_t> named = 0;
    int error = 0;
    const Stopwatch watch;
    {
        std::vector<std::jthread> makers;
        for (int i = 0; i < threads; ++i) {
            makers.emplace_back([&] {
                for (std::size_t index; (index = next++) < names.size();) {
                    // Holds a maker back while its slot may still be in use: index 64 shares slot
                    // 0 with index 0, and waits while named is 0 (0 + 64 <= 64), going on once it
                    // is 1.
                    for (std::size_t done; (done = named.load()) + kAhead <= index;) {
                        // Returns at once if named has already moved past done, so a change
                        // between the load and the wait is not missed.
                        named.wait(done);
                    }
                    OrderedCopy& slot = slots[index % kAhead];
                    makeOrderedCopy(source.get(), target.get(), names[index].constData(), slot);
                    // Set last, since it lets the naming loop read the other fields.
                    slot.ready = true;
                    slot.ready.notify_one();
                }
            });
        }
        for (std::size_t index = 0; index < names.size(); ++index) {
            OrderedCopy& slot = slots[index % kAhead];
            slot.ready.wait(false);
            // The first error is kept. Later slots are still awaited and emptied, just not linked,
            // so that makers waiting on named can finish and be joined.
            if (error == 0) {
                error = slot.error;
            }
            if (error == 0 && linkat(slot.copy->get(), "", target.get(), names[index].constData(),
                                     AT_EMPTY_PATH) != 0) {
                error = errno;
            }
            // Closed explicitly to learn of an error; the resets below drop whatever a failure
            // left open.
            if (error == 0) {
                error = slot.copy->close();
            }
            if (error == 0) {
                error = slot.source->close();
            }
            slot.source.reset();
            slot.copy.reset();
            slot.error = 0;
            slot.ready = false;
            // Advanced after the slot is emptied and ready is false, because from here on a maker
            // may refill it.
            named = index + 1;
            // Several makers may be waiting, each for a different index, so all are woken to check
            // their own.
            named.notify_all();
        }
    }
    const double ms = watch.ms();
    if (error != 0) {
        throw BenchError(
            u"cannot copy into %1: %2"_s.arg(to, QString::fromLocal8Bit(std::strerror(error))));
    }
    return ms;
}

// Covers every mounted file system, so data still unwritten from one step does not weigh on the
// next one.
void flushToDisk()
{
    runCommand(u"sync"_s, {}, QDir::rootPath());
}

// Returns the time from start to exit, process creation included. Standard output is discarded,
// errors go to the bench's own stderr.
double runCommand(const QString& program, const QStringList& arguments,
                  const QString& workingFolder)
{
    QProcess process;
    process.setWorkingDirectory(workingFolder);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const Stopwatch watch;
    process.start(program, arguments);
    // -1 waits without a limit. A program that cannot start, crashes or exits with anything but 0
    // throws, so no time is reported for a failed command.
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        throw BenchError(u"%1 failed: %2"_s.arg(program, process.errorString()));
    }
    return watch.ms();
}

// Returns the device number as text: two paths with equal results lie on the same file system. The
// "--" keeps a path that begins with a dash from being read as an option.
QString fileSystemOf(const QString& path)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(u"stat"_s, {u"--format=%d"_s, u"--"_s, path});
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        throw BenchError(u"stat failed on "_s + path);
    }
    return QString::fromLatin1(process.readAllStandardOutput().trimmed());
}

// Splits the names into as many runs of the program as the argument limit needs and returns the
// sum of their times. With no names it runs nothing and returns 0.
double runOnNames(const QString& program, const QStringList& options, const QStringList& names,
                  const QString& workingFolder, const QString& targetFolder)
{
    double total = 0;
    for (qsizetype first = 0; first < names.size();) {
        QStringList arguments = options;
        arguments << u"--"_s;
        qsizetype bytes = targetFolder.size() + options.join(u' ').size() + 16;
        qsizetype next = first;
        while (next < names.size()) {
            const qsizetype length = names[next].toUtf8().size() + 1;
            // The first name of a batch is taken whatever its length, or the outer loop would not
            // advance. With 72 bytes counted at the start and names of 99 bytes plus terminator, a
            // batch takes 1309 names: 72 + 130,900 + 100 reaches 131,072.
            if (next > first && bytes + length >= kMaxArgumentBytes) {
                break;
            }
            bytes += length;
            arguments << names[next++];
        }
        if (!targetFolder.isEmpty()) {
            // The slash makes the target count as a folder, so a batch of a single name cannot be
            // taken for a copy to a new file name.
            arguments << targetFolder + u'/';
        }
        total += runCommand(program, arguments, workingFolder);
        first = next;
    }
    return total;
}

bool installed(const QString& program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

qint64 statusBytes(const char* field)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly)) {
        throw BenchError(u"cannot read /proc/self/status"_s);
    }
    // The colon makes the whole field name match, not just its beginning.
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            // "VmHWM:	   12345 kB"
            const QList<QByteArray> parts = line.mid(prefix.size()).simplified().split(' ');
            // The kernel's kB are 1024 bytes: 12345 kB gives 12,641,280.
            return parts.value(0).toLongLong() * 1024;
        }
    }
    throw BenchError(u"no %1 in /proc/self/status"_s.arg(QLatin1StringView(field)));
}

void resetPeakResident()
{
    QFile clearRefs(u"/proc/self/clear_refs"_s);
    // On Linux, writing 5 sets the peak (VmHWM) back to the current resident size.
    if (!clearRefs.open(QIODevice::WriteOnly) || clearRefs.write("5") != 1) {
        throw BenchError(u"cannot reset the peak resident size"_s);
    }
}

// User plus system time of the whole process, its threads included but not its child processes. 2
// s and 500,000 µs count as 2500 ms.
double processorMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Creates files at a steady rate and deletes each one 100 files later, so the folder keeps
// changing while its size stays level. perSecond must be at least 1, as it divides. Returns 0, or
// non-zero after a failed call.
int churn(const QByteArray& folder, int seconds, int perSecond)
{
    constexpr int kLive = 100;
    const int dir = open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return 1;
    }
    const auto name = [](int i) {
        return QByteArray("churn-") + QByteArray::number(i) + ".tmp";
    };
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    // 200 files a second give a step of 5,000,000 ns.
    const long stepNs = 1'000'000'000L / perSecond;
    const int total = seconds * perSecond;
    int status = 0;
    for (int i = 0; i < total && status == 0; ++i) {
        const int fd = openat(dir, name(i).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        status = fd < 0 ? 1 : close(fd);
        if (i >= kLive && unlinkat(dir, name(i - kLive).constData(), 0) != 0) {
            status = 1;
        }
        // Deadlines are counted from the start, not from the end of the previous round, so the
        // time spent on the files does not slow the rate.
        next.tv_nsec += stepNs;
        // One carry is enough: the step is at most a full second, so the sum stays below two.
        if (next.tv_nsec >= 1'000'000'000L) {
            next.tv_nsec -= 1'000'000'000L;
            ++next.tv_sec;
        }
        // The deadline is absolute, so a sleep cut short by a signal resumes towards the same
        // moment.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
    }
    // After a full run of 1000 files, 900 to 999 are still there; with fewer than 100 in total the
    // deletion starts from 0.
    for (int i = std::max(0, total - kLive); i < total; ++i) {
        unlinkat(dir, name(i).constData(), 0);
    }
    close(dir);
    return status;
}

// Like churn, but with no pause between files and bounded by time, not by a count. The index goes
// into the names, so several storms can share a folder without touching each other's files.
int storm(const QByteArray& folder, int seconds, int index)
{
    constexpr int kLive = 10;
    const int dir = open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return 1;
    }
    const QByteArray stem = "storm-" + QByteArray::number(index) + '-';
    const auto name = [&](long i) {
        return stem + QByteArray::number(i);
    };
    QElapsedTimer elapsed;
    elapsed.start();
    int status = 0;
    long i = 0;
    for (; elapsed.elapsed() < seconds * 1000L && status == 0; ++i) {
        const int fd = openat(dir, name(i).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        status = fd < 0 ? 1 : close(fd);
        if (i >= kLive && unlinkat(dir, name(i - kLive).constData(), 0) != 0) {
            status = 1;
        }
    }
    // i is one past the last file tried: at 25, files 15 to 24 remain.
    for (long gone = std::max(0L, i - kLive); gone < i; ++gone) {
        unlinkat(dir, name(gone).constData(), 0);
    }
    close(dir);
    return status;
}

FormSession::FormSession(const QString& cRoot, const QString& dRoot)
{
    drives_.addDrive(u'C', QFile::encodeName(cRoot), u"/"_s);
    if (!dRoot.isEmpty()) {
        drives_.addDrive(u'D', QFile::encodeName(dRoot), u"SHM"_s);
    }
    // Set before the form exists, so boxes shown while it is made and loaded are recorded too.
    // Each is answered with Cancel at once, and no box waits for a user.
    runtime::setMessageBoxResponder([this](const runtime::MessageBoxRequest& request) {
        boxes_.push_back(request);
        return runtime::MessageBoxResult::IdCancel;
    });
    form_ = std::make_unique<Form1>(drives_);
    runtime::dispatch([this] { form_->load(); });
    // Stopped so that ticks do not fall into a measurement by chance; the bench fires them through
    // tick().
    form_->Timer1->stop();
    // The form owns the counter, so paints_ is valid only as long as form_ is.
    paints_ = new PaintCounter(form_.get());
    // The list draws its rows in its viewport, so the paint events to count arrive there and not
    // at File1 itself.
    form_->File1->viewport()->installEventFilter(paints_);
    form_->show();
    // The constructor returns after the first paint, so that one is not charged to whatever is
    // measured next.
    untilPainted(0);
}

FormSession::~FormSession()
{
    // The form goes first, while a box it might still show finds the responder. The responder is
    // then removed, because it holds this.
    form_.reset();
    runtime::setMessageBoxResponder({});
}

void FormSession::openSource(const QString& windowsFolder)
{
    runtime::dispatch([&] { form_->Dir1->setPath(windowsFolder); });
    // Checked without running the event loop: File1 must have followed within the dispatch itself.
    if (form_->File1->folder() != windowsFolder) {
        throw BenchError(u"File1 did not follow Dir1 to "_s + windowsFolder);
    }
}

void FormSession::openTarget(const QString& windowsFolder)
{
    runtime::dispatch([&] { form_->DirOKSorter->setPath(windowsFolder); });
}

void FormSession::tick()
{
    // The signal is private to QTimer; calling it by name goes through its connections as the
    // timer itself does.
    if (!QMetaObject::invokeMethod(form_->Timer1, "timeout", Qt::DirectConnection)) {
        throw BenchError(u"cannot fire Timer1"_s);
    }
}

// Handles the events already pending and does not wait for later ones.
void FormSession::settle()
{
    QCoreApplication::processEvents();
}

// Take this before an action and pass it to untilPainted afterwards; a paint that came in between
// is then noticed.
int FormSession::paints() const
{
    return paints_->count;
}

void FormSession::untilPainted(int before)
{
    const Stopwatch watch;
    // Polls without sleeping, so the return follows the paint closely. With before at 7 it ends
    // once the count is 8, or at once if it already is.
    while (paints_->count == before) {
        QCoreApplication::processEvents();
        if (watch.ms() > kPaintWaitMs) {
            throw BenchError(u"File1 never painted"_s);
        }
    }
}

void FormSession::untilListed(int count)
{
    runtime::FileListBox* list = form_->File1;
    // Tested before waiting, since a list already at the count may send no further signal to end
    // the loop.
    if (list->count() != count) {
        QEventLoop loop;
        const auto check = [&] {
            if (list->count() == count) {
                loop.quit();
            }
        };
        QAbstractItemModel* model = list->model();
        const QMetaObject::Connection connections[] = {
            QObject::connect(model, &QAbstractItemModel::rowsInserted, &loop, check),
            QObject::connect(model, &QAbstractItemModel::rowsRemoved, &loop, check),
            QObject::connect(model, &QAbstractItemModel::modelReset, &loop, check),
        };
        // Exit code 1 marks the timeout, while quit() above gives 0.
        QTimer::singleShot(kPaintWaitMs, &loop, [&] { loop.exit(1); });
        if (loop.exec() != 0) {
            throw BenchError(u"File1 lists %1 files, not %2"_s.arg(list->count()).arg(count));
        }
        // The slots refer to locals of this block, so they are cut off before those go.
        for (const QMetaObject::Connection& connection : connections) {
            QObject::disconnect(connection);
        }
    }
    // Paints at once instead of queueing an update, so the new rows are drawn when this returns.
    list->viewport()->repaint();
}

// Presses the button as a user would, then checks the count and every row, so that a partial
// selection cannot pass for a full one.
void FormSession::selectAll(int expectedCount)
{
    form_->cmdSelectAll->click();
    settle();
    runtime::FileListBox* list = form_->File1;
    if (list->count() != expectedCount) {
        throw BenchError(u"File1 lists %1 files, not %2"_s.arg(list->count()).arg(expectedCount));
    }
    for (int i = 0; i < list->count(); ++i) {
        if (!list->isSelected(i)) {
            throw BenchError(u"Select-all left "_s + list->name(i) + u" unselected"_s);
        }
    }
}

void FormSession::expectNoMessages() const
{
    // Boxes gather from construction on, so one shown during the load counts as well; the first is
    // reported.
    if (!boxes_.empty()) {
        throw BenchError(u"Velmora showed a message: "_s + boxes_.front().text);
    }
}

}  // namespace bench
