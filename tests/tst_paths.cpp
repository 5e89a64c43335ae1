// Drives and paths: the mapping of Windows-form paths onto the host, drive designations, and
// which names a folder listing shows.
#include "runtime/files/drives/drive_table.h"
#include "runtime/files/errors/runtime_error.h"
#include "runtime/files/folders/folder_reader.h"
#include "runtime/files/folders/natural_order.h"
#include "runtime/files/folders/open_folder.h"
#include "runtime/files/paths/display_form.h"
#include "runtime/files/paths/name_bytes.h"
#include "runtime/files/paths/windows_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

using namespace runtime;

// Makes Refusal a metatype so that it can be the type of a table column and be fetched back in the
// test. The macro belongs at global scope, so it stays outside any namespace and names the type in
// full.
Q_DECLARE_METATYPE(runtime::Refusal)

class PathsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs each private slot as a test and pairs it by name with the slot that ends in
    // _data: the test runs once for each row that slot adds. Renaming one of a pair without the
    // other breaks the link.
    void mapsWindowsPathsOntoTheDrive_data();
    void mapsWindowsPathsOntoTheDrive();
    void refusesNamesThatLeadElsewhere_data();
    void refusesNamesThatLeadElsewhere();
    void refusesFileNamesThatLeadElsewhere_data();
    void refusesFileNamesThatLeadElsewhere();
    void readsDesignations_data();
    void readsDesignations();
    void findsParentFolders_data();
    void findsParentFolders();
    void keepsEachNamesBytesAndShowsItOnOneLine_data();
    void keepsEachNamesBytesAndShowsItOnOneLine();
    void listsEveryVisibleNameByItsBytes();
    void listedNamesStayInOrderThroughChanges();
    void unpluggedDriveIsNotReady();
    void readsVolumeLabels_data();
    void readsVolumeLabels();
};

// Each row gives a Windows-form path and the host bytes expected for it, with C: at /drive/c and
// R: at the host's root. A separator at the end adds nothing, so "C:\" and "C:" both give
// /drive/c.
void PathsTest::mapsWindowsPathsOntoTheDrive_data()
{
    QTest::addColumn<QString>("windows");
    QTest::addColumn<QByteArray>("native");
    QTest::newRow("root") << u"C:\\"_qs << QByteArray("/drive/c");
    QTest::newRow("bare drive") << u"C:"_qs << QByteArray("/drive/c");
    QTest::newRow("lower-case letter") << u"c:\\Docs"_qs << QByteArray("/drive/c/Docs");
    QTest::newRow("folder") << u"C:\\Docs\\Old"_qs << QByteArray("/drive/c/Docs/Old");
    QTest::newRow("folder with separator") << u"C:\\Docs\\"_qs << QByteArray("/drive/c/Docs");
    QTest::newRow("file") << u"C:\\Docs\\a.txt"_qs << QByteArray("/drive/c/Docs/a.txt");
    QTest::newRow("Cyrillic") << u"C:\\Папка"_qs << QByteArray("/drive/c/Папка");
    QTest::newRow("wildcards stay") << u"C:\\*?[.txt"_qs << QByteArray("/drive/c/*?[.txt");
    // Only the whole names "." and ".." are refused; a longer name that merely begins with dots is
    // an ordinary one.
    QTest::newRow("dots inside a name") << u"C:\\..a"_qs << QByteArray("/drive/c/..a");
    // The drive's own folder is "/" here, so joining must not double the separator: the result is
    // /etc, not //etc.
    QTest::newRow("the host root as C:") << u"R:\\etc"_qs << QByteArray("/etc");
}

void PathsTest::mapsWindowsPathsOntoTheDrive()
{
    QFETCH(QString, windows);
    QFETCH(QByteArray, native);
    DriveTable drives;
    // The test makes no such folder on the disk: the mapping is expected to come from the table
    // and the text alone.
    drives.addDrive(u'C', "/drive/c", u"c"_qs);
    drives.addDrive(u'R', "/", u"/"_qs);
    const HostPath host = drives.toHost(windows);
    QCOMPARE(host.native, native);
    // The text for people stays as it was given, with its lower-case letter or its last separator,
    // even where the host path differs.
    QCOMPARE(host.shown, windows);
}

