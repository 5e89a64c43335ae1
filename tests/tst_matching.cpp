// Pattern matching and the order of names in the lists.
#include "runtime/files/folders/name_list.h"
#include "runtime/files/folders/natural_order.h"
#include "runtime/files/folders/pattern_matcher.h"
#include "runtime/files/folders/wildcard_pattern.h"

#include <QTest>

#include <algorithm>

using runtime::WildcardPattern;

namespace {

// The names in the order a folder's list puts them in, which sorts in its own way.
QStringList inFolderOrder(const QStringList& names)
{
    // The names go in one by one in the caller's order, and the list then sorts itself without a
    // call to naturalLess() here. That makes its result worth comparing with naturalLess(), as
    // both tests of the order do.
    runtime::NameList list;
    for (const QString& name : names) {
        list.append(name);
    }
    list.sortNaturally();
    const std::vector<QString> sorted = list.toStrings();
    return QStringList(sorted.begin(), sorted.end());
}

}  // namespace

// Checks two separate things: which names a pattern lets through, and the order of names, there
// both by naturalLess() and by the sorting of NameList. The two have to agree, so a change to the
// rules of one needs the same change in the other.
class MatchingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void patternMatchesAsOnWindows_data();
    void patternMatchesAsOnWindows();
    void namesSortAsPeopleExpect();
    void namesOrderAsARussianReaderExpects_data();
    void namesOrderAsARussianReaderExpects();
};

