// `make bench`: Velmora's own window and handlers against cp, mv and ls on identical fixtures
// made fresh each round, the two sides taking turns to go first; one line a case, medians.
#include "bench_support.h"

#include "runtime/files/natural_order.h"
#include "runtime/files/sort_run.h"
#include "runtime/forms/file_list_box.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <numeric>
#include <optional>
#include <random>

using namespace Qt::StringLiterals;
using namespace bench;

namespace {

constexpr int kListingFiles = 100'000;
constexpr int kTicksPerRound = 1000;
constexpr qint64 kMiB = 1 << 20;
const QString kMemoryProbe = u"--memory-probe"_s;

struct Options {
    int rounds = 5;
    QString base;  // where the fixtures on the disk go
    QStringList filters;
    bool list = false;
    bool verbose = false;
};

// One round's figures: Velmora's, and the reference command's where the case has one.
struct Sample {
    double velmora = 0;
    std::optional<double> reference;
};

// Runs the two sides in turn; the first to go may meet a colder machine, so it alternates.
template <typename Velmora, typename Reference>
Sample taking(int round, Velmora velmora, Reference reference)
{
    Sample sample;
    if (round % 2 == 0) {
        sample.velmora = velmora();
        sample.reference = reference();
    } else {
        sample.reference = reference();
        sample.velmora = velmora();
    }
    return sample;
}

QTemporaryDir makeTemporary(const QString& parent)
{
    QTemporaryDir folder(parent + u"/velmora-bench-XXXXXX"_s);
    if (!folder.isValid()) {
        throw BenchError(u"cannot make a temporary folder in "_s + parent);
    }
    return folder;
}

// C:\big, 100 000 empty files of four kinds whose numbers make natural order matter, half of
// them "*.TXT" in either case, written in shuffled order; C:\empty, for the list to start from.
// Every listing case reads the same folder, so it is made once a run.
class ListingFixture {
public:
    explicit ListingFixture(const QString& base) : dir_(makeTemporary(base))
    {
        makeFolder(dir_.filePath(u"empty"_s));
        makeFolder(bigFolder());
        std::vector<int> order(kListingFiles);
        std::iota(order.begin(), order.end(), 1);
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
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
            QFile file(bigFolder() + u'/' + name);
            if (!file.open(QIODevice::WriteOnly)) {
                throw BenchError(u"cannot write "_s + file.fileName());
            }
        }
        flushToDisk();
    }

    QString root() const { return dir_.path(); }
    QString bigFolder() const { return dir_.filePath(u"big"_s); }
    int textFiles() const { return textFiles_; }

private:
    QTemporaryDir dir_;
    int textFiles_ = 0;
};

struct Context {
    Options options;
    std::unique_ptr<ListingFixture> listing;

    ListingFixture& listingFixture()
    {
        if (!listing) {
            std::fprintf(stderr, "making a folder of %d files...\n", kListingFiles);
            listing = std::make_unique<ListingFixture>(options.base);
        }
        return *listing;
    }
};

// --- sorting -------------------------------------------------------------------------------

// What the sort through the window is measured against.
enum class Reference {
    Command,  // cp or mv
    BareRun,  // the same plan's run, called directly: no thread, no progress, no window
};

struct SortSetup {
    int files;
    qint64 size;
    bool move;
    bool acrossFileSystems;  // the sources in /dev/shm, the targets on the disk
    Reference reference = Reference::Command;
};

// The plan Form1 would make for these names, run on this thread, as the click ran it before the
// sort had a thread and a progress window.
double runBare(const runtime::DriveTable& drives, const QString& source, const QStringList& names,
               bool move)
{
    std::vector<runtime::ListedFile> files;
    for (const QString& name : names) {
        files.push_back({name, true});
    }
    runtime::SortRun run(
        drives, runtime::planSort(source, u"C:\\to-reference"_s, files,
                                  move ? runtime::SortMode::Move : runtime::SortMode::Copy));
    const Stopwatch watch;
    if (!run.run()) {
        throw BenchError(u"the bare run failed"_s);
    }
    return watch.ms();
}

