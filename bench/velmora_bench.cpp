// `make bench`: Velmora's own window and handlers against cp, mv and ls, with rsync and gio beside
// them, on identical fixtures made fresh each round, the sides taking turns to go first; one line
// a case, medians.
#include "bench_support.h"
#include "limit_copier.h"

#include "runtime/files/folders/folder_reader.h"
#include "runtime/files/folders/natural_order.h"
#include "runtime/files/folders/open_folder.h"
#include "runtime/files/folders/pattern_matcher.h"
#include "runtime/files/sort/copy_device_policy.h"
#include "runtime/files/sort/sort_run.h"
#include "runtime/forms/file_list_box.h"
#include "tests/gvfs_smb_share.h"
#include "tests/real_media.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <random>

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace bench;

namespace {

constexpr int kListingFiles = 100'000;
constexpr int kMillionFiles = 1'000'000;
constexpr int kSelectAllFiles = 200'000;
constexpr int kChurnSeconds = 10;
constexpr int kChurnPerSecond = 1000;
constexpr int kTickMs = 500;
constexpr int kProbeMs = 10;
constexpr int kTicksPerRound = 1000;
constexpr qint64 kMiB = 1 << 20;
constexpr int kNamedFiles = 50'000;
constexpr int kNamingThreads[] = {1, 2, 4, 8};
const QString kMemoryProbe = u"--memory-probe"_s;
const QString kChurner = u"--churn"_s;
// The limit copier's thread counts tried in each round, on a disk or in memory, onto a share
// (each copy waits for the server) and onto a stick (whose FUSE driver serves one request at a
// time); its best time counts. Large files start from one thread: one stream of bytes may be the
// fastest (onto sshfs, whose one connection carries them all), where small files on one thread
// would only wait on each name in turn, for minutes onto a share.
const std::vector<int> kLimitThreads = {2, 4, 8, 16};
const std::vector<int> kShareLimitThreads = {4, 8, 16, 32};
const std::vector<int> kStickLimitThreads = {1, 2, 4};
constexpr qint64 kLargeFile = 8 * 1024 * 1024;
// The copies the limit copier flushes together onto a stick before naming them: as many as one
// flush of the Sort's covers at most.
constexpr std::size_t kStickBatch = 256;
const QString kLimitLabel = u"limit"_s;
constexpr double kLimitTarget = 1.10;
const QString kPreservingCopyLabel = u"cp -p"_s;
const QString kStormer = u"--storm"_s;
constexpr int kStormProcesses = 8;
constexpr int kStormSeconds = 5;
constexpr int kStormFolderFiles = 1000;

struct Options {
    int rounds = 7;
    QString base;  // where the fixtures on the disk go
    QStringList filters;
    bool list = false;
    bool verbose = false;
};

// One round's figures: Velmora's, and the reference command's where the case has one.
struct Sample {
    double velmora = 0;
    std::optional<double> reference;
    std::optional<double> extra;  // the case's second figure, where it has one
    // The figures timed beside the reference, in the case's order; none for a missing program.
    std::vector<std::optional<double>> beside = {};
    // The limit copier's time with each of its thread counts, by count: its figure beside is
    // that of the count with the best median over the rounds (bestLimitByMedian).
    std::map<int, double> limitByThreads = {};
};

// Runs the sides one after another, each round starting one further along, since the first to
// go may meet a colder machine. A side left empty is not run and has no figure.
std::vector<std::optional<double>> inTurn(int round,
                                          const std::vector<std::function<double()>>& sides)
{
    std::vector<std::optional<double>> times(sides.size());
    for (std::size_t i = 0; i < sides.size(); ++i) {
        const std::size_t side = (i + static_cast<std::size_t>(round)) % sides.size();
        if (sides[side]) {
            times[side] = sides[side]();
        }
    }
    return times;
}

std::vector<QByteArray> encodedNames(const QStringList& names)
{
    std::vector<QByteArray> native;
    native.reserve(std::size_t(names.size()));
    for (const QString& name : names) {
        native.push_back(QFile::encodeName(name));
    }
    return native;
}

QTemporaryDir makeTemporary(const QString& parent)
{
    QTemporaryDir folder(parent + u"/velmora-bench-XXXXXX"_s);
    if (!folder.isValid()) {
        throw BenchError(u"cannot make a temporary folder in "_s + parent);
    }
    return folder;
}

// C:\big, empty files of four kinds whose numbers make natural order matter, half of them "*.TXT"
// in either case, written in shuffled order; C:\empty, for the list to start from. Every
// listing case of one size reads the same folder, so it is made once a run.
class ListingFixture {
public:
    ListingFixture(const QString& base, int files) : dir_(makeTemporary(base)), files_(files)
    {
        makeFolder(dir_.filePath(u"empty"_s));
        makeFolder(bigFolder());
        std::vector<int> order(files);
        std::iota(order.begin(), order.end(), 1);
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
        std::vector<QByteArray> names;
        names.reserve(order.size());
        for (const int i : order) {
            QString name;
            switch (i % 4) {
                case 0:
                    name = u"IMG_%1.JPG"_s.arg(i);
                    break;
                case 1:
                    name = u"Отчёт за %1 год.txt"_s.arg(i);
                    break;
                case 2:
                    name = u"notes-%1.TXT"_s.arg(i);
                    break;
                default:
                    name = u"Track %1 - Artist.mp3"_s.arg(i);
                    break;
            }
            textFiles_ += (i % 4 == 1 || i % 4 == 2) ? 1 : 0;
            names.push_back(QFile::encodeName(name));
        }
        createEmptyFiles(bigFolder(), names);
        flushToDisk();
    }

    QString root() const { return dir_.path(); }
    QString bigFolder() const { return dir_.filePath(u"big"_s); }
    int files() const { return files_; }
    int textFiles() const { return textFiles_; }

private:
    QTemporaryDir dir_;
    int files_ = 0;
    int textFiles_ = 0;
};

// C:\long, empty files of 200-character names that nearly match the patterns below at many
// places, the kind of folder where a matcher that backtracks takes time past counting.
class LongNamesFixture {
public:
    explicit LongNamesFixture(const QString& base) : dir_(makeTemporary(base))
    {
        makeFolder(dir_.filePath(u"empty"_s));
        makeFolder(folder());
        const QString endings[] = {u".txt"_s, u".ab"_s, u"b"_s, u".a.b"_s, u"a"_s};
        std::vector<QByteArray> names;
        names.reserve(kListingFiles);
        for (int i = 0; i < kListingFiles; ++i) {
            const QString& ending = endings[i % std::size(endings)];
            QString name = QString(60 + i % 7, u'a') + u'.' + QString(60, u'a') + u'-' +
                           QString::number(i).rightJustified(6, u'0') + u'-';
            name += QString(200 - name.size() - ending.size(), u'a') + ending;
            names_ << name;
            names.push_back(QFile::encodeName(name));
        }
        createEmptyFiles(folder(), names);
        flushToDisk();
    }

    QString root() const { return dir_.path(); }
    QString folder() const { return dir_.filePath(u"long"_s); }
    // How many of the names the pattern lets through, to know when the list shows them.
    int matching(const QString& pattern) const
    {
        const runtime::WildcardPattern compiled(pattern);
        runtime::PatternMatcher matcher(compiled);
        return static_cast<int>(std::count_if(
            names_.begin(), names_.end(), [&](const QString& n) { return matcher.matches(n); }));
    }

private:
    QTemporaryDir dir_;
    QStringList names_;
};

struct Context {
    Options options;
    std::unique_ptr<ListingFixture> listing;
    std::unique_ptr<ListingFixture> millionListing;
    std::unique_ptr<ListingFixture> selectAllListing;
    std::unique_ptr<LongNamesFixture> longNames;

