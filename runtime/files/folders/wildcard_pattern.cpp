// The file list's pattern, split at ";", each alternative translated as Windows translates it.
#include "runtime/files/folders/wildcard_pattern.h"

#include "runtime/files/folders/pattern_automaton.h"
#include "runtime/files/folders/pattern_matcher.h"

#include <QStringList>

namespace runtime {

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
    if (!matchesEverything_) {
        automaton_ = std::make_shared<const PatternAutomaton>(alternatives_);
    }
}

bool WildcardPattern::matches(QStringView name) const
{
    return PatternMatcher(*this).matches(name);
}

}  // namespace runtime