// Two kinds of refusal are told apart: a bad name on a known drive gives 75, and a path whose
// drive is not in the table, or that names none, gives 76.
void PathsTest::refusesNamesThatLeadElsewhere_data()
{
    QTest::addColumn<QString>("windows");
    QTest::addColumn<int>("number");
    QTest::addColumn<Refusal>("refusal");
    QTest::newRow("..") << u"C:\\.."_qs << 75 << Refusal::NotASingleName;
    QTest::newRow(".. deeper") << u"C:\\Docs\\..\\..\\etc"_qs << 75 << Refusal::NotASingleName;
    QTest::newRow(".") << u"C:\\.\\a"_qs << 75 << Refusal::NotASingleName;
    // Between the backslashes this is one piece, but the host splits at "/" too: joined as it
    // stands, /drive/c/a/../../etc would lead to /drive/etc, outside the drive.
    QTest::newRow("slash in a name") << u"C:\\a/../../etc"_qs << 75 << Refusal::NotASingleName;
    // Two separators in a row leave an empty name between them, which is refused, while a single
    // one at the end of a path is accepted.
    QTest::newRow("empty name") << u"C:\\\\etc"_qs << 75 << Refusal::NotASingleName;
    // A host call reads a path up to the first NUL, so this one would reach "a" and not the name
    // that was asked for.
    QTest::newRow("NUL") << u"C:\\a"_qs + QChar(0) + u"b"_qs << 75 << Refusal::NotASingleName;
    QTest::newRow("unknown drive") << u"Q:\\"_qs << 76 << Refusal::NoSuchDrive;
    QTest::newRow("no drive") << u"Docs\\a"_qs << 76 << Refusal::NoSuchDrive;
    QTest::newRow("empty") << QString() << 76 << Refusal::NoSuchDrive;
}

void PathsTest::refusesNamesThatLeadElsewhere()
{
    QFETCH(QString, windows);
    QFETCH(int, number);
    QFETCH(Refusal, refusal);
    DriveTable drives;
    drives.addDrive(u'C', "/drive/c", u"c"_qs);
    try {
        const HostPath host = drives.toHost(windows);
        // Reached only when toHost threw nothing; the message then shows the host path that it let
        // through.
        QFAIL(host.native.constData());
    } catch (const RuntimeError& error) {
        QCOMPARE(error.number(), number);
        QCOMPARE(error.refusal(), refusal);
    }
}

// The Sort and Delete name each file in a folder they opened: a name must stay in that folder.
void PathsTest::refusesFileNamesThatLeadElsewhere_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("..") << u".."_qs;
    QTest::newRow(".") << u"."_qs;
    QTest::newRow("slash") << u"../etc"_qs;
    // A backslash that belongs to a host name is held in the text as the lone surrogate U+DC5C, so
    // a plain one counts as a separator and is refused.
    QTest::newRow("backslash") << u"Docs\\a"_qs;
    QTest::newRow("empty") << QString();
    QTest::newRow("NUL") << u"a"_qs + QChar(0) + u"b"_qs;
}

void PathsTest::refusesFileNamesThatLeadElsewhere()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    // The folder is really opened, so a temporary directory stands behind the Windows-form path.
    // Being declared after dir, it is also destroyed before the directory is removed.
    const OpenFolder folder(HostPath{QFile::encodeName(dir.path()), u"C:\\Docs"_qs});
    // An ordinary name goes through first with the same folder, so the refusal below can only be
    // due to the row's name. No such file is made: an entry does not need its file to exist.
    const FileEntry plain = FileEntry::in(folder, u"C:\\Docs"_qs, u"отчёт.txt"_qs);
    QCOMPARE(plain.name, u"отчёт.txt"_qs.toUtf8());
    QCOMPARE(plain.shown, u"C:\\Docs\\отчёт.txt"_qs);
    try {
        const FileEntry entry = FileEntry::in(folder, u"C:\\Docs"_qs, name);
        QFAIL(entry.name.constData());
    } catch (const RuntimeError& error) {
        QCOMPARE(error.number(), 75);
        QCOMPARE(error.refusal(), Refusal::NotASingleName);
    }
}