    // The 100 000 files on the disk.
    ListingFixture& listingFixture()
    {
        if (!listing) {
            std::fprintf(stderr, "making a folder of %d files...\n", kListingFiles);
            listing = std::make_unique<ListingFixture>(options.base, kListingFiles);
        }
        return *listing;
    }
    // The million in /dev/shm: on the disk, making and removing them would take most of the run.
    ListingFixture& millionFixture()
    {
        if (!millionListing) {
            std::fprintf(stderr, "making a folder of %d files...\n", kMillionFiles);
            millionListing = std::make_unique<ListingFixture>(u"/dev/shm"_s, kMillionFiles);
        }
        return *millionListing;
    }
    // 200 000 for Ctrl+A, in /dev/shm as the million are.
    ListingFixture& selectAllFixture()
    {
        if (!selectAllListing) {
            std::fprintf(stderr, "making a folder of %d files...\n", kSelectAllFiles);
            selectAllListing = std::make_unique<ListingFixture>(u"/dev/shm"_s, kSelectAllFiles);
        }
        return *selectAllListing;
    }
    LongNamesFixture& longNamesFixture()
    {
        if (!longNames) {
            std::fprintf(stderr, "making a folder of %d long names...\n", kListingFiles);
            longNames = std::make_unique<LongNamesFixture>(options.base);
        }
        return *longNames;
    }
};

// --- sorting -------------------------------------------------------------------------------

// What the sort through the window is measured against.
enum class Reference {
    Command,  // cp or mv
    BareRun,  // the same plan's run, called directly: no thread, no progress, no window
};

// Where a sort's sources and targets are.
enum class Media {
    Disk,          // both in one folder on the disk
    MemoryToDisk,  // the sources in /dev/shm, the targets on the disk
    Loop,          // both on an ext4 image on a loop device (needs root)
    LoopToLoop,    // from one such image to another; as root, or else from /dev/shm to the disk
    DiskToSshfs,   // onto a folder of the disk served by an sshd on 127.0.0.1, through sshfs
    DiskToExfat,   // onto an exFAT image on a loop device, through exfat-fuse
    DiskToNtfs,    // onto an NTFS image on a loop device, through ntfs-3g
    DiskToSmb,     // onto a Samba share of an smbd on 127.0.0.1, opened through GVFS
};

struct SortSetup {
    int files;
    qint64 size;
    bool move;
    Media media;
    Reference reference = Reference::Command;
    bool diskSpeed = false;  // also time dd writing as many bytes, flushed, into the target
    bool replace = false;    // each target folder holds a namesake of every file beforehand
};

bool onStick(Media media)
{
    return media == Media::DiskToExfat || media == Media::DiskToNtfs;
}

bool onShare(Media media)
{
    return media == Media::DiskToSshfs || media == Media::DiskToSmb;
}

// A copy against commands has the limit copier beside them, where it can make its copies: not
// over namesakes, which neither linkat nor a rename that keeps the old file in the trash takes.
bool hasLimit(const SortSetup& setup)
{
    return setup.reference == Reference::Command && !setup.move && !setup.replace;
}

// How the limit copier names its copies there: FUSE makes no unnamed files, and a stick has each
// batch of copies on its device before their names.
LimitNaming limitNamingOn(Media media)
{
    if (onStick(media)) {
        return {true, kStickBatch};
    }
    return {onShare(media), 0};
}

std::vector<int> limitThreadsOn(Media media, qint64 fileSize)
{
    std::vector<int> threads = onStick(media)   ? kStickLimitThreads
                               : onShare(media) ? kShareLimitThreads
                                                : kLimitThreads;
    for (int fewer = threads.front() / 2; fewer >= 1 && fileSize >= kLargeFile; fewer /= 2) {
        threads.insert(threads.begin(), fewer);
    }
    return threads;
}

// A program a user could run instead of the Sort, timed beside the reference on a fresh fixture
// of its own; it has no target.
struct Peer {
    QString label;
    QString program;
    QStringList options;  // before the names
    // Onto GVFS's folders, where it runs at all: rsync -a fails there, as they take no owners,
    // and gio copies through GVFS itself rather than its FUSE mount. They keep no modes either,
    // which cp -p fails to set: cp keeps the times there, all the Sort keeps.
    std::optional<QStringList> gvfsOptions = std::nullopt;
};

// The peers of a copy or a move there.
std::vector<Peer> peersOf(bool move, Media media)
{
    static const std::vector<Peer> copying = {
        {kPreservingCopyLabel, u"cp"_s, {u"-p"_s}, QStringList{u"--preserve=timestamps"_s}},
        {u"rsync -a"_s, u"rsync"_s, {u"-a"_s}},
        {u"gio copy"_s, u"gio"_s, {u"copy"_s}},
    };
    static const std::vector<Peer> moving = {
        {u"rsync --remove-source-files"_s, u"rsync"_s, {u"-a"_s, u"--remove-source-files"_s}},
        {u"gio move"_s, u"gio"_s, {u"move"_s}},
    };
    std::vector<Peer> peers;
    for (Peer peer : move ? moving : copying) {
        if (media != Media::DiskToSmb) {
            peers.push_back(peer);
        } else if (peer.gvfsOptions) {
            peer.options = *peer.gvfsOptions;
            peers.push_back(peer);
        }
    }
    return peers;
}

// The plan Form1 would make for these names, run on this thread, as the click ran it before the
// sort had a thread and a progress window.
double runBare(const runtime::DriveTable& drives, const QString& source, const QStringList& names,
               bool move)
{
    std::vector<runtime::ListedFile> files;
    for (const QString& name : names) {
        files.push_back({name, true});
    }
    // The bare run has no lists to say which folders they read: it takes the folders as they are.
    const auto listed = [&](const QString& folder) {
        return runtime::ListedFolder{folder, runtime::folderIdentity(drives.toHost(folder).native)
                                                 .value_or(runtime::FolderIdentity{})};
    };
    runtime::SortRun run(
        drives, runtime::planSort(listed(source), listed(u"C:\\to-reference"_s), files,
                                  move ? runtime::SortMode::Move : runtime::SortMode::Copy));
    const Stopwatch watch;
    if (!run.run()) {
        throw BenchError(u"the bare run failed"_s);
    }
    return watch.ms();
}

// The folders a round's sources and targets go in, made fresh for it, and what holds them.
class RoundMedia {
public:
    RoundMedia(const QString& base, Media media) : disk_(folder(base))
    {
        if (media == Media::LoopToLoop && geteuid() != 0) {
            media = Media::MemoryToDisk;
        }
        switch (media) {
            case Media::Disk:
                sourceRoot_ = targetRoot_ = disk_;
                break;
            case Media::MemoryToDisk:
                sourceRoot_ = folder(u"/dev/shm"_s);
                targetRoot_ = disk_;
                break;
            case Media::Loop:
                sourceRoot_ = targetRoot_ = image(base, real_media::LoopImage::Kind::Ext4);
                break;
            case Media::DiskToSshfs:
                sourceRoot_ = disk_;
                targetRoot_ = share(base);
                break;
            case Media::DiskToSmb:
                sourceRoot_ = disk_;
                targetRoot_ = smbShare(base);
                break;
            case Media::DiskToExfat:
                sourceRoot_ = disk_;
                targetRoot_ = image(base, real_media::LoopImage::Kind::Exfat);
                break;
            case Media::DiskToNtfs:
                sourceRoot_ = disk_;
                targetRoot_ = image(base, real_media::LoopImage::Kind::Ntfs);
                break;
            case Media::LoopToLoop:
                sourceRoot_ = image(base, real_media::LoopImage::Kind::Ext4);
                targetRoot_ = image(base, real_media::LoopImage::Kind::Ext4);
                break;
        }
        if (acrossFileSystems() && fileSystemOf(sourceRoot_) == fileSystemOf(targetRoot_)) {
            throw BenchError(sourceRoot_ + u" and "_s + targetRoot_ + u" share a file system"_s);
        }
    }

    // The round's own folder on the disk, whatever the media.
    QString disk() const { return disk_; }
    QString sourceRoot() const { return sourceRoot_; }
    QString targetRoot() const { return targetRoot_; }
    bool acrossFileSystems() const { return sourceRoot_ != targetRoot_; }

private:
    QString folder(const QString& parent)
    {
        return folders_.emplace_back(std::make_unique<QTemporaryDir>(makeTemporary(parent)))
            ->path();
    }
    // An image of 1 GiB, sparse: room for the sources and one side's copies of any sort case.
    // An ext4 one is mounted without the thread that would fill in its inode tables while the
    // sides are timed.
    QString image(const QString& base, real_media::LoopImage::Kind kind)
    {
        const bool ext4 = kind == real_media::LoopImage::Kind::Ext4;
        QString failure;
        auto made = real_media::LoopImage::make(kind, folder(base), 1024, u"BENCH"_s,
                                                ext4 ? u"noinit_itable"_s : QString(), &failure);
        if (!made) {
            throw BenchError(failure);
        }
        return images_.emplace_back(std::move(made))->mountPoint();
    }
    QString share(const QString& base)
    {
        QString failure;
        share_ = real_media::SshfsShare::start(folder(base), &failure);
        if (!share_) {
            throw BenchError(failure);
        }
        return warmedUp(share_->mountPoint());
    }
    QString smbShare(const QString& base)
    {
        QString failure;
        smbShare_ = real_media::GvfsSmbShare::start(folder(base), &failure);
        if (!smbShare_) {
            throw BenchError(failure);
        }
        return warmedUp(smbShare_->mountPoint());
    }
    // A share mounted afresh takes its first few hundred MiB slower (4 files of 128 MiB onto
    // sshfs: 0.86 s, then 0.79, then 0.73): written to once before the sides, so that the one
    // that goes first in the round does not pay for it alone.
    static QString warmedUp(const QString& mountPoint)
    {
        const QString warming = mountPoint + u"/warming-up"_s;
        writeFiles(warming, 2, 128 * kMiB, u"warm"_s, u".bin"_s);
        emptyFolder(warming);
        if (!QDir(warming).removeRecursively()) {
            throw BenchError(u"cannot delete "_s + warming);
        }
        return mountPoint;
    }

