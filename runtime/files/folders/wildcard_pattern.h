// The file list's pattern: alternatives separated by ";", each matched as Windows matches a
// pattern (dos_expression.h), case-insensitively.
#pragma once

#include "runtime/files/folders/dos_expression.h"

#include <QString>
#include <QStringView>

#include <memory>
#include <vector>

namespace runtime {

class PatternAutomaton;

class WildcardPattern {
public:
    explicit WildcardPattern(const QString& text = {});

    // One name; a PatternMatcher matches many faster.
    bool matches(QStringView name) const;

    bool matchesEverything() const { return matchesEverything_; }
    const std::vector<DosExpression>& alternatives() const { return alternatives_; }
    const PatternAutomaton* automaton() const { return automaton_.get(); }

private:
    std::vector<DosExpression> alternatives_;
    std::shared_ptr<const PatternAutomaton> automaton_;  // shared by the pattern's copies
    bool matchesEverything_ = false;
};

}  // namespace runtime