// The letter is expected in upper case whatever the text has. A designation is the bare "d:" or
// the form with a volume in brackets; a path with a backslash after the colon has a letter but is
// no designation.
void PathsTest::readsDesignations_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QChar>("letter");
    QTest::addColumn<bool>("designation");
    QTest::newRow("bare") << u"d:"_qs << QChar(u'D') << true;
    QTest::newRow("with volume") << u"d: [USBSTICK]"_qs << QChar(u'D') << true;
    QTest::newRow("root path") << u"D:\\"_qs << QChar(u'D') << false;
    QTest::newRow("folder path") << u"h:\\Docs"_qs << QChar(u'H') << false;
    // A null QChar stands for no letter, matching the value_or in the test.
    QTest::newRow("not a drive") << u"1:"_qs << QChar() << false;
}

void PathsTest::readsDesignations()
{
    QFETCH(QString, text);
    QFETCH(QChar, letter);
    QFETCH(bool, designation);
    QCOMPARE(driveLetter(text).value_or(QChar()), letter);
    QCOMPARE(isDriveDesignation(text), designation);
    DriveTable drives;
    // Added in lower case, found by the upper-case letter and written in lower case again: the
    // lookup must not depend on case.
    drives.addDrive(u'd', "/media/stick", u"USBSTICK"_qs);
    QCOMPARE(DriveTable::designation(*drives.find(u'D')), u"d: [USBSTICK]"_qs);
}

void PathsTest::findsParentFolders_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("parent");
    QTest::newRow("root has none") << u"C:\\"_qs << QString();
    // The parent keeps its backslash only when it is the root: "C:\" here, but "C:\Docs" in the
    // next row.
    QTest::newRow("below the root") << u"C:\\Docs"_qs << u"C:\\"_qs;
    QTest::newRow("deeper") << u"C:\\Docs\\Old"_qs << u"C:\\Docs"_qs;
}

void PathsTest::findsParentFolders()
{
    QFETCH(QString, folder);
    QFETCH(QString, parent);
    QCOMPARE(parentFolder(folder).value_or(QString()), parent);
}

// A name's text turns back into its exact bytes, through a Windows-form path too, and is shown
// on one line with nothing in it obeyed.
void PathsTest::keepsEachNamesBytesAndShowsItOnOneLine_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QByteArray("photo.jpg") << u"photo.jpg"_qs;
    QTest::newRow("beyond the first plane") << QByteArray("\xF0\x9F\x98\x80.jpg") << u"😀.jpg"_qs;
    // The literal is split because a hex escape takes in every hex digit that follows: "\xBFa"
    // would be read as one escape.
    QTest::newRow("byte order mark kept") << QByteArray(
                                                 "\xEF\xBB\xBF"
                                                 "a")
                                          << u"\uFEFFa"_qs;
    // These bytes are not UTF-8, and each of the six is shown as one replacement character of its
    // own.
    QTest::newRow("cp1251") << QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2.txt")
                            << QString(6, QChar(0xFFFD)) + u".txt"_qs;
    QTest::newRow("cut short") << QByteArray("a\xD0") << u"a\uFFFD"_qs;
    // A lax decoder would read these two bytes as "/", and a separator would appear inside a name.
    // They must stay two bad bytes.
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << u"\uFFFD\uFFFD"_qs;
    // The three bytes would decode to U+D800. They are kept as bad bytes, so they cannot be
    // confused with the lone surrogates that the text itself uses for raw bytes.
    QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80") << QString(3, QChar(0xFFFD));
    QTest::newRow("backslash") << QByteArray("back\\slash") << u"back\u29F5slash"_qs;
    // Control characters are shown by their pictures at U+2400 plus the code: 0x0A becomes U+240A
    // and 0x0D becomes U+240D. Delete, 0x7F, has its picture at U+2421.
    QTest::newRow("newlines") << QByteArray("a\n\nb\r") << u"a\u240A\u240Ab\u240D"_qs;
    QTest::newRow("tab and delete") << QByteArray("a\tb\x7F") << u"a\u2409b\u2421"_qs;
    // Obeyed, the override would turn round what follows it, and this .exe would be seen as
    // "photoexe.jpg".
    QTest::newRow("right-to-left override") << QByteArray(
                                                   "photo\xE2\x80\xAE"
                                                   "gpj.exe")
                                            << u"photo<U+202E>gpj.exe"_qs;
    QTest::newRow("right-to-left isolate") << QByteArray(
                                                  "a\xE2\x81\xA7"
                                                  "b\xE2\x81\xA9")
                                           << u"a<U+2067>b<U+2069>"_qs;
    QTest::newRow("next line (C1)") << QByteArray(
                                           "a\xC2\x85"
                                           "b")
                                    << u"a<U+0085>b"_qs;
}