    // Mounts go before the folders holding them.
    std::vector<std::unique_ptr<QTemporaryDir>> folders_;
    std::vector<std::unique_ptr<real_media::LoopImage>> images_;
    std::unique_ptr<real_media::SshfsShare> share_;
    std::unique_ptr<real_media::GvfsSmbShare> smbShare_;
    QString disk_;
    QString sourceRoot_;
    QString targetRoot_;
};

Sample sortRound(Context& context, const SortSetup& setup, int round)
{
    const RoundMedia media(context.options.base, setup.media);
    const bool across = media.acrossFileSystems();
    const QString sourceRoot = media.sourceRoot();
    const QString sourceDrive = across ? u"D:\\"_s : u"C:\\"_s;
    const bool commands = setup.reference == Reference::Command;
    // gio copy refuses to replace without being told to: a replacing sort is timed against cp.
    const std::vector<Peer> peers =
        commands && !setup.replace ? peersOf(setup.move, setup.media) : std::vector<Peer>();
    // The files the Sort replaces go to a trash in the round's folder, which goes with it.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(media.disk() + u"/data"_s));
    const auto restoreDataHome = qScopeGuard([&] { qputenv("XDG_DATA_HOME", dataHome); });
    const auto fillTarget = [&](const QString& target) {
        if (setup.replace) {
            writeFiles(target, setup.files, setup.size / 2, u"file"_s, u".bin"_s);
        }
    };

    const bool limit = hasLimit(setup);

    // Every side has a target folder of its own. A copy leaves its sources alone, so all sides
    // copy the same files; a move needs a set for each side.
    QStringList sides{u"velmora"_s, u"reference"_s};
    for (std::size_t i = 0; i < peers.size(); ++i) {
        sides << u"peer%1"_s.arg(i + 1);
    }
    const auto sourceOf = [&](const QString& side) {
        return setup.move ? u"from-"_s + side : u"from"_s;
    };
    const auto targetOf = [&](const QString& side) {
        return media.targetRoot() + u"/to-"_s + side;
    };
    QStringList names;
    for (const QString& side : sides) {
        if (names.isEmpty() || setup.move) {
            names = writeFiles(sourceRoot + u'/' + sourceOf(side), setup.files, setup.size,
                               u"file"_s, u".bin"_s);
        }
        makeFolder(targetOf(side));
        fillTarget(targetOf(side));
    }

    FormSession session(media.targetRoot(), across ? sourceRoot : QString());
    session.openSource(sourceDrive + sourceOf(u"velmora"_s));
    session.openTarget(u"C:\\to-velmora"_s);
    session.form().ChkMsgKill->setChecked(setup.move);
    session.untilListed(setup.files);
    session.selectAll(setup.files);

    // Each side's copies are checked and then deleted before the next side starts: the page
    // cache they fill would otherwise slow down whichever side came later.
    const auto checkAndClear = [&](const QString& side) {
        expectFiles(targetOf(side), names, setup.size);
        if (setup.move) {
            expectFiles(sourceRoot + u'/' + sourceOf(side), {}, 0);
        }
        emptyFolder(targetOf(side));
        fillTarget(targetOf(side));
    };
    // A move across file systems has the Sort's copies on the disk before it deletes a source;
    // a command is then followed by sync -f on its target, so that every side is timed until
    // the data is on the disk. Onto a stick, which may take a name before its data, the Sort
    // has each batch on the device before its names: there every side is timed until its
    // files are on the device (syncfs and an fsync, which the stick's FUSE driver answers by
    // writing out its device).
    const bool stick = onStick(setup.media);
    const QByteArray lastName = QFile::encodeName(names.isEmpty() ? QString() : names.back());
    const auto flushed = [&](const QString& side) {
        return stick ? flushStick(targetOf(side), lastName) : 0.0;
    };
    const auto command = [&](const QString& side, const QString& program,
                             const QStringList& options) {
        flushToDisk();
        double ms =
            runOnNames(program, options, names, sourceRoot + u'/' + sourceOf(side), targetOf(side));
        if (stick) {
            ms += flushed(side);
        } else if (setup.move && across) {
            ms += runCommand(u"sync"_s, {u"-f"_s, targetOf(side)}, media.targetRoot());
        }
        checkAndClear(side);
        return ms;
    };
    double peakGrowth = 0;
    std::map<int, double> limitByThreads;
    std::vector<std::function<double()>> runs = {
        [&] {
            flushToDisk();
            const qint64 residentBefore = statusBytes("VmRSS");
            resetPeakResident();
            const Stopwatch watch;
            session.form().cmd1->click();
            session.settle();
            flushed(u"velmora"_s);
            const double ms = watch.ms();
            peakGrowth = static_cast<double>(statusBytes("VmHWM") - residentBefore) / 1e6;
            session.expectNoMessages();
            checkAndClear(u"velmora"_s);
            return ms;
        },
        [&] {
            if (commands) {
                return command(u"reference"_s, setup.move ? u"mv"_s : u"cp"_s, {});
            }
            flushToDisk();
            const double ms = runBare(session.drives(), sourceDrive + sourceOf(u"reference"_s),
                                      names, setup.move);
            checkAndClear(u"reference"_s);
            return ms;
        },
    };
    for (std::size_t i = 0; i < peers.size(); ++i) {
        if (installed(peers[i].program)) {
            runs.emplace_back([&, i] {
                return command(sides[qsizetype(i) + 2], peers[i].program, peers[i].options);
            });
        } else {
            runs.emplace_back();
        }
    }
    if (limit) {
        // Its best time of the thread counts tried, each into a new folder, as every other side
        // copies: a folder that held the files once keeps the room their names took, and takes
        // them again in about half the time.
        runs.emplace_back([&] {
            const std::vector<QByteArray> native = encodedNames(names);
            for (const int threads : limitThreadsOn(setup.media, setup.size)) {
                // More threads than files copy as many at once as one a file: the same copier
                // again, whose best of several runs would only pick the luckiest.
                if (!limitByThreads.empty() && limitByThreads.rbegin()->first >= setup.files) {
                    break;
                }
                const QString side = u"limit-%1"_s.arg(threads);
                makeFolder(targetOf(side));
                flushToDisk();
                const double ms = copyAtTheLimit(sourceRoot + u'/' + sourceOf(side), targetOf(side),
                                                 native, threads, limitNamingOn(setup.media)) +
                                  flushed(side);
                checkAndClear(side);
                limitByThreads[threads] = ms;
                if (context.options.verbose) {
                    std::fprintf(stderr, "  limit with %d threads: %.1f ms\n", threads, ms);
                }
            }
            return std::min_element(
                       limitByThreads.begin(), limitByThreads.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; })
                ->second;
        });
    }
    if (setup.diskSpeed) {
        runs.emplace_back([&] {
            flushToDisk();
            const QString file = targetOf(u"velmora"_s) + u"/disk-speed.bin"_s;
            const double ms = runCommand(u"dd"_s,
                                         {u"if=/dev/zero"_s, u"of="_s + file, u"bs=1M"_s,
                                          u"count=%1"_s.arg(setup.files * setup.size / kMiB),
                                          u"conv=fsync"_s, u"status=none"_s},
                                         media.targetRoot());
            if (!QFile::remove(file)) {
                throw BenchError(u"cannot delete "_s + file);
            }
            return ms;
        });
    }

    const std::vector<std::optional<double>> times = inTurn(round, runs);
    Sample sample{*times[0], times[1], std::nullopt};
    sample.beside.assign(times.begin() + 2,
                         times.begin() + 2 + qsizetype(peers.size()) + (limit ? 1 : 0));
    if (setup.diskSpeed) {
        // The same bytes in both times, so the ratio of the times is that of the speeds.
        sample.extra = *times.back() / sample.velmora * 100;
    } else if (commands) {
        sample.extra = peakGrowth;
    }
    sample.limitByThreads = std::move(limitByThreads);
    return sample;
}

// --- Delete --------------------------------------------------------------------------------

struct DeleteSetup {
    int files;
    bool share;  // on sshfs through a local sshd, rather than on the disk
};

