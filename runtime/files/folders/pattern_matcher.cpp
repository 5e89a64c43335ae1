// The pattern's alternatives are decided one by one where that is cheap: a ready pattern by the
// end of the name alone, the others by what every match of them begins and ends with. Those
// left take one walk through the name together, each character one look-up in the table of
// steps once the step has been taken for some name before.
#include "runtime/files/folders/pattern_matcher.h"

#include "runtime/files/folders/name_characters.h"
#include "runtime/files/folders/pattern_automaton.h"

#include <algorithm>
#include <optional>

namespace runtime {
namespace {

// Two characters a step halve the look-ups a name costs, where a state's pairs stay few.
constexpr int kMostClassesInPairs = 16;

// Whether "*" + literal matches the name: whether the name ends in the literal, folded; nothing
// where that end holds a surrogate.
std::optional<bool> endMatches(QStringView name, QStringView literal)
{
    if (literal.size() > name.size()) {
        return false;
    }
    return foldsTo(name.last(literal.size()), literal);
}

}  // namespace

PatternMatcher::PatternMatcher(const WildcardPattern& pattern, std::size_t tableBytes)
    : pattern_(pattern),
      automaton_(pattern.automaton()),
      words_(automaton_ != nullptr ? automaton_->words() : 0),
      classes_(automaton_ != nullptr ? automaton_->classes() : 0),
      pairs_(classes_ <= kMostClassesInPairs ? classes_ * classes_ : 0),
      stepsEach_(pairs_ + classes_),
      tableBytes_(tableBytes)
{
}

bool PatternMatcher::matches(QStringView name)
{
    if (pattern_.matchesEverything()) {
        return true;
    }
    start_.assign(static_cast<std::size_t>(words_), 0);
    bool anyLeft = false;
    const std::vector<DosExpression>& alternatives = pattern_.alternatives();
    for (std::size_t i = 0; i < alternatives.size(); ++i) {
        if (const std::optional<QStringView> literal = alternatives[i].literalAfterStar()) {
            if (const std::optional<bool> matched = endMatches(name, *literal)) {
                if (*matched) {
                    return true;
                }
                continue;
            }
        }
        if (alternatives[i].mayMatch(name)) {
            automaton_->addStart(static_cast<int>(i), start_.data());
            anyLeft = true;
        }
    }
    return anyLeft && runs(name);
}

bool PatternMatcher::runs(QStringView name)
{
    if (startTarget_ == kNotTaken ||
        !std::equal(start_.begin(), start_.end(), lastStart_.begin())) {
        lastStart_ = start_;
        startTarget_ = targetOf(start_.data());
    }
    int state = startTarget_;
    const qsizetype lastDot = name.lastIndexOf(u'.');
    const qsizetype size = name.size();
    const char16_t* units = name.utf16();
    const std::uint16_t* asciiClasses = automaton_->asciiClasses();
    const int* steps = steps_.data();  // again after each new step, which may move it
    for (qsizetype at = 0; at < size && state >= 0;) {
        // Two ASCII characters at once, neither the last dot, whose class depends on where it is.
        if (pairs_ > 0 && at + 1 < size && (units[at] | units[at + 1]) < 0x80 && at != lastDot &&
            at + 1 != lastDot) {
            const int first = asciiClasses[units[at]];
            const int second = asciiClasses[units[at + 1]];
            const int target = steps[state + first * classes_ + second];
            state = target != kNotTaken ? target : takePair(state, first, second);
            steps = steps_.data();
            at += 2;
            continue;
        }
        int characterClass = PatternAutomaton::kLastDot;
        if (at == lastDot) {
            ++at;
        } else if (units[at] < 0x80) {
            characterClass = asciiClasses[units[at++]];
        } else {
            // Folded one character at a time, as the pattern was: no name needs a folded copy.
            characterClass = automaton_->classOf(foldedCharacter(characterAt(name, at)));
        }
        const int target = steps[state + pairs_ + characterClass];
        state = target != kNotTaken ? target : take(state, characterClass);
        steps = steps_.data();
    }
    if (state < 0) {
        return state == kMatches;
    }
    signed char& accepts = acceptsAtEnd_[indexOf(state)];
    if (accepts < 0) {
        accepts = automaton_->acceptsAtEnd(reachedOf(state)) ? 1 : 0;
    }
    return accepts != 0;
}

int PatternMatcher::take(int state, int characterClass)
{
    std::vector<std::uint64_t> reached(reachedOf(state), reachedOf(state) + words_);
    automaton_->step(reached.data(), characterClass);
    const std::size_t perState = words_ * sizeof(std::uint64_t) + stepsEach_ * sizeof(int);
    if ((acceptsAtEnd_.size() + 1) * perState > tableBytes_) {
        forgetStates();
        return targetOf(reached.data());
    }
    const int target = targetOf(reached.data());
    steps_[static_cast<std::size_t>(state + pairs_ + characterClass)] = target;
    return target;
}

int PatternMatcher::takePair(int state, int first, int second)
{
    const unsigned forgotten = forgotten_;
    int target = steps_[static_cast<std::size_t>(state + pairs_ + first)];
    if (target == kNotTaken) {
        target = take(state, first);
    }
    if (target >= 0) {
        const int after = steps_[static_cast<std::size_t>(target + pairs_ + second)];
        target = after != kNotTaken ? after : take(target, second);
    }
    if (forgotten == forgotten_) {  // else the state it starts from is gone
        steps_[static_cast<std::size_t>(state + first * classes_ + second)] = target;
    }
    return target;
}

int PatternMatcher::targetOf(const std::uint64_t* reached)
{
    if (std::all_of(reached, reached + words_, [](std::uint64_t w) { return w == 0; })) {
        return kFails;
    }
    if (automaton_->acceptsWhateverFollows(reached)) {
        return kMatches;
    }
    const QByteArray key(reinterpret_cast<const char*>(reached),
                         static_cast<qsizetype>(words_ * sizeof(std::uint64_t)));
    const auto known = stateIds_.constFind(key);
    if (known != stateIds_.cend()) {
        return *known;
    }
    const int id = static_cast<int>(steps_.size());
    acceptsAtEnd_.push_back(-1);
    reached_.insert(reached_.end(), reached, reached + words_);
    steps_.insert(steps_.end(), static_cast<std::size_t>(stepsEach_), kNotTaken);
    stateIds_.insert(key, id);
    return id;
}

void PatternMatcher::forgetStates()
{
    acceptsAtEnd_.clear();
    reached_.clear();
    steps_.clear();
    stateIds_.clear();
    startTarget_ = kNotTaken;
    ++forgotten_;
}

}  // namespace runtime