Sample sortRound(Context& context, const SortSetup& setup, int round)
{
    const QTemporaryDir disk = makeTemporary(context.options.base);
    std::optional<QTemporaryDir> memory;
    if (setup.acrossFileSystems) {
        memory.emplace(makeTemporary(u"/dev/shm"_s));
        if (fileSystemOf(memory->path()) == fileSystemOf(disk.path())) {
            throw BenchError(u"/dev/shm and "_s + disk.path() + u" share a file system"_s);
        }
    }
    const QString sourceRoot = memory ? memory->path() : disk.path();
    const QString sourceDrive = memory ? u"D:\\"_s : u"C:\\"_s;
    // A copy leaves its sources alone, so both sides copy the same files; a move needs two sets.
    const QString velmoraSource = setup.move ? u"from-velmora"_s : u"from"_s;
    const QString referenceSource = setup.move ? u"from-reference"_s : u"from"_s;
    const QStringList names = writeFiles(sourceRoot + u'/' + velmoraSource, setup.files, setup.size,
                                         u"file"_s, u".bin"_s);
    if (setup.move) {
        writeFiles(sourceRoot + u'/' + referenceSource, setup.files, setup.size, u"file"_s,
                   u".bin"_s);
    }
    makeFolder(disk.filePath(u"to-velmora"_s));
    makeFolder(disk.filePath(u"to-reference"_s));

    FormSession session(disk.path(), memory ? memory->path() : QString());
    session.openSource(sourceDrive + velmoraSource);
    session.openTarget(u"C:\\to-velmora"_s);
    session.form().ChkMsgKill->setChecked(setup.move);
    session.selectAll(setup.files);

    // Each side's copies are checked and then deleted before the other side starts: the page
    // cache they fill would otherwise slow down whichever side came second.
    const auto checkAndClear = [&](const QString& source, const QString& target) {
        expectFiles(disk.filePath(target), names, setup.size);
        if (setup.move) {
            expectFiles(sourceRoot + u'/' + source, {}, 0);
        }
        emptyFolder(disk.filePath(target));
    };
    return taking(
        round,
        [&] {
            flushToDisk();
            const Stopwatch watch;
            session.form().cmd1->click();
            session.settle();
            const double ms = watch.ms();
            session.expectNoMessages();
            checkAndClear(velmoraSource, u"to-velmora"_s);
            return ms;
        },
        [&] {
            flushToDisk();
            const double ms =
                setup.reference == Reference::Command
                    ? runOnNames(setup.move ? u"mv"_s : u"cp"_s, names,
                                 sourceRoot + u'/' + referenceSource,
                                 disk.filePath(u"to-reference"_s))
                    : runBare(session.drives(), sourceDrive + referenceSource, names, setup.move);
            checkAndClear(referenceSource, u"to-reference"_s);
            return ms;
        });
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
    const int before = session->paints();
    session->openSource(u"C:\\big"_s);
    session->untilPainted(before);
    expectListed(session->form(), kListingFiles);
    return session;
}

Sample openRound(Context& context, int round)
{
    ListingFixture& fixture = context.listingFixture();
    FormSession session(fixture.root());
    session.openSource(u"C:\\empty"_s);
    session.settle();
    const Sample sample = taking(
        round,
        [&] {
            const int before = session.paints();
            const Stopwatch watch;
            session.openSource(u"C:\\big"_s);
            session.untilPainted(before);
            return watch.ms();
        },
        [&] {
            return runCommand(u"ls"_s, {u"-1"_s, fixture.bigFolder()}, fixture.root());
        });
    session.expectNoMessages();
    expectListed(session.form(), kListingFiles);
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
    return {median(std::move(ticks)), std::nullopt};
}

Sample patternRound(Context& context, int)
{
    ListingFixture& fixture = context.listingFixture();
    const std::unique_ptr<FormSession> session = sessionOnBigFolder(fixture);
    // Typed into the pattern box; the next tick applies it.
    session->form().cmb1->setEditText(u"*.TXT"_s);
    const int before = session->paints();
    const Stopwatch watch;
    session->tick();
    session->untilPainted(before);
    const double ms = watch.ms();
    session->expectNoMessages();
    expectListed(session->form(), fixture.textFiles());
    for (int i = 0; i < fixture.textFiles(); ++i) {
        if (!session->form().File1->name(i).endsWith(u".txt"_s, Qt::CaseInsensitive)) {
            throw BenchError(u"*.TXT lets through "_s + session->form().File1->name(i));
        }
    }
    return {ms, std::nullopt};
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
    return {ms, std::nullopt};
}

// In a process of its own each round: memory freed by an earlier round would otherwise be
// reused and hide part of the peak.
Sample memoryRound(Context& context, int)
{
    QProcess probe;
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(QCoreApplication::applicationFilePath(),
                {kMemoryProbe, context.listingFixture().root()});
    if (!probe.waitForFinished(-1) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0) {
        throw BenchError(u"the memory probe failed"_s);
    }
    bool ok = false;
    const qint64 bytes = probe.readAllStandardOutput().trimmed().toLongLong(&ok);
    if (!ok) {
        throw BenchError(u"the memory probe printed no figure"_s);
    }
    return {static_cast<double>(bytes) / 1e6, std::nullopt};
}

int memoryProbe(const QString& root)
{
    FormSession session(root);
    session.openSource(u"C:\\empty"_s);
    session.settle();
    resetPeakResident();
    const qint64 before = statusBytes("VmRSS");
    const int paints = session.paints();
    session.openSource(u"C:\\big"_s);
    session.untilPainted(paints);
    const qint64 peak = statusBytes("VmHWM");
    session.expectNoMessages();
    expectListed(session.form(), kListingFiles);
    std::printf("%lld\n", static_cast<long long>(peak - before));
    return 0;
}