// The longest a 10 ms probe timer waited beyond its time while the window ran the command.
double longestStall(FormSession& session, const std::function<void()>& command)
{
    double worst = 0;
    QElapsedTimer sinceProbe;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        worst = std::max(worst, static_cast<double>(sinceProbe.nsecsElapsed()) / 1e6 - kProbeMs);
        sinceProbe.start();
    });
    sinceProbe.start();
    probe.start(kProbeMs);
    command();
    // A command that held the event loop shows as the probe's first turn after it.
    QEventLoop after;
    QTimer::singleShot(3 * kProbeMs, &after, &QEventLoop::quit);
    after.exec();
    session.settle();
    return worst;
}

// Delete of the files of one folder, all selected, through the window; on the disk against
// gio trash on as many files of their own, into the same trash. Its figure beside: the longest
// the window stalled meanwhile.
Sample deleteRound(Context& context, DeleteSetup setup, int round)
{
    const RoundMedia media(context.options.base, setup.share ? Media::DiskToSshfs : Media::Disk);
    const QString root = media.targetRoot();
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(media.disk() + u"/data"_s));
    const auto restoreDataHome = qScopeGuard([&] { qputenv("XDG_DATA_HOME", dataHome); });
    writeFiles(root + u"/velmora"_s, setup.files, 1024, u"file"_s, u".txt"_s);
    FormSession session(root);
    session.openSource(u"C:\\velmora"_s);
    session.untilListed(setup.files);
    session.selectAll(setup.files);
    double stall = 0;
    std::vector<std::function<double()>> runs = {[&] {
        flushToDisk();
        double ms = 0;
        stall = longestStall(session, [&] {
            const Stopwatch watch;
            session.form().cmdKillFile->click();
            ms = watch.ms();
        });
        session.expectNoMessages();
        expectFiles(root + u"/velmora"_s, {}, 0);
        return ms;
    }};
    if (!setup.share && installed(u"gio"_s)) {
        runs.emplace_back([&] {
            const QString folder = root + u"/gio"_s;
            const QStringList names = writeFiles(folder, setup.files, 1024, u"file"_s, u".txt"_s);
            flushToDisk();
            const double ms = runOnNames(u"gio"_s, {u"trash"_s}, names, folder, QString());
            expectFiles(folder, {}, 0);
            return ms;
        });
    }
    const std::vector<std::optional<double>> times = inTurn(round, runs);
    return {*times[0], times.size() > 1 ? times[1] : std::nullopt, stall};
}

// --- names made in one folder by several threads at once ------------------------------------

struct NamingSetup {
    Naming naming;
    bool memory;  // in /dev/shm rather than on the disk
};

// The same empty files made by 1, 2, 4 and 8 threads in turn: how far parallel work that names
// files in one folder can go before the file system makes it wait.
Sample namingRound(Context& context, NamingSetup setup, int round)
{
    const QTemporaryDir root = makeTemporary(setup.memory ? u"/dev/shm"_s : context.options.base);
    std::vector<QByteArray> names;
    QStringList expected;
    for (int i = 1; i <= kNamedFiles; ++i) {
        expected << u"file%1.bin"_s.arg(i, 5, 10, QChar(u'0'));
        names.push_back(QFile::encodeName(expected.back()));
    }
    // Each in a new folder of its own: a folder keeps the room its names took after they are
    // deleted, which would spare whichever came later the cost of growing it.
    std::vector<std::function<double()>> runs;
    for (const int threads : kNamingThreads) {
        runs.emplace_back([&, threads] {
            const QString folder = root.filePath(u"names-%1"_s.arg(threads));
            makeFolder(folder);
            flushToDisk();
            const double ms = createEmptyFiles(folder, names, threads, setup.naming);
            expectFiles(folder, expected, 0);
            emptyFolder(folder);
            return ms;
        });
    }
    const std::vector<std::optional<double>> times = inTurn(round, runs);
    Sample sample{*times[0], std::nullopt, std::nullopt};
    sample.beside.assign(times.begin() + 1, times.end());
    return sample;
}

// --- copies named in order, by the fewest system calls ---------------------------------------

constexpr int kOrderedFiles = 50'000;
constexpr qint64 kOrderedSize = 4 * 1024;

// The Sort's system calls for small files with nothing of the Sort around them, made ahead by as
// many threads as the Sort would use and named in order, against cp and the Sort's own bare run
// on the same files: how near copies named in order can come to the target on this disk.
Sample orderedCopyRound(Context& context, int round)
{
    const QTemporaryDir disk = makeTemporary(context.options.base);
    const QString from = disk.filePath(u"from"_s);
    const QStringList names = writeFiles(from, kOrderedFiles, kOrderedSize, u"file"_s, u".bin"_s);
    const std::vector<QByteArray> native = encodedNames(names);
    runtime::DriveTable drives;
    drives.addDrive(u'C', QFile::encodeName(disk.path()), u"/"_s);
    const auto side = [&](const QString& target, const std::function<double()>& copy) {
        return [&, target, copy] {
            makeFolder(disk.filePath(target));
            flushToDisk();
            const double ms = copy();
            expectFiles(disk.filePath(target), names, kOrderedSize);
            emptyFolder(disk.filePath(target));
            return ms;
        };
    };
    const std::vector<std::function<double()>> runs = {
        side(u"to-fewest"_s,
             [&] {
                 const int threads =
                     runtime::copiesInFlight(runtime::OpenFolder(drives.toHost(u"C:\\to-fewest"_s)),
                                             runtime::FileSizes::Small);
                 return copyInOrder(from, disk.filePath(u"to-fewest"_s), native, threads);
             }),
        side(u"to-cp"_s,
             [&] { return runOnNames(u"cp"_s, {}, names, from, disk.filePath(u"to-cp"_s)); }),
        side(u"to-reference"_s, [&] { return runBare(drives, u"C:\\from"_s, names, false); }),
    };
    const std::vector<std::optional<double>> times = inTurn(round, runs);
    return {*times[0], times[1], std::nullopt, {times[2]}};
}

// --- the folder of 100 000 files ------------------------------------------------------------

void expectListed(Form1& form, int count)
{
    runtime::FileListBox* list = form.File1;
    if (list->count() != count) {
        throw BenchError(u"File1 lists %1 files, not %2"_s.arg(list->count()).arg(count));
    }
    for (int i = 1; i < count; ++i) {
        if (runtime::naturalLess(list->name(i), list->name(i - 1))) {
            throw BenchError(u"File1 lists "_s + list->name(i - 1) + u" before "_s + list->name(i));
        }
    }
}

// A window that lists the big folder, and has painted it.
std::unique_ptr<FormSession> sessionOnBigFolder(ListingFixture& fixture)
{
    auto session = std::make_unique<FormSession>(fixture.root());
    session->openSource(u"C:\\big"_s);
    session->untilListed(fixture.files());
    expectListed(session->form(), fixture.files());
    return session;
}

using FixtureOf = ListingFixture& (Context::*)();

Sample openRound(Context& context, FixtureOf fixtureOf, int round)
{
    ListingFixture& fixture = (context.*fixtureOf)();
    FormSession session(fixture.root());
    session.openSource(u"C:\\empty"_s);
    session.settle();
    const std::vector<std::optional<double>> times = inTurn(
        round, {[&] {
                    const Stopwatch watch;
                    session.openSource(u"C:\\big"_s);
                    session.untilListed(fixture.files());
                    return watch.ms();
                },
                [&] {
                    return runCommand(u"ls"_s, {u"-1"_s, fixture.bigFolder()}, fixture.root());
                }});
    const Sample sample{*times[0], times[1], std::nullopt};
    session.expectNoMessages();
    expectListed(session.form(), fixture.files());
    return sample;
}

Sample tickRound(Context& context, int)
{
    const std::unique_ptr<FormSession> session = sessionOnBigFolder(context.listingFixture());
    session->tick();  // the first one writes the title
    session->settle();
    std::vector<double> ticks;
    ticks.reserve(kTicksPerRound);
    for (int i = 0; i < kTicksPerRound; ++i) {
        const Stopwatch watch;
        session->tick();
        session->settle();
        ticks.push_back(watch.ms());
    }
    session->expectNoMessages();
    const QString title = u"В этой папке: %1 файлов"_s.arg(kListingFiles);
    if (session->form().windowTitle() != title) {
        throw BenchError(u"the title reads "_s + session->form().windowTitle());
    }
    expectListed(session->form(), kListingFiles);
    return {median(std::move(ticks)), std::nullopt, std::nullopt};
}

