// The file list's pattern, split at ";", and the folding of each name it is matched against.
#include "runtime/files/folders/wildcard_pattern.h"

#include <QStringList>
#include <QVarLengthArray>

#include <optional>

namespace runtime {
namespace {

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
    // Friendlier than Windows: the spaces around each alternative do not count, and a pattern
    // with nothing in it lists every file.
    for (const QString& part : text.split(u';')) {
        std::optional<DosExpression> alternative =
            DosExpression::compile(part.trimmed().toCaseFolded());
        if (alternative) {
            matchesEverything_ = matchesEverything_ || alternative->matchesEverything();
            alternatives_.push_back(std::move(*alternative));
        }
    }
    matchesEverything_ = matchesEverything_ || alternatives_.empty();
}

bool WildcardPattern::matches(QStringView name) const
{
    if (matchesEverything_) {
        return true;
    }
    std::optional<FoldedName> folded;  // only when an alternative needs the whole name
    for (const DosExpression& alternative : alternatives_) {
        if (const std::optional<QStringView> literal = alternative.literalAfterStar()) {
            if (const std::optional<bool> matched = endMatches(name, *literal)) {
                if (*matched) {
                    return true;
                }
                continue;
            }
        }
        if (!folded) {
            folded.emplace(name);
        }
        if (alternative.matches(folded->view())) {
            return true;
        }
    }
    return false;
}

}  // namespace runtime
