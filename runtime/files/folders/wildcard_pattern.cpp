// Wildcard matching as Windows users know it: case-insensitive, and a trailing ".*" also
// matches a name without a dot, so "*.*" lists every file.
#include "runtime/files/folders/wildcard_pattern.h"

#include <QStringList>
#include <QVarLengthArray>

#include <optional>

namespace runtime {
namespace {

// One character of a name: a whole code point, so "?" never splits a surrogate pair.
qsizetype characterLength(QStringView text, qsizetype at)
{
    return (text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate())
               ? 2
               : 1;
}

// Classic backtracking glob: on a mismatch, let the last "*" swallow one more character.
bool globMatches(QStringView pattern, QStringView name)
{
    qsizetype p = 0;
    qsizetype n = 0;
    qsizetype starPattern = -1;
    qsizetype starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            starPattern = ++p;
            starName = n;
        } else if (p < pattern.size() && pattern[p] == u'?') {
            ++p;
            n += characterLength(name, n);
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (starPattern >= 0) {
            p = starPattern;
            starName += characterLength(name, starName);
            n = starName;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') {
        ++p;
    }
    return p == pattern.size();
}

// A code unit that is no surrogate, folded; ASCII without the call into Qt's tables.
char16_t foldedUnit(char16_t c)
{
    if (c < 0x80) {
        return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
    }
    return static_cast<char16_t>(QChar::toCaseFolded(char32_t{c}));
}

// A name case-folded on the stack: a pattern change matches every name of the folder, and a
// folded copy on the heap for each one cost more than the matching. Folding code point by
// code point is what QString::toCaseFolded does for a well-formed name, and it keeps the
// name's length; a name with a lone surrogate takes QString's own folding, whatever that does.
class FoldedName {
public:
    explicit FoldedName(QStringView name)
    {
        units_.resize(name.size());
        for (qsizetype i = 0; i < name.size(); ++i) {
            const char16_t c = name[i].unicode();
            if (!QChar::isSurrogate(c)) {
                units_[i] = foldedUnit(c);
            } else if (QChar::isHighSurrogate(c) && i + 1 < name.size() &&
                       name[i + 1].isLowSurrogate()) {
                const char32_t folded =
                    QChar::toCaseFolded(QChar::surrogateToUcs4(c, name[i + 1].unicode()));
                units_[i] = QChar::highSurrogate(folded);
                units_[++i] = QChar::lowSurrogate(folded);
            } else {
                fallback_ = name.toString().toCaseFolded();
                return;
            }
        }
    }

    QStringView view() const
    {
        return fallback_.isNull() ? QStringView(units_.constData(), units_.size())
                                  : QStringView(fallback_);
    }

private:
    QVarLengthArray<char16_t, 256> units_;
    QString fallback_;
};

bool alternativeMatches(QStringView pattern, QStringView foldedName)
{
    if (globMatches(pattern, foldedName)) {
        return true;
    }
    return pattern.endsWith(u".*") && !foldedName.contains(u'.') &&
           globMatches(pattern.chopped(2), foldedName);
}

bool isStarThenLiteral(QStringView pattern)
{
    // A literal starting with a low surrogate could only match from inside a pair, where "*"
    // never stops.
    return pattern.size() > 1 && pattern[0] == u'*' && !pattern[1].isLowSurrogate() &&
           !pattern.sliced(1).contains(u'*') && !pattern.sliced(1).contains(u'?');
}

// Whether "*" + literal matches the name: whether the name ends in the literal, folded. The
// name's other characters need no folding. Nothing when that end holds a surrogate, whose
// folding goes by the whole code point; a mismatch before it is final, since other units fold
// alone either way.
std::optional<bool> endMatches(QStringView name, QStringView literal)
{
    if (literal.size() > name.size()) {
        return false;
    }
    const QStringView end = name.last(literal.size());
    for (qsizetype i = 0; i < end.size(); ++i) {
        const char16_t c = end[i].unicode();
        if (QChar::isSurrogate(c)) {
            return std::nullopt;
        }
        if (foldedUnit(c) != literal[i].unicode()) {
            return false;
        }
    }
    return true;
}

}  // namespace

WildcardPattern::WildcardPattern(const QString& text)
{
    for (const QString& part : text.split(u';')) {
        const QString alternative = part.trimmed().toCaseFolded();
        if (alternative.isEmpty()) {
            continue;
        }
        if (alternative == u"*" || alternative == u"*.*") {
            matchesEverything_ = true;
        }
        alternatives_.push_back({alternative, isStarThenLiteral(alternative)});
    }
    if (alternatives_.empty()) {
        matchesEverything_ = true;
    }
}

bool WildcardPattern::matches(QStringView name) const
{
    if (matchesEverything_) {
        return true;
    }
    std::optional<FoldedName> folded;  // only when an alternative needs the whole name
    for (const Alternative& alternative : alternatives_) {
        if (alternative.isStarThenLiteral) {
            const std::optional<bool> matched =
                endMatches(name, QStringView(alternative.text).sliced(1));
            if (matched) {
                if (*matched) {
                    return true;
                }
                continue;
            }
        }
        if (!folded) {
            folded.emplace(name);
        }
        if (alternativeMatches(alternative.text, folded->view())) {
            return true;
        }
    }
    return false;
}

}  // namespace runtime