Sample patternRound(Context& context, FixtureOf fixtureOf)
{
    ListingFixture& fixture = (context.*fixtureOf)();
    const std::unique_ptr<FormSession> session = sessionOnBigFolder(fixture);
    // Typed into the pattern box; the next tick applies it.
    session->form().cmb1->setEditText(u"*.TXT"_s);
    const Stopwatch watch;
    session->tick();
    session->untilListed(fixture.textFiles());
    const double ms = watch.ms();
    session->expectNoMessages();
    expectListed(session->form(), fixture.textFiles());
    for (int i = 0; i < fixture.textFiles(); ++i) {
        if (!session->form().File1->name(i).endsWith(u".txt"_s, Qt::CaseInsensitive)) {
            throw BenchError(u"*.TXT lets through "_s + session->form().File1->name(i));
        }
    }
    return {ms, std::nullopt, std::nullopt};
}

// Twenty ready patterns, and twenty with long runs of "*" and "?" that a backtracking matcher
// would try every way on the long names.
QString plainPatterns()
{
    QStringList patterns;
    for (const char* extension :
         {"EXE", "BAT",  "COM", "SYS", "TXT", "DOC", "XLS", "BMP", "GIF", "JPG",
          "DWG", "HTML", "HTM", "ZIP", "RAR", "ARJ", "REG", "INF", "INI", "AB"}) {
        patterns << u"*."_s + QLatin1StringView(extension);
    }
    return patterns.join(u';');
}

QString hardPatterns()
{
    QStringList patterns;
    for (const QString& end : {u"x"_s, u"c"_s, u".b"_s, u"-"_s}) {
        patterns << u"*a"_s.repeated(30) + u"*"_s + end;            // fails at its very end
        patterns << u"a?"_s.repeated(30) + u"*?"_s + end + u"?"_s;  // a run of "?" through dots
        patterns << u"*?"_s.repeated(30) + end + u"*.*"_s;
        patterns << QString(60, u'?') + u"*.*.*"_s + end + u"?*"_s.repeated(10);
        patterns << u"*a*."_s.repeated(10) + end;
    }
    return patterns.join(u';');
}

Sample hardPatternRound(Context& context, int round)
{
    LongNamesFixture& fixture = context.longNamesFixture();
    FormSession session(fixture.root());
    session.openSource(u"C:\\long"_s);
    session.untilListed(kListingFiles);
    const auto applying = [&](const QString& pattern) {
        const int count = fixture.matching(pattern);
        return [&session, pattern, count] {
            session.form().cmb1->setEditText(u"*.*"_s);
            session.tick();
            session.untilListed(kListingFiles);
            session.form().cmb1->setEditText(pattern);
            const Stopwatch watch;
            session.tick();
            session.untilListed(count);
            return watch.ms();
        };
    };
    const std::vector<std::optional<double>> times =
        inTurn(round, {applying(hardPatterns()), applying(plainPatterns())});
    session.expectNoMessages();
    return {*times[0], times[1], std::nullopt};
}

Sample selectAllRound(Context& context, int)
{
    const std::unique_ptr<FormSession> session = sessionOnBigFolder(context.listingFixture());
    const int before = session->paints();
    const Stopwatch watch;
    session->form().cmdSelectAll->click();
    session->untilPainted(before);
    const double ms = watch.ms();
    session->expectNoMessages();
    session->selectAll(kListingFiles);  // checks that every file is selected; changes nothing
    return {ms, std::nullopt, std::nullopt};
}

// Ctrl+A with File1 focused, as the window system gives the keys: the shortcut, its handler and
// the paint that shows every file selected.
Sample selectAllKeysRound(Context& context, int)
{
    ListingFixture& fixture = context.selectAllFixture();
    const std::unique_ptr<FormSession> session = sessionOnBigFolder(fixture);
    runtime::FileListBox* list = session->form().File1;
    // Keys reach a shortcut only in the active window.
    session->form().show();
    session->form().activateWindow();
    if (!QTest::qWaitForWindowActive(&session->form())) {
        throw BenchError(u"the window did not become active"_s);
    }
    list->setFocus();
    session->settle();
    const int before = session->paints();
    const Stopwatch watch;
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    session->untilPainted(before);
    const double ms = watch.ms();
    session->expectNoMessages();
    for (int i = 0; i < fixture.files(); ++i) {
        if (!list->isSelected(i)) {
            throw BenchError(u"Ctrl+A left "_s + list->name(i) + u" unselected"_s);
        }
    }
    return {ms, std::nullopt, std::nullopt};
}

// Home, then Shift+End across the whole folder, then Shift+Up: the range's first reach walks
// every file's flag once, the next costs only the row it lets go.
Sample rangeRound(Context& context, int)
{
    ListingFixture& fixture = context.millionFixture();
    const std::unique_ptr<FormSession> session = sessionOnBigFolder(fixture);
    runtime::FileListBox* list = session->form().File1;
    list->setFocus();
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        const int before = session->paints();
        const Stopwatch watch;
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(list, &event);
        session->untilPainted(before);
        return watch.ms();
    };
    press(Qt::Key_Home, Qt::NoModifier);
    const double all = press(Qt::Key_End, Qt::ShiftModifier);
    const double one = press(Qt::Key_Up, Qt::ShiftModifier);
    session->expectNoMessages();
    const int last = fixture.files() - 1;
    for (int i = 0; i < fixture.files(); ++i) {
        if (list->isSelected(i) != (i < last)) {
            throw BenchError(u"the range left "_s + list->name(i) +
                             (i < last ? u" unselected"_s : u" selected"_s));
        }
    }
    return {all, std::nullopt, one};
}

// In a process of its own each round: memory freed by an earlier round would otherwise be
// reused and hide part of the peak.
Sample memoryRound(Context& context, FixtureOf fixtureOf)
{
    ListingFixture& fixture = (context.*fixtureOf)();
    QProcess probe;
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(QCoreApplication::applicationFilePath(),
                {kMemoryProbe, fixture.root(), QString::number(fixture.files())});
    if (!probe.waitForFinished(-1) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0) {
        throw BenchError(u"the memory probe failed"_s);
    }
    bool ok = false;
    const qint64 bytes = probe.readAllStandardOutput().trimmed().toLongLong(&ok);
    if (!ok) {
        throw BenchError(u"the memory probe printed no figure"_s);
    }
    return {static_cast<double>(bytes) / 1e6, std::nullopt, std::nullopt};
}

int memoryProbe(const QString& root, int files)
{
    FormSession session(root);
    session.openSource(u"C:\\empty"_s);
    session.settle();
    resetPeakResident();
    const qint64 before = statusBytes("VmRSS");
    session.openSource(u"C:\\big"_s);
    session.untilListed(files);
    const qint64 peak = statusBytes("VmHWM");
    session.expectNoMessages();
    expectListed(session.form(), files);
    std::printf("%lld\n", static_cast<long long>(peak - before));
    return 0;
}

// --- another program changing the folder -----------------------------------------------------

// Fails unless File1 lists exactly the folder's files as they now are, and the title counts them.
void expectCurrent(FormSession& session, const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files);
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return runtime::naturalLess(a, b); });
    session.untilListed(static_cast<int>(names.size()));
    session.tick();
    runtime::FileListBox* list = session.form().File1;
    for (int i = 0; i < list->count(); ++i) {
        if (list->name(i) != names[i]) {
            throw BenchError(u"File1 lists "_s + list->name(i) + u" where "_s + names[i] +
                             u" belongs"_s);
        }
    }
    const QString title = u"В этой папке: %1 файлов"_s.arg(names.size());
    if (session.form().windowTitle() != title) {
        throw BenchError(u"the title reads "_s + session.form().windowTitle());
    }
}

struct ChurnFigures {
    double processorPercent = 0;   // of one core, for the seconds the churn ran
    double worstTickGapMs = 0;     // between two ticks of the 500 ms timer
    double worstProbeDelayMs = 0;  // a 10 ms timer's worst lateness
};