void PathsTest::keepsEachNamesBytesAndShowsItOnOneLine()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    const QString name = nameFromBytes(bytes);
    // Only the name's text leads back to the file. The display form does not, as different bad
    // bytes are all shown as U+FFFD.
    QCOMPARE(bytesOfName(name), bytes);
    QCOMPARE(displayForm(name), shown);
    QVERIFY(isSingleName(name));
    DriveTable drives;
    drives.addDrive(u'C', "/drive/c", u"c"_qs);
    // The name serves as folder and as file, so a backslash held in it must come out as a byte and
    // not split the path.
    QCOMPARE(drives.toHost(u"C:\\"_qs + name + u"\\"_qs + name).native,
             "/drive/c/" + bytes + '/' + bytes);
}

void PathsTest::listsEveryVisibleNameByItsBytes()
{
    QTemporaryDir temporary;
    const QByteArray root = QFile::encodeName(temporary.path());
    const auto touch = [&](const QByteArray& name) {
        // Made with open() on the raw bytes, since one of the names is not UTF-8. The checks
        // return only from the lambda: a failure is recorded, but the test goes on.
        const int fd = open((root + '/' + name).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(close(fd), 0);
    };
    const QList<QByteArray> names = {QByteArray("plain.txt"),
                                     QByteArray("Отчёт.doc"),
                                     QByteArray("-rf"),
                                     QByteArray("a*?[b"),
                                     QByteArray(255, 'x'),
                                     QByteArray("back\\slash"),
                                     QByteArray("bad\xff\xfe.txt"),
                                     QByteArray("\xEF\xBB\xBFplain.txt"),
                                     QByteArray(".hidden")};
    for (const QByteArray& name : names) {
        touch(name);
    }
    // QTemporaryDir cannot spell the name that is not UTF-8 to remove it.
    const auto removeBadName =
        qScopeGuard([&] { unlink((root + "/bad\xff\xfe.txt").constData()); });
    QVERIFY(QDir(temporary.path()).mkdir(u"Sub"_qs));
    QCOMPARE(symlink("plain.txt", (root + "/link-to-file").constData()), 0);
    QCOMPARE(symlink("Sub", (root + "/link-to-folder").constData()), 0);
    // A link is listed by what it leads to. This one leads nowhere and the next leads to itself,
    // so neither is expected in either list.
    QCOMPARE(symlink("nowhere", (root + "/dangling").constData()), 0);
    QCOMPARE(symlink("loop", (root + "/loop").constData()), 0);

    const FolderEntries entries = readFolderEntries(root);
    QCOMPARE(entries.state, FolderState::Listed);
    // A byte order mark at the start is part of the name, not dropped onto another file's.
    // A "\" and bytes that are not UTF-8 are kept in the text as lone surrogates.
    const QString backslash = u"back"_qs + QChar(0xDC5C) + u"slash"_qs;
    // A kept byte becomes U+DC00 plus its value: 0xFF gives U+DCFF and 0xFE gives U+DCFE.
    const QString bad = u"bad"_qs + QChar(0xDCFF) + QChar(0xDCFE) + u".txt"_qs;
    const std::vector<QString> expectedFiles = {u"-rf"_qs,
                                                u"a*?[b"_qs,
                                                backslash,
                                                bad,
                                                u"link-to-file"_qs,
                                                u"plain.txt"_qs,
                                                QString(255, u'x'),
                                                u"Отчёт.doc"_qs,
                                                u"\uFEFFplain.txt"_qs};
    QCOMPARE(entries.files.toStrings(), expectedFiles);
    // By character codes "S" (0x53) would come before "l" (0x6C); the expected order is the
    // natural one, where case does not put Sub first.
    const std::vector<QString> expectedFolders = {u"link-to-folder"_qs, u"Sub"_qs};
    QCOMPARE(entries.folders.toStrings(), expectedFolders);
    QCOMPARE(readFolderEntries(root + "/missing").state, FolderState::Missing);
}

// A large listing is sorted in pieces and merged, names come and go one by one or in bursts,
// and the characters of the gone ones are packed away now and then: through all of it the list
// must read as the same names sorted plainly.
void PathsTest::listedNamesStayInOrderThroughChanges()
{
    // The fixed seed repeats the same names and changes on each run, so a failing round can be run
    // again.
    QRandomGenerator random(15);
    const QStringList stems = {u"IMG_"_qs, u"img"_qs, u"Отчёт за "_qs, u"notes-"_qs, u"Track "_qs};
    const auto someName = [&] {
        return stems[random.bounded(stems.size())] + QString::number(random.bounded(1'000'000)) +
               u".TXT"_qs;
    };
    // Numbers of their own keep the names distinct, as a folder's are; they are added unsorted.
    std::vector<QString> expected;
    for (int i = 0; i < 100'000; ++i) {  // enough for several pieces and their merges
        expected.push_back(stems[random.bounded(stems.size())] + QString::number(i) + u".jpg"_qs);
    }
    std::shuffle(expected.begin(), expected.end(), random);
    NameList names;
    for (const QString& name : expected) {
        names.append(name);
    }
    const auto naturally = [](const QString& a, const QString& b) {
        return naturalLess(a, b);
    };
    std::sort(expected.begin(), expected.end(), naturally);
    names.sortNaturally();
    QVERIFY(names.toStrings() == expected);

    for (int round = 0; round < 40; ++round) {
        if (round % 2 == 0) {  // a few, one by one
            for (int i = 0; i < 5; ++i) {
                // Both lists hold the same names in the same order here, so one index removes the
                // same name from each.
                const std::size_t gone = random.bounded(static_cast<quint32>(expected.size()));
                names.erase(gone);
                expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(gone));
                const QString name = someName() + u"+"_qs;
                // Random names can repeat. One that is already listed is skipped on both sides,
                // which keeps the names distinct.
                if (!names.indexOf(name)) {
                    names.insert(names.lowerBound(name), name);
                    expected.insert(
                        std::lower_bound(expected.begin(), expected.end(), name, naturally), name);
                }
            }
        } else {  // a burst: a tenth of the names go, a few hundred come
            std::vector<bool> removed(expected.size(), false);
            // Steps of 1 to 20 take about one name in ten. Against at most 300 added each time,
            // twenty bursts bring 100,000 names down to some 16,000, so the list never runs empty.
            for (std::size_t i = 0; i < removed.size(); i += 1 + random.bounded(20)) {
                removed[i] = true;
            }
            std::vector<QString> added;
            for (int i = 0; i < 300; ++i) {
                const QString name = someName() + u"-"_qs + QString::number(round);
                if (!names.indexOf(name) &&
                    std::find(added.begin(), added.end(), name) == added.end()) {
                    added.push_back(name);
                }
            }
            std::sort(added.begin(), added.end(), naturally);
            // The flags go by the indexes before the merge, the returned places by those after it.
            // From a, c, e with c removed and b, d added comes a, b, d, e, with places 1 and 2.
            // The added names are handed over sorted.
            const std::vector<std::size_t> places = names.merge(removed, added);
            std::vector<QString> kept;
            for (std::size_t i = 0; i < expected.size(); ++i) {
                if (!removed[i]) {
                    kept.push_back(expected[i]);
                }
            }
            expected = std::move(kept);
            for (const QString& name : added) {
                expected.insert(std::lower_bound(expected.begin(), expected.end(), name, naturally),
                                name);
            }
            for (std::size_t i = 0; i < added.size(); ++i) {
                QCOMPARE(names.at(places[i]).toString(), added[i]);
            }
        }
        // Compared after every round, so a failure names the first round that broke the order.
        QVERIFY2(names.toStrings() == expected, qPrintable(u"round %1"_qs.arg(round)));
    }
}

