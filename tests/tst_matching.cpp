// Pattern matching and the order of names in the lists.
#include "runtime/files/folders/name_list.h"
#include "runtime/files/folders/natural_order.h"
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
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("matches");
    QTest::newRow("case: *.JPG on photo.jpg") << u"*.JPG"_qs << u"photo.jpg"_qs << true;
    QTest::newRow("case: Cyrillic") << u"*.ДОК"_qs << u"отчёт.док"_qs << true;
    QTest::newRow("*.JPG not on photo.jpeg") << u"*.JPG"_qs << u"photo.jpeg"_qs << false;
    QTest::newRow("*.JPG not on jpg") << u"*.JPG"_qs << u"jpg"_qs << false;
    QTest::newRow("*.* on a name with a dot") << u"*.*"_qs << u"a.b.c"_qs << true;
    QTest::newRow("*.* on a name without a dot") << u"*.*"_qs << u"README"_qs << true;
    // A final ".*" also matches nothing at all, so "a*.*" needs no dot in the name and only the
    // "a" in front still counts.
    QTest::newRow("a*.* on a without a dot") << u"a*.*"_qs << u"abc"_qs << true;
    QTest::newRow("a*.* not on b") << u"a*.*"_qs << u"bcd"_qs << false;
    QTest::newRow("? is one character") << u"?.txt"_qs << u"a.txt"_qs << true;
    QTest::newRow("? is not two") << u"?.txt"_qs << u"ab.txt"_qs << false;
    QTest::newRow("? is not none") << u"a?.txt"_qs << u"a.txt"_qs << false;
    // The emoji takes two UTF-16 units in a QString, so matching unit by unit would need two
    // question marks.
    QTest::newRow("? is a whole astral character") << u"?.txt"_qs << u"😀.txt"_qs << true;
    // The second star cannot stop at the first "ab" it meets after the "y", because another "ab"
    // would be left over. It has to be stretched to cover "yab", so that the last "ab" ends the
    // name.
    QTest::newRow("* backtracks") << u"*ab*ab"_qs << u"xabyabab"_qs << true;
    QTest::newRow("; list, first") << u"*.jpg;*.gif"_qs << u"a.JPG"_qs << true;
    QTest::newRow("; list, second") << u"*.jpg;*.gif"_qs << u"a.gif"_qs << true;
    QTest::newRow("; list, neither") << u"*.jpg;*.gif"_qs << u"a.png"_qs << false;
    QTest::newRow("spaces around") << u"  *.txt ; *.doc  "_qs << u"a.doc"_qs << true;
    QTest::newRow("space inside a name") << u"my *.txt"_qs << u"my notes.txt"_qs << true;
    QTest::newRow("empty pattern lists all") << QString() << u"anything"_qs << true;
    // Nothing is left between the separators once the spaces are trimmed, and a pattern without
    // parts behaves like an empty one.
    QTest::newRow("only separators list all") << u" ; ;"_qs << u"anything"_qs << true;
    QTest::newRow("a name holding *") << u"a*b"_qs << u"a*b"_qs << true;
    QTest::newRow("* in a name is plain") << u"*.txt"_qs << u"*"_qs << false;
    QTest::newRow("exact name") << u"report.doc"_qs << u"REPORT.DOC"_qs << true;
}

void MatchingTest::patternMatchesAsOnWindows()
{
    QFETCH(QString, pattern);
    QFETCH(QString, name);
    QFETCH(bool, matches);
    QCOMPARE(WildcardPattern(pattern).matches(name), matches);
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