// The window on the big folder, its tick running, while other processes (started with these
// arguments each) create and delete files in it; a 10 ms probe timer shows how long the event
// loop was ever busy.
ChurnFigures churnRound(ListingFixture& fixture, const std::vector<QStringList>& churners)
{
    const std::unique_ptr<FormSession> session = sessionOnBigFolder(fixture);
    session->tick();
    ChurnFigures figures;
    QElapsedTimer sinceTick;
    QElapsedTimer sinceProbe;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        figures.worstTickGapMs =
            std::max(figures.worstTickGapMs, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.start();
        session->tick();
    });
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double late = static_cast<double>(sinceProbe.nsecsElapsed()) / 1e6 - kProbeMs;
        figures.worstProbeDelayMs = std::max(figures.worstProbeDelayMs, late);
        sinceProbe.start();
    });

    std::vector<std::unique_ptr<QProcess>> processes;
    QEventLoop loop;
    std::size_t running = churners.size();
    for (const QStringList& arguments : churners) {
        QProcess& churner = *processes.emplace_back(std::make_unique<QProcess>());
        churner.setProcessChannelMode(QProcess::ForwardedChannels);
        QObject::connect(&churner, &QProcess::finished, &loop, [&] {
            if (--running == 0) {
                loop.quit();
            }
        });
        churner.start(QCoreApplication::applicationFilePath(), arguments);
        if (!churner.waitForStarted()) {
            throw BenchError(u"cannot start the churning process"_s);
        }
    }
    const double processorBefore = processorMs();
    const Stopwatch watch;
    sinceTick.start();
    sinceProbe.start();
    ticker.start(kTickMs);
    probe.start(kProbeMs);
    loop.exec();
    figures.processorPercent = (processorMs() - processorBefore) / watch.ms() * 100;
    ticker.stop();
    probe.stop();
    for (const auto& churner : processes) {
        if (churner->exitStatus() != QProcess::NormalExit || churner->exitCode() != 0) {
            throw BenchError(u"a churning process failed"_s);
        }
    }
    expectCurrent(*session, fixture.bigFolder());
    session->expectNoMessages();
    return figures;
}

// One file created in the big folder: how long until File1 shows it, and what that costs.
Sample createOneRound(Context& context, int)
{
    ListingFixture& fixture = context.listingFixture();
    const std::unique_ptr<FormSession> session = sessionOnBigFolder(fixture);
    QFile file(fixture.bigFolder() + u"/a new file.txt"_s);
    const double processorBefore = processorMs();
    const Stopwatch watch;
    if (!file.open(QIODevice::WriteOnly)) {
        throw BenchError(u"cannot write "_s + file.fileName());
    }
    file.close();
    session->untilListed(fixture.files() + 1);
    Sample sample{watch.ms(), std::nullopt, processorMs() - processorBefore};
    expectCurrent(*session, fixture.bigFolder());
    if (!file.remove()) {
        throw BenchError(u"cannot delete "_s + file.fileName());
    }
    session->untilListed(fixture.files());
    session->expectNoMessages();
    return sample;
}

// --- the cases -----------------------------------------------------------------------------

// A case's second figure, judged on its median or, where every round must meet it, its worst.
struct Extra {
    const char* what = nullptr;
    const char* unit = "";
    std::optional<double> target;  // none where the figure is only shown
    bool worst = false;
    bool atLeast = false;  // the target is a floor, not a ceiling
};

struct Case {
    const char* name;
    const char* what;
    const char* unit;
    // The bound on velmora / reference, or on velmora itself without one; none where the case
    // only measures.
    std::optional<double> target;
    std::function<Sample(Context&, int)> round;
    Extra extra = {};
    QStringList beside = {};          // what the round's figures timed beside the reference are
    const char* subject = "velmora";  // what the main figure times
    // The bounds on velmora / a figure timed beside, by its label: the limit copier's for a copy
    // that has it, cp -p's where the case sets one.
    std::vector<std::pair<QString, double>> besideTargets = {};
    // So many times the rounds asked: a case whose sides take a tenth of a second each, or whose
    // every side goes at the speed of one encrypted connection that moves by a sixth from round
    // to round (ssh's, onto sshfs), moves by a tenth from one run of 5 rounds to the next, past
    // the bound it is held to.
    int roundsFactor = 1;
};

// The same case, run for three times the rounds asked.
Case withMoreRounds(Case which)
{
    which.roundsFactor = 3;
    return which;
}

std::function<Sample(Context&, int)> sorting(SortSetup setup)
{
    return [setup](Context& context, int round) {
        return sortRound(context, setup, round);
    };
}

std::function<Sample(Context&, int)> opening(FixtureOf fixtureOf)
{
    return [fixtureOf](Context& context, int round) {
        return openRound(context, fixtureOf, round);
    };
}

template <auto Round>
std::function<Sample(Context&, int)> on(FixtureOf fixtureOf)
{
    return [fixtureOf](Context& context, int) {
        return Round(context, fixtureOf);
    };
}

std::vector<QStringList> oneChurner(ListingFixture& fixture)
{
    return {{kChurner, fixture.bigFolder(), QString::number(kChurnSeconds)}};
}

Sample churnProcessorRound(Context& context, int)
{
    const ChurnFigures figures =
        churnRound(context.listingFixture(), oneChurner(context.listingFixture()));
    return {figures.processorPercent, std::nullopt, figures.worstTickGapMs};
}

Sample churnStallRound(Context& context, int)
{
    const ChurnFigures figures =
        churnRound(context.millionFixture(), oneChurner(context.millionFixture()));
    return {figures.worstProbeDelayMs, std::nullopt, figures.processorPercent};
}

// Another user's storm in the folder the window shows, in memory: kStormProcesses processes
// creating and deleting names as fast as they can.
Sample stormRound(Context&, int)
{
    ListingFixture fixture(u"/dev/shm"_s, kStormFolderFiles);
    std::vector<QStringList> storm;
    for (int i = 0; i < kStormProcesses; ++i) {
        storm.push_back(
            {kStormer, fixture.bigFolder(), QString::number(kStormSeconds), QString::number(i)});
    }
    const ChurnFigures figures = churnRound(fixture, storm);
    return {figures.worstProbeDelayMs, std::nullopt, figures.worstTickGapMs};
}

// A sort case against a command, with the programs a user could run instead beside it.
// A copy shows its peak resident growth, and has the limit copier beside them too where it can
// make its copies; against cp -p it has the bound given, if any.
Case commandCase(const char* name, const char* what, std::optional<double> target, SortSetup setup,
                 Extra extra = {}, std::optional<double> preservingTarget = {})
{
    QStringList beside;
    for (const Peer& peer : peersOf(setup.move, setup.media)) {
        beside << peer.label;
    }
    if (setup.move) {
        return {name, what, "ms", target, sorting(setup), extra, beside};
    }
    const bool limit = hasLimit(setup);
    if (limit) {
        beside << kLimitLabel;
    }
    std::vector<std::pair<QString, double>> besideTargets;
    if (limit) {
        besideTargets.emplace_back(kLimitLabel, kLimitTarget);
    }
    if (preservingTarget) {
        besideTargets.emplace_back(kPreservingCopyLabel, *preservingTarget);
    }
    return {name,   what,           "ms",
            target, sorting(setup), {"peak resident growth", "MB", std::nullopt},
            beside, "velmora",      besideTargets};
}

Case namingCase(const char* name, const char* what, NamingSetup setup)
{
    QStringList beside;
    for (const int threads : kNamingThreads) {
        if (threads > 1) {
            beside << u"%1 threads"_s.arg(threads);
        }
    }
    return {name,
            what,
            "ms",
            std::nullopt,
            [setup](Context& context, int round) { return namingRound(context, setup, round); },
            {},
            beside,
            "1 thread"};
}