// --- the cases -----------------------------------------------------------------------------

struct Case {
    const char* name;
    const char* what;
    const char* unit;
    double target;  // the bound on velmora / reference, or on velmora itself without one
    std::function<Sample(Context&, int)> round;
};

std::function<Sample(Context&, int)> sorting(SortSetup setup)
{
    return [setup](Context& context, int round) {
        return sortRound(context, setup, round);
    };
}

const std::vector<Case>& cases()
{
    static const std::vector<Case> all = {
        {"copy-large", "sort-copy of 8 files of 128 MiB on one file system, against cp", "ms", 1.05,
         sorting({8, 128 * kMiB, false, false})},
        {"copy-small", "sort-copy of 5000 files of 16 KiB on one file system, against cp", "ms",
         1.25, sorting({5000, 16 * 1024, false, false})},
        {"move-small", "sort-move of 5000 files of 16 KiB on one file system, against mv", "ms",
         1.25, sorting({5000, 16 * 1024, true, false})},
        {"move-across", "sort-move of 200 files of 1 MiB from /dev/shm to the disk, against mv",
         "ms", 3.0, sorting({200, kMiB, true, true})},
        {"progress-copy-large",
         "sort-copy of 8 files of 128 MiB through the window (thread, progress), against the bare "
         "run",
         "ms", 1.02, sorting({8, 128 * kMiB, false, false, Reference::BareRun})},
        {"progress-copy-small",
         "sort-copy of 5000 files of 16 KiB through the window, against the bare run", "ms", 1.02,
         sorting({5000, 16 * 1024, false, false, Reference::BareRun})},
        {"progress-move-small",
         "sort-move of 5000 files of 16 KiB on one file system through the window, against the "
         "bare run",
         "ms", 1.02, sorting({5000, 16 * 1024, true, false, Reference::BareRun})},
        {"progress-move-across",
         "sort-move of 200 files of 1 MiB from /dev/shm to the disk through the window, against "
         "the bare run",
         "ms", 1.02, sorting({200, kMiB, true, true, Reference::BareRun})},
        {"list-open", "open a folder of 100000 files until File1 shows them sorted, against ls -1",
         "ms", 1.5, openRound},
        {"list-tick", "one refresh tick on that folder, unchanged", "ms", 0.05, tickRound},
        {"list-pattern", "pattern *.TXT on it, until File1 shows only those", "ms", 30,
         patternRound},
        {"list-select-all", "Select-all on it, until File1 shows them selected", "ms", 30,
         selectAllRound},
        {"list-memory", "peak resident size with that folder listed, less without", "MB", 30,
         memoryRound},
    };
    return all;
}

QString figure(double value, const char* unit)
{
    const int decimals = value < 1 ? 4 : value < 100 ? 2 : 1;
    return QString::number(value, 'f', decimals) + u' ' + QLatin1StringView(unit);
}

bool runCase(Context& context, const Case& which)
{
    std::vector<double> velmora;
    std::vector<double> reference;
    try {
        for (int round = 0; round < context.options.rounds; ++round) {
            const Sample sample = which.round(context, round);
            velmora.push_back(sample.velmora);
            if (sample.reference) {
                reference.push_back(*sample.reference);
            }
            if (context.options.verbose) {
                std::fprintf(stderr, "  %s round %d: velmora %s%s\n", which.name, round + 1,
                             qPrintable(figure(sample.velmora, which.unit)),
                             sample.reference ? qPrintable(u", reference "_s +
                                                           figure(*sample.reference, which.unit))
                                              : "");
            }
        }
    } catch (const BenchError& error) {
        std::printf("%s: failed: %s\n", which.name, error.what());
        std::fflush(stdout);
        return false;
    }
    const double mine = median(velmora);
    QString line = QString::fromLatin1(which.name) + u": velmora "_s + figure(mine, which.unit);
    bool met = false;
    if (!reference.empty()) {
        const double theirs = median(reference);
        const double ratio = mine / theirs;
        met = ratio <= which.target;
        line += u", reference "_s + figure(theirs, which.unit) + u", ratio "_s +
                QString::number(ratio, 'f', 2) + u" (target <= "_s + QString::number(which.target) +
                u": "_s;
    } else {
        met = mine <= which.target;
        line += u", target "_s + QString::number(which.target) + u' ' +
                QLatin1StringView(which.unit) + u" ("_s;
    }
    line += met ? u"met)"_s : u"missed)"_s;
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
    if (arguments.size() == 2 && arguments[0] == kMemoryProbe) {
        const QApplication application(argc, argv);
        try {
            return memoryProbe(arguments[1]);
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