void PathsTest::unpluggedDriveIsNotReady()
{
    QTemporaryDir temporary;
    DriveTable drives;
    drives.addDrive(u'D', QFile::encodeName(temporary.path()), u"STICK"_qs);
    drives.addDrive(u'E', "/no/such/folder", u"GONE"_qs);
    QVERIFY(drives.isReady(u'd'));
    QVERIFY(!drives.isReady(u'E'));
    QVERIFY(!drives.isReady(u'Q'));
    // The folder still exists, so it is the detached mark alone that makes the drive not ready.
    drives.setAttached(u'D', false);
    QVERIFY(!drives.isReady(u'D'));
}

void PathsTest::readsVolumeLabels_data()
{
    QTest::addColumn<QByteArray>("link");
    QTest::addColumn<QString>("label");  // none for a link to a device that is gone
    QTest::newRow("plain") << QByteArray("USBSTICK") << u"USBSTICK"_qs;
    QTest::newRow("space") << QByteArray("MY\\x20STICK") << u"MY STICK"_qs;
    QTest::newRow("Cyrillic as it is") << u"Флешка"_qs.toUtf8() << u"Флешка"_qs;
    QTest::newRow("Cyrillic escaped") << QByteArray("\\xd0\\x9c\\xd0\\xbe\\xd0\\xb9") << u"Мой"_qs;
    // An escape takes exactly two hex digits: "\x5cb" is a backslash and then "b", though "b" is a
    // hex digit too. The "%" that comes out is not read as the start of another escape.
    QTest::newRow("backslash and percent") << QByteArray("a\\x5cb\\x25c\\x2f") << u"a\\b%c/"_qs;
    QTest::newRow("device gone") << QByteArray("GONE") << QString();
}

