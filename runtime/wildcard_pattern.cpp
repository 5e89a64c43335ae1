// Wildcard matching as Windows users know it: case-insensitive, and a trailing ".*" also
// matches a name without a dot, so "*.*" lists every file.
#include "wildcard_pattern.h"

#include <QStringList>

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

bool alternativeMatches(QStringView pattern, QStringView foldedName)
{
    if (globMatches(pattern, foldedName)) {
        return true;
    }
    return pattern.endsWith(u".*") && !foldedName.contains(u'.') &&
           globMatches(pattern.chopped(2), foldedName);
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
        alternatives_.push_back(alternative);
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
    const QString folded = name.toString().toCaseFolded();
    for (const QString& alternative : alternatives_) {
        if (alternativeMatches(alternative, folded)) {
            return true;
        }
    }
    return false;
}

}  // namespace runtime
