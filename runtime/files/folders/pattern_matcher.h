// Matches names against one pattern, remembering the automaton's steps it has taken: the sets
// of positions met so far and where each character leads from them, as a lazily built
// deterministic automaton. One a thread; the pattern must outlive it.
#pragma once

#include "runtime/files/folders/wildcard_pattern.h"

#include <QByteArray>
#include <QHash>
#include <QStringView>

#include <cstdint>
#include <vector>

namespace runtime {

class PatternAutomaton;

class PatternMatcher {
public:
    explicit PatternMatcher(const WildcardPattern& pattern);

    bool matches(QStringView name);

private:
    // Where a step leads: a state, by where its steps begin in next_ (so that a step costs no
    // multiplication), or a name decided whatever follows, where no position is reached (it
    // fails) or an alternative's final "*" is (it matches).
    enum Target : int { kNotTaken = -1, kFails = -2, kMatches = -3 };

    bool runs(QStringView name);
    int targetOf(const std::uint64_t* reached);
    const std::uint64_t* reachedOf(int state) const
    {
        return reached_.data() + static_cast<std::size_t>(state / classes_) * words_;
    }
    int take(int state, int characterClass);  // a step not taken before
    void forgetStates();

    const WildcardPattern& pattern_;
    const PatternAutomaton* automaton_;
    int words_ = 0;
    int classes_ = 0;
    std::vector<std::uint64_t> reached_;     // words_ a state
    std::vector<int> next_;                  // classes_ a state: the targets of its steps
    std::vector<signed char> acceptsAtEnd_;  // a state; -1 until asked
    QHash<QByteArray, int> stateIds_;
    std::vector<std::uint64_t> start_;      // the positions a name starts from
    std::vector<std::uint64_t> lastStart_;  // and those of the name before, in startTarget_
    int startTarget_ = kNotTaken;
};

}  // namespace runtime