void PathsTest::readsVolumeLabels()
{
    QFETCH(QByteArray, link);
    QFETCH(QString, label);
    // A folder of links named after the labels, onto files standing for the device nodes.
    QTemporaryDir temporary;
    const QByteArray root = QFile::encodeName(temporary.path());
    QVERIFY(QDir(temporary.path()).mkpath(u"by-label"_qs));
    // The path is made canonical because the labels are keyed by the device a link resolves to,
    // and the temporary folder may itself lie behind a link.
    const QByteArray device =
        QFile::encodeName(QFileInfo(temporary.path()).canonicalFilePath()) + "/sdb1";
    // A null label marks the row whose device is gone: no file is made, the link dangles, and the
    // result must be empty.
    if (!label.isNull()) {
        QFile node(QFile::decodeName(device));
        QVERIFY(node.open(QIODevice::WriteOnly));
    }
    // The target is relative to the link's own folder, so from by-label it leads to sdb1 beside
    // it.
    QCOMPARE(symlink("../sdb1", (root + "/by-label/" + link).constData()), 0);

    const QHash<QByteArray, QString> labels = volumeLabels(root + "/by-label");
    QHash<QByteArray, QString> expected;
    if (!label.isNull()) {
        expected.insert(device, label);
    }
    QCOMPARE(labels, expected);
}

// No application object is made, so nothing tested here may rely on one or on an event loop.
QTEST_APPLESS_MAIN(PathsTest)
#include "tst_paths.moc"