void MatchingTest::patternMatchesAsOnWindows_data()
{
    // Each row: a pattern, names, and those of them it lets through.
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("listed");
    const QString longRun = QString(99, u'?');

    // "?" is one character, or none where the name has a dot or ends; never the dot itself.
    QTest::newRow("??.txt") << u"??.txt"_qs << QStringList{u"a.txt"_qs, u"ab.txt"_qs, u"abc.txt"_qs}
                            << QStringList{u"a.txt"_qs, u"ab.txt"_qs};
    QTest::newRow("a?") << u"a?"_qs << QStringList{u"a"_qs, u"ab"_qs, u"abc"_qs, u"a.b"_qs}
                        << QStringList{u"a"_qs, u"ab"_qs};
    QTest::newRow("*.jp?") << u"*.jp?"_qs
                           << QStringList{u"a.jp"_qs, u"a.jpg"_qs, u"a.jpeg"_qs, u"ajpg"_qs}
                           << QStringList{u"a.jp"_qs, u"a.jpg"_qs};
    QTest::newRow("a?b") << u"a?b"_qs << QStringList{u"axb"_qs, u"a.b"_qs, u"ab"_qs}
                         << QStringList{u"axb"_qs};
    QTest::newRow("lone ?") << u"?"_qs << QStringList{u"a"_qs, u"ab"_qs, u"a.b"_qs}
                            << QStringList{u"a"_qs};
    QTest::newRow("? a whole astral character")
        << u"?.txt"_qs << QStringList{u"😀.txt"_qs, u"😀😀.txt"_qs} << QStringList{u"😀.txt"_qs};
    // A run longer than one word of the automaton's states, skipped at a dot.
    QTest::newRow("a + 99 ? + .z")
        << (u"a"_qs + longRun + u".z"_qs)
        << QStringList{u"ab.z"_qs, u"a"_qs + QString(99, u'b') + u".z"_qs,
                       u"a"_qs + QString(100, u'b') + u".z"_qs, u"a.y"_qs}
        << QStringList{u"ab.z"_qs, u"a"_qs + QString(99, u'b') + u".z"_qs};

    // "*." is a name without an extension.
    QTest::newRow("*.") << u"*."_qs
                        << QStringList{u"README"_qs, u"photo"_qs, u"a.txt"_qs, u"a.b.c"_qs}
                        << QStringList{u"README"_qs, u"photo"_qs};
    QTest::newRow("a*.") << u"a*."_qs << QStringList{u"abc"_qs, u"abc.d"_qs, u"bcd"_qs}
                         << QStringList{u"abc"_qs};

    // A dot before "?" or "*" is a dot, or nothing at the end of the name.
    QTest::newRow("x.*") << u"x.*"_qs << QStringList{u"x"_qs, u"x.abc"_qs, u"xy"_qs, u"x.a.b"_qs}
                         << QStringList{u"x"_qs, u"x.abc"_qs, u"x.a.b"_qs};
    QTest::newRow("*a*.*") << u"*a*.*"_qs
                           << QStringList{u"run.bat"_qs, u"x.ab"_qs, u"a"_qs, u"bcd"_qs, u"b.c"_qs}
                           << QStringList{u"run.bat"_qs, u"x.ab"_qs, u"a"_qs};
    QTest::newRow("*.*.*") << u"*.*.*"_qs << QStringList{u"README"_qs, u"a.b"_qs, u"a.b.c"_qs}
                           << QStringList{u"README"_qs, u"a.b"_qs, u"a.b.c"_qs};
    QTest::newRow("*.*") << u"*.*"_qs << QStringList{u"README"_qs, u"a.b.c"_qs, u"a."_qs}
                         << QStringList{u"README"_qs, u"a.b.c"_qs, u"a."_qs};
    QTest::newRow("???.*") << u"???.*"_qs
                           << QStringList{u"a"_qs, u"A1.JPG"_qs, u"abc"_qs, u"abcd.x"_qs}
                           << QStringList{u"a"_qs, u"A1.JPG"_qs, u"abc"_qs};
    QTest::newRow("a*.*") << u"a*.*"_qs << QStringList{u"abc"_qs, u"bcd"_qs, u"a.b"_qs}
                          << QStringList{u"abc"_qs, u"a.b"_qs};

    // A pattern's trailing dots and spaces are dropped; "*" crosses dots.
    QTest::newRow("*.jpg.") << u"*.jpg."_qs << QStringList{u"a.jpg"_qs, u"a.jpg."_qs, u"a.jpgx"_qs}
                            << QStringList{u"a.jpg"_qs};
    QTest::newRow("*.jpg . .") << u"*.jpg . ."_qs << QStringList{u"a.jpg"_qs, u"a.gif"_qs}
                               << QStringList{u"a.jpg"_qs};
    QTest::newRow("a.") << u"a."_qs << QStringList{u"a"_qs, u"a.b"_qs, u"ab"_qs}
                        << QStringList{u"a"_qs};
    QTest::newRow("*.gz") << u"*.gz"_qs << QStringList{u"a.tar.gz"_qs, u"a.gz.tar"_qs}
                          << QStringList{u"a.tar.gz"_qs};
    QTest::newRow("a*z") << u"a*z"_qs << QStringList{u"a.tar.gz"_qs, u"az"_qs, u"za"_qs}
                         << QStringList{u"a.tar.gz"_qs, u"az"_qs};
    QTest::newRow("*ab*ab") << u"*ab*ab"_qs << QStringList{u"xabyabab"_qs, u"abab.x"_qs}
                            << QStringList{u"xabyabab"_qs};
    QTest::newRow("*.tar.*") << u"*.tar.*"_qs
                             << QStringList{u"a.tar.gz"_qs, u"a.b.tar.xz"_qs, u"a.tar"_qs,
                                            u"tar.gz"_qs}
                             << QStringList{u"a.tar.gz"_qs, u"a.b.tar.xz"_qs, u"a.tar"_qs};

    // Case does not count, in any alphabet.
    QTest::newRow("*.JPG") << u"*.JPG"_qs
                           << QStringList{u"photo.jpg"_qs, u"photo.jpeg"_qs, u"jpg"_qs}
                           << QStringList{u"photo.jpg"_qs};
    QTest::newRow("*.ДОК") << u"*.ДОК"_qs << QStringList{u"отчёт.док"_qs, u"отчёт.доc"_qs}
                           << QStringList{u"отчёт.док"_qs};
    QTest::newRow("ё?ка") << u"ё?ка"_qs << QStringList{u"ЁЛКА"_qs, u"елка"_qs}
                          << QStringList{u"ЁЛКА"_qs};

    // Friendlier than Windows: the spaces around each alternative do not count, a pattern with
    // nothing in it lists everything, brackets are plain, and no short 8.3 names.
    QTest::newRow("; list") << u"*.jpg;*.gif"_qs
                            << QStringList{u"a.JPG"_qs, u"a.gif"_qs, u"a.png"_qs}
                            << QStringList{u"a.JPG"_qs, u"a.gif"_qs};
    QTest::newRow("spaces around")
        << u"  *.txt ; *.doc  "_qs << QStringList{u"a.doc"_qs, u"a.txt"_qs, u"a.xls"_qs}
        << QStringList{u"a.doc"_qs, u"a.txt"_qs};
    QTest::newRow("space inside") << u"my *.txt"_qs << QStringList{u"my notes.txt"_qs, u"my.txt"_qs}
                                  << QStringList{u"my notes.txt"_qs};
    QTest::newRow("empty") << QString() << QStringList{u"a"_qs, u"a.b"_qs}
                           << QStringList{u"a"_qs, u"a.b"_qs};
    QTest::newRow("lone ;") << u";"_qs << QStringList{u"a"_qs} << QStringList{u"a"_qs};
    QTest::newRow(";;;") << u";;;"_qs << QStringList{u"a"_qs} << QStringList{u"a"_qs};
    QTest::newRow("brackets") << u"[ab].txt"_qs << QStringList{u"a.txt"_qs, u"[ab].txt"_qs}
                              << QStringList{u"[ab].txt"_qs};
    QTest::newRow("no short names")
        << u"*.htm"_qs << QStringList{u"index.htm"_qs, u"page.HTM"_qs, u"index.html"_qs}
        << QStringList{u"index.htm"_qs, u"page.HTM"_qs};
    QTest::newRow("exact name") << u"report.doc"_qs << QStringList{u"REPORT.DOC"_qs, u"report"_qs}
                                << QStringList{u"REPORT.DOC"_qs};
    QTest::newRow("a name holding * and ?")
        << u"a*b"_qs << QStringList{u"a*b"_qs, u"a?b"_qs, u"*"_qs}
        << QStringList{u"a*b"_qs, u"a?b"_qs};

    // Input no one means still gets an answer.
    QTest::newRow("10 000 characters")
        << QString(10'000, u'a') << QStringList{u"a"_qs, QString(255, u'a')} << QStringList{};
    QTest::newRow("1 000 stars") << QString(1'000, u'*') << QStringList{u"a"_qs, u"a.b"_qs}
                                 << QStringList{u"a"_qs, u"a.b"_qs};
    QTest::newRow("500 of *?") << u"*?"_qs.repeated(500) + u"x"_qs
                               << QStringList{QString(255, u'a'), QString(254, u'a') + u"x"_qs}
                               << QStringList{};
    QTest::newRow("control characters")
        << u"a\t*\x01"_qs << QStringList{u"a\tb\x01"_qs, u"ab\x01"_qs, u"a\tb"_qs}
        << QStringList{u"a\tb\x01"_qs};
    // A name that is not UTF-8 is matched as it is shown, its stray bytes as replacement marks.
    QTest::newRow("name not UTF-8")
        << u"bad-?.bin"_qs << QStringList{QString::fromUtf8("bad-\xff.bin")}
        << QStringList{QString::fromUtf8("bad-\xff.bin")};
}

void MatchingTest::patternMatchesAsOnWindows()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, names);
    QFETCH(QStringList, listed);
    const WildcardPattern compiled(pattern);
    // One matcher for all the names, as the file list has, and one whose table of steps is too
    // small to keep any, so that it starts again at every step.
    runtime::PatternMatcher matcher(compiled);
    runtime::PatternMatcher forgetful(compiled, 1);
    QStringList matched;
    QStringList matchedForgetting;
    for (const QString& name : names) {
        if (matcher.matches(name)) {
            matched << name;
        }
        if (forgetful.matches(name)) {
            matchedForgetting << name;
        }
    }
    QCOMPARE(matched, listed);
    QCOMPARE(matchedForgetting, listed);
}