const std::vector<Case>& cases()
{
    static const std::vector<Case> all = {
        withMoreRounds(commandCase("copy-large",
                                   "sort-copy of 8 files of 128 MiB on one file system, against cp",
                                   1.0, {8, 128 * kMiB, false, Media::Disk})),
        withMoreRounds(commandCase(
            "copy-small", "sort-copy of 5000 files of 16 KiB on one file system, against cp", 0.7,
            {5000, 16 * 1024, false, Media::Disk})),
        commandCase("copy-replacing",
                    "sort-copy of 5000 files of 16 KiB onto namesakes on one file system, against "
                    "cp",
                    1.0, {5000, 16 * 1024, false, Media::Disk, Reference::Command, false, true}),
        commandCase("copy-many", "sort-copy of 50000 files of 4 KiB on one file system, against cp",
                    0.7, {50'000, 4 * 1024, false, Media::Disk}),
        withMoreRounds(commandCase("copy-small-loop",
                                   "sort-copy of 5000 files of 16 KiB on ext4 on a loop device, "
                                   "against cp (needs root)",
                                   0.7, {5000, 16 * 1024, false, Media::Loop})),
        withMoreRounds(
            commandCase("copy-small-across",
                        "sort-copy of 5000 files of 16 KiB from one ext4 image on a loop device to "
                        "another (without root: /dev/shm to the disk), against cp",
                        0.7, {5000, 16 * 1024, false, Media::LoopToLoop})),
        commandCase("move-small",
                    "sort-move of 5000 files of 16 KiB on one file system, against mv", 1.0,
                    {5000, 16 * 1024, true, Media::Disk}),
        commandCase("move-many-across",
                    "sort-move of 50000 files of 4 KiB from /dev/shm to the disk, against mv",
                    std::nullopt, {50'000, 4 * 1024, true, Media::MemoryToDisk},
                    {"peak resident growth", "MB", 50, true}),
        commandCase("move-across",
                    "sort-move of 200 files of 1 MiB from /dev/shm to the disk, against mv and "
                    "sync -f on the target",
                    1.0, {200, kMiB, true, Media::MemoryToDisk, Reference::Command, true},
                    {"flushed write speed, of dd conv=fsync's", "%", 90, false, true}),
        commandCase("share-sshfs-small",
                    "sort-copy of 2000 files of 16 KiB onto sshfs through a local sshd, against cp",
                    1.0, {2000, 16 * 1024, false, Media::DiskToSshfs}, {}, 1.0),
        withMoreRounds(commandCase(
            "share-sshfs-large",
            "sort-copy of 4 files of 128 MiB onto sshfs through a local sshd, against cp", 1.0,
            {4, 128 * kMiB, false, Media::DiskToSshfs}, {}, 1.0)),
        commandCase("share-smb-small",
                    "sort-copy of 2000 files of 16 KiB onto Samba through GVFS from a local smbd, "
                    "against cp",
                    1.0, {2000, 16 * 1024, false, Media::DiskToSmb}, {}, 1.0),
        commandCase("share-smb-large",
                    "sort-copy of 4 files of 128 MiB onto Samba through GVFS from a local smbd, "
                    "against cp",
                    1.0, {4, 128 * kMiB, false, Media::DiskToSmb}, {}, 1.0),
        commandCase("stick-exfat-small",
                    "sort-copy of 2000 files of 16 KiB onto an exFAT stick (exfat-fuse on a loop "
                    "device), against cp, every side until flushed onto the stick",
                    1.0, {2000, 16 * 1024, false, Media::DiskToExfat}, {}, 1.25),
        commandCase("stick-exfat-large",
                    "sort-copy of 4 files of 128 MiB onto an exFAT stick (exfat-fuse on a loop "
                    "device), against cp, every side until flushed onto the stick",
                    1.0, {4, 128 * kMiB, false, Media::DiskToExfat}, {}, 1.10),
        commandCase("stick-ntfs-small",
                    "sort-copy of 2000 files of 16 KiB onto an NTFS stick (ntfs-3g on a loop "
                    "device), against cp, every side until flushed onto the stick",
                    1.0, {2000, 16 * 1024, false, Media::DiskToNtfs}, {}, 1.25),
        commandCase("stick-ntfs-large",
                    "sort-copy of 4 files of 128 MiB onto an NTFS stick (ntfs-3g on a loop "
                    "device), against cp, every side until flushed onto the stick",
                    1.0, {4, 128 * kMiB, false, Media::DiskToNtfs}, {}, 1.10),
        commandCase("stick-exfat-move",
                    "sort-move of 500 files of 256 KiB from the disk onto an exFAT stick "
                    "(exfat-fuse on a loop device), against mv, every side until flushed",
                    1.0, {500, 256 * 1024, true, Media::DiskToExfat}),
        {"delete-many",
         "Delete of 20000 files of 1 KiB on the disk into the trash through the window, against "
         "gio trash",
         "ms",
         0.2,
         [](Context& context, int round) {
             return deleteRound(context, {20'000, false}, round);
         },
         {"longest stall (10 ms probe)", "ms", 100, true}},
        {"delete-share",
         "Delete of 3000 files of 1 KiB on sshfs through a local sshd, through the window",
         "ms",
         std::nullopt,
         [](Context& context, int round) {
             return deleteRound(context, {3000, true}, round);
         },
         {"longest stall (10 ms probe)", "ms", 100, true}},
        {"progress-copy-large",
         "sort-copy of 8 files of 128 MiB through the window (thread, progress), against the bare "
         "run",
         "ms", 1.02, sorting({8, 128 * kMiB, false, Media::Disk, Reference::BareRun})},
        {"progress-copy-small",
         "sort-copy of 5000 files of 16 KiB through the window, against the bare run", "ms", 1.02,
         sorting({5000, 16 * 1024, false, Media::Disk, Reference::BareRun})},
        {"progress-move-small",
         "sort-move of 5000 files of 16 KiB on one file system through the window, against the "
         "bare run",
         "ms", 1.02, sorting({5000, 16 * 1024, true, Media::Disk, Reference::BareRun})},
        {"progress-move-across",
         "sort-move of 200 files of 1 MiB from /dev/shm to the disk through the window, against "
         "the bare run",
         "ms", 1.02, sorting({200, kMiB, true, Media::MemoryToDisk, Reference::BareRun})},
        {"list-open", "open a folder of 100000 files until File1 shows them sorted, against ls -1",
         "ms", 1.0, opening(&Context::listingFixture)},
        {"list-tick", "one refresh tick on that folder, unchanged", "ms", 0.05, tickRound},
        {"list-pattern", "pattern *.TXT on it, until File1 shows only those", "ms", 30,
         on<patternRound>(&Context::listingFixture)},
        {"list-pattern-hard",
         "20 patterns with long runs of * and ? on 100000 names of 200 characters, until File1 "
         "shows what they match, against 20 plain ones (*.TXT) on the same names",
         "ms", 1.5, hardPatternRound},
        {"list-select-all", "Select-all on it, until File1 shows them selected", "ms", 30,
         selectAllRound},
        {"list-select-all-keys",
         "Ctrl+A in File1 on a folder of 200000 files, until it shows them selected", "ms", 100,
         selectAllKeysRound},
        {"list-memory", "peak resident size with that folder listed, less without", "MB", 30,
         on<memoryRound>(&Context::listingFixture)},
        {"list-create-one",
         "one file created in that folder, until File1 shows it",
         "ms",
         300,
         createOneRound,
         {"processor time for it", "ms", 5, false}},
        {"list-churn",
         "1000 creates and deletes a second in that folder for 10 s: processor",
         "% of a core",
         5,
         churnProcessorRound,
         {"worst gap between ticks", "ms", 600, true}},
        {"million-open", "open a folder of 1000000 files in /dev/shm, against ls -1", "ms", 1.0,
         opening(&Context::millionFixture)},
        {"million-memory", "peak resident size with that folder listed, less without", "MB", 100,
         on<memoryRound>(&Context::millionFixture)},
        {"million-pattern", "pattern *.TXT on it, until File1 shows only those", "ms", 100,
         on<patternRound>(&Context::millionFixture)},
        {"million-select-range",
         "Home and Shift+End in it, until File1 shows every file selected",
         "ms",
         20,
         rangeRound,
         {"Shift+Up after it, until shown", "ms", 5, false}},
        {"million-churn",
         "1000 creates and deletes a second in it for 10 s: worst 10 ms probe delay",
         "ms",
         50,
         churnStallRound,
         {"processor", "% of a core", 100, false}},
        {"storm-stall",
         "8 processes creating and deleting names as fast as they can for 5 s in the folder "
         "shown, in /dev/shm: worst 10 ms probe delay (the longest the window stalls)",
         "ms",
         100,
         stormRound,
         {"worst gap between ticks", "ms", 600, true}},
        {"copy-ordered",
         "50000 files of 4 KiB copied by the Sort's system calls alone, made ahead and named in "
         "order, against cp; the Sort's own run beside",
         "ms",
         std::nullopt,
         orderedCopyRound,
         {},
         {u"the Sort's run"_s},
         "fewest calls"},
        namingCase("create-names-disk",
                   "50000 empty files created by name in one folder on the disk, by 1 thread "
                   "and by 2, 4 and 8 at once",
                   {Naming::Create, false}),
        namingCase("create-names-shm", "the same in /dev/shm", {Naming::Create, true}),
        namingCase("create-linked-disk",
                   "50000 empty files made unnamed and linked in, in one folder on the disk, by "
                   "1 thread and by 2, 4 and 8 at once",
                   {Naming::Link, false}),
        namingCase("create-linked-shm", "the same in /dev/shm", {Naming::Link, true}),
    };
    return all;
}

QString figure(double value, const char* unit)
{
    const int decimals = value < 1 ? 4 : value < 100 ? 2 : 1;
    return QString::number(value, 'f', decimals) + u' ' + QLatin1StringView(unit);
}

QString verdict(bool met)
{
    return met ? u"met)"_s : u"missed)"_s;
}

// The figures timed beside the reference: each one's median, and how the main figure compares
// with it (the median of each round's own ratio), or n/a where its program is missing.
QString besideFigures(const Case& which, const std::vector<Sample>& samples)
{
    QStringList parts;
    for (qsizetype i = 0; i < which.beside.size(); ++i) {
        std::vector<double> times;
        std::vector<double> ratios;
        for (const Sample& sample : samples) {
            if (std::size_t(i) < sample.beside.size() && sample.beside[std::size_t(i)]) {
                times.push_back(*sample.beside[std::size_t(i)]);
                ratios.push_back(sample.velmora / times.back());
            }
        }
        if (times.empty()) {
            parts << which.beside[i] + u" n/a"_s;
            continue;
        }
        const double ratio = median(ratios);
        QString part = which.beside[i] + u' ' + figure(median(times), which.unit) + u" ("_s +
                       QLatin1StringView(which.subject) + u' ' + QString::number(ratio, 'f', 2) +
                       u"x"_s;
        const auto bound =
            std::find_if(which.besideTargets.begin(), which.besideTargets.end(),
                         [&](const auto& target) { return target.first == which.beside[i]; });
        if (bound != which.besideTargets.end()) {
            part += u", target <= "_s + QString::number(bound->second) + u": "_s +
                    verdict(ratio <= bound->second);
        } else {
            part += u')';
        }
        parts << part;
    }
    return parts.isEmpty() ? QString() : u"; beside: "_s + parts.join(u", "_s);
}

QString roundFigures(const Case& which, const Sample& sample)
{
    QString line = QLatin1StringView(which.subject) + u' ' + figure(sample.velmora, which.unit);
    if (sample.reference) {
        line += u", reference "_s + figure(*sample.reference, which.unit);
    }
    for (qsizetype i = 0; i < which.beside.size(); ++i) {
        const std::optional<double> time =
            std::size_t(i) < sample.beside.size() ? sample.beside[std::size_t(i)] : std::nullopt;
        line += u", "_s + which.beside[i] + u' ' + (time ? figure(*time, which.unit) : u"n/a"_s);
    }
    if (sample.extra) {
        line += u", "_s + figure(*sample.extra, which.extra.unit);
    }
    return line;
}

// The limit copier's figure in each round becomes its time with the thread count whose median
// over the rounds is best: the best count, as one run of it compares with one run of the Sort.
// The best of the counts' times in each round would be the least of several runs, most of them
// alike (onto a share whose server answers one request at a time, every count copies about as
// fast), against one run of the Sort.
void bestLimitByMedian(const Case& which, std::vector<Sample>& samples)
{
    const qsizetype at = which.beside.indexOf(kLimitLabel);
    std::map<int, std::vector<double>> byThreads;
    for (const Sample& sample : samples) {
        for (const auto& [threads, ms] : sample.limitByThreads) {
            byThreads[threads].push_back(ms);
        }
    }
    if (at < 0 || byThreads.empty()) {
        return;
    }
    int best = byThreads.begin()->first;
    for (const auto& [threads, times] : byThreads) {
        if (median(times) < median(byThreads[best])) {
            best = threads;
        }
    }
    for (Sample& sample : samples) {
        const auto time = sample.limitByThreads.find(best);
        if (std::size_t(at) < sample.beside.size() && time != sample.limitByThreads.end()) {
            sample.beside[std::size_t(at)] = time->second;
        }
    }
    std::fprintf(stderr, "  %s: limit best with %d threads, by its median\n", which.name, best);
}

// Ratios are the median of each round's own ratio: both sides ran in that round, so one noisy
// round moves neither figure.
bool runCase(Context& context, const Case& which)
{
    std::vector<Sample> samples;
    try {
        for (int round = 0; round < context.options.rounds * which.roundsFactor; ++round) {
            samples.push_back(which.round(context, round));
            if (context.options.verbose) {
                std::fprintf(stderr, "  %s round %d: %s\n", which.name, round + 1,
                             roundFigures(which, samples.back()).toUtf8().constData());
            }
        }
    } catch (const BenchError& error) {
        std::printf("%s: failed: %s\n", which.name, error.what());
        std::fflush(stdout);
        return false;
    }
    bestLimitByMedian(which, samples);
    std::vector<double> velmora;
    std::vector<double> reference;
    std::vector<double> ratios;
    std::vector<double> extras;
    for (const Sample& sample : samples) {
        velmora.push_back(sample.velmora);
        if (sample.reference) {
            reference.push_back(*sample.reference);
            ratios.push_back(sample.velmora / *sample.reference);
        }
        if (sample.extra) {
            extras.push_back(*sample.extra);
        }
    }
    const double mine = median(velmora);
    QString line = QString::fromLatin1(which.name) + u": "_s + QLatin1StringView(which.subject) +
                   u' ' + figure(mine, which.unit);
    if (!reference.empty()) {
        const double ratio = median(ratios);
        line += u", reference "_s + figure(median(reference), which.unit) + u", ratio "_s +
                QString::number(ratio, 'f', 2);
        if (which.target) {
            line += u" (target <= "_s + QString::number(*which.target) + u": "_s +
                    verdict(ratio <= *which.target);
        }
    } else if (which.target) {
        line += u", target "_s + QString::number(*which.target) + u' ' +
                QLatin1StringView(which.unit) + u" ("_s + verdict(mine <= *which.target);
    }
    line += besideFigures(which, samples);
    if (which.extra.what != nullptr && !extras.empty()) {
        const double value =
            which.extra.worst ? *std::max_element(extras.begin(), extras.end()) : median(extras);
        line += u"; "_s + QLatin1StringView(which.extra.what) +
                (which.extra.worst ? u" (worst) "_s : u" "_s) + figure(value, which.extra.unit);
        if (const std::optional<double> target = which.extra.target) {
            const bool met = which.extra.atLeast ? value >= *target : value <= *target;
            line += u", target "_s + (which.extra.atLeast ? u">= "_s : QString()) +
                    QString::number(*target) + u' ' + QLatin1StringView(which.extra.unit) +
                    u" ("_s + verdict(met);
        }
    }
    if (which.roundsFactor > 1) {
        line += u" [%1 rounds]"_s.arg(samples.size());
    }
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
    return true;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: velmora_bench [--list] [--rounds N] [--dir FOLDER] [--verbose] "
                 "[CASE...]\n"
                 "  CASE runs the cases whose names contain it; none runs them all.\n"
                 "  --dir: where the fixtures on the disk go (default: the program's folder).\n");
    return 2;
}

}  // namespace

int main(int argc, char* argv[])
{
    // Parsed before the application exists, so that --list needs no display or platform.
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (arguments.size() == 4 && arguments[0] == kStormer) {
        return storm(QFile::encodeName(arguments[1]), arguments[2].toInt(), arguments[3].toInt());
    }
    if (arguments.size() == 3 && arguments[0] == kChurner) {
        return churn(QFile::encodeName(arguments[1]), arguments[2].toInt(), kChurnPerSecond);
    }
    if (arguments.size() == 3 && arguments[0] == kMemoryProbe) {
        const QApplication application(argc, argv);
        try {
            return memoryProbe(arguments[1], arguments[2].toInt());
        } catch (const BenchError& error) {
            std::fprintf(stderr, "memory probe: %s\n", error.what());
            return 1;
        }
    }

    Context context;
    QString base;
    while (!arguments.isEmpty()) {
        const QString argument = arguments.takeFirst();
        if (argument == u"--list") {
            context.options.list = true;
        } else if (argument == u"--verbose") {
            context.options.verbose = true;
        } else if (argument == u"--rounds" && !arguments.isEmpty()) {
            bool ok = false;
            context.options.rounds = arguments.takeFirst().toInt(&ok);
            if (!ok || context.options.rounds < 1) {
                return usage();
            }
        } else if (argument == u"--dir" && !arguments.isEmpty()) {
            base = arguments.takeFirst();
        } else if (argument.startsWith(u'-')) {
            return usage();
        } else {
            context.options.filters << argument;
        }
    }

    std::vector<const Case*> chosen;
    for (const Case& each : cases()) {
        const QString name = QString::fromLatin1(each.name);
        if (context.options.filters.isEmpty() ||
            std::any_of(context.options.filters.begin(), context.options.filters.end(),
                        [&](const QString& filter) { return name.contains(filter); })) {
            chosen.push_back(&each);
        }
    }
    if (chosen.empty()) {
        std::fprintf(stderr, "no case matches %s\n",
                     qPrintable(context.options.filters.join(u' ')));
        return 2;
    }
    if (context.options.list) {
        for (const Case* each : chosen) {
            std::printf("%-21s %s\n", each->name, each->what);
        }
        return 0;
    }

    const QApplication application(argc, argv);
    context.options.base =
        base.isEmpty() ? QCoreApplication::applicationDirPath() : QDir(base).absolutePath();
    std::printf("velmora_bench: %d rounds a case, fixtures in %s\n", context.options.rounds,
                qPrintable(context.options.base));
    std::fflush(stdout);
    bool allRan = true;
    for (const Case* each : chosen) {
        allRan = runCase(context, *each) && allRan;
    }
    return allRan ? 0 : 1;
}