void MatchingTest::namesSortAsPeopleExpect()
{
    QStringList names = {u"img10.png"_qs, u"B.txt"_qs,  u"img2.png"_qs, u"a.txt"_qs,
                         u"img02.png"_qs, u"Яблоко"_qs, u"арбуз"_qs,    u"b.txt"_qs,
                         u"img1.png"_qs,  u"x100"_qs,   u"x99"_qs,      u"a0b"_qs,
                         u"a/"_qs,        u"a:"_qs,     u"A.TXT"_qs};
    const QStringList listed = inFolderOrder(names);
    // std::sort needs a strict order, in which no name comes before itself and no two names each
    // come before the other.
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return runtime::naturalLess(a, b); });
    QCOMPARE(listed, names);
    // Digits compare by value, so img02 and img2 tie at 2, come before img10, and are then put in
    // a fixed order. Elsewhere the character codes show: "/" is 0x2F, "0" is 0x30 and ":" is 0x3A,
    // which gives "a/", "a0b", "a:".
    const QStringList expected = {u"A.TXT"_qs,     u"a.txt"_qs,    u"a/"_qs,        u"a0b"_qs,
                                  u"a:"_qs,        u"B.txt"_qs,    u"b.txt"_qs,     u"img1.png"_qs,
                                  u"img02.png"_qs, u"img2.png"_qs, u"img10.png"_qs, u"x99"_qs,
                                  u"x100"_qs,      u"арбуз"_qs,    u"Яблоко"_qs};
    QCOMPARE(names, expected);
}

void MatchingTest::namesOrderAsARussianReaderExpects_data()
{
    // Each row's first name comes before its second.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("ё with е") << u"ёлка"_qs << u"яблоко"_qs;
    // By character code ё comes after я, which would put this name last. Read as е, the next
    // letters decide, and ж comes before л.
    QTest::newRow("ё within е") << u"ёж"_qs << u"ель"_qs;
    QTest::newRow("Ё with е") << u"Ёлка"_qs << u"ель"_qs;
    // Unlike ё, й counts as a letter of its own. Read as и it would put "йогурт" first, since о
    // comes before с.
    QTest::newRow("й after и") << u"искра"_qs << u"йогурт"_qs;
    QTest::newRow("й before к") << u"йогурт"_qs << u"кот"_qs;
    QTest::newRow("Cyrillic case") << u"арбуз"_qs << u"Банан"_qs;
    QTest::newRow("é with e") << u"éclair"_qs << u"zebra"_qs;
    QTest::newRow("É with e") << u"Éclair"_qs << u"eclairs"_qs;
    QTest::newRow("Å with a") << u"Ångström"_qs << u"b"_qs;
    QTest::newRow("ñ within n") << u"niño"_qs << u"nio"_qs;
    QTest::newRow("Latin case") << u"apple"_qs << u"Zebra"_qs;
    QTest::newRow("numbers by value") << u"img2"_qs << u"img10"_qs;
    // The accent must not settle the order before the numbers are compared: 2 is less than 10
    // although é follows e in a tie.
    QTest::newRow("numbers after accents") << u"é2"_qs << u"e10"_qs;
    // A name written with separate accents, as some systems write names, sorts as one written
    // with accented letters.
    QTest::newRow("e and an accent with e") << u"e\u0301clair"_qs << u"zebra"_qs;
    QTest::newRow("е and a diaeresis with е") << u"е\u0308лка"_qs << u"яблоко"_qs;
    QTest::newRow("и and a breve is й") << u"искра"_qs << u"и\u0306огурт"_qs;
    QTest::newRow("Hangul keeps its syllables") << u"가나"_qs << u"각가"_qs;
    // Names that differ in case or accents only still have one order.
    QTest::newRow("tie: е before ё") << u"елка"_qs << u"ёлка"_qs;
    QTest::newRow("tie: e before é") << u"eclair"_qs << u"éclair"_qs;
    QTest::newRow("tie: upper case first") << u"Report"_qs << u"report"_qs;
    QTest::newRow("tie: accent apart or not") << u"e\u0301"_qs << u"é"_qs;
}

void MatchingTest::namesOrderAsARussianReaderExpects()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QVERIFY(runtime::naturalLess(first, second));
    // Asked both ways round, as a comparison that answers yes to both would pass the first check
    // and still upset a sort.
    QVERIFY(!runtime::naturalLess(second, first));
    // The pair goes in reversed, so a list that did not sort at all would fail.
    QCOMPARE(inFolderOrder({second, first}), (QStringList{first, second}));
}

// The matching and sorting work on plain strings, so this main() creates no application object.
QTEST_APPLESS_MAIN(MatchingTest)
#include "tst_matching.moc"
