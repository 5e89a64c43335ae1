// libFuzzer target for the file list's pattern: a pattern and a name from the input, matched
// both by WildcardPattern and by a plain memoised matcher of the same rules that must agree.
#include "runtime/files/folders/wildcard_pattern.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// Above this the quadratic check costs more than it finds; the matcher still runs, for hangs.
constexpr qsizetype kCheckedLength = 300;

// Code points, so that "?" takes a whole character just as the matcher promises.
std::vector<char32_t> characters(const QString& text)
{
    std::vector<char32_t> result;
    for (const char32_t c : text.toUcs4()) {
        result.push_back(c);
    }
    return result;
}

// The pattern's wildcards as Windows reads them before matching.
constexpr char32_t kDosStar = 0x110000;
constexpr char32_t kDosQm = 0x110001;
constexpr char32_t kDosDot = 0x110002;

std::vector<char32_t> translated(const std::vector<char32_t>& pattern)
{
    std::vector<char32_t> result;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char32_t next = i + 1 < pattern.size() ? pattern[i + 1] : 0;
        if (pattern[i] == U'?') {
            result.push_back(kDosQm);
        } else if (pattern[i] == U'*' && next == U'.') {
            result.push_back(kDosStar);
        } else if (pattern[i] == U'.' && (next == U'?' || next == U'*')) {
            result.push_back(kDosDot);
        } else {
            result.push_back(pattern[i]);
        }
    }
    while (!result.empty() && (result.back() == U'.' || result.back() == U' ')) {
        result.pop_back();
    }
    return result;
}

// Whether pattern[p...] takes name[n...], tried every way, each (p, n) once.
class Reference {
public:
    Reference(std::vector<char32_t> pattern, std::vector<char32_t> name)
        : pattern_(std::move(pattern)),
          name_(std::move(name)),
          known_((pattern_.size() + 1) * (name_.size() + 1), -1)
    {
        for (std::size_t i = 0; i < name_.size(); ++i) {
            if (name_[i] == U'.') {
                lastDot_ = i;
            }
        }
    }

    bool takes(std::size_t p, std::size_t n)
    {
        signed char& known = known_[p * (name_.size() + 1) + n];
        if (known < 0) {
            known = compute(p, n) ? 1 : 0;
        }
        return known != 0;
    }

private:
    bool compute(std::size_t p, std::size_t n)
    {
        if (p == pattern_.size()) {
            return n == name_.size();
        }
        const char32_t w = pattern_[p];
        const bool atEnd = n == name_.size();
        const bool atDot = !atEnd && name_[n] == U'.';
        switch (w) {
            case U'*':
                return takes(p + 1, n) || (!atEnd && takes(p, n + 1));
            case kDosStar:
                return takes(p + 1, n) || (!atEnd && n != lastDot_ && takes(p, n + 1));
            case kDosQm:
                return ((atEnd || atDot) && takes(p + 1, n)) ||
                       (!atEnd && !atDot && takes(p + 1, n + 1));
            case kDosDot:
                return (atEnd && takes(p + 1, n)) || (atDot && takes(p + 1, n + 1));
            default:
                return !atEnd && name_[n] == w && takes(p + 1, n + 1);
        }
    }

    std::vector<char32_t> pattern_;
    std::vector<char32_t> name_;
    std::size_t lastDot_ = static_cast<std::size_t>(-1);
    std::vector<signed char> known_;
};

bool referenceMatches(const QString& patternText, const QString& name)
{
    const std::vector<char32_t> foldedName = characters(name.toCaseFolded());
    bool any = false;
    bool matched = false;
    for (const QString& part : patternText.split(u';')) {
        const std::vector<char32_t> alternative =
            translated(characters(part.trimmed().toCaseFolded()));
        if (alternative.empty()) {
            continue;
        }
        any = true;
        matched = matched || Reference(alternative, foldedName).takes(0, 0);
    }
    return !any || matched;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Pattern and name are split at the first newline, and UTF-8 as the file system gives them.
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype split = input.indexOf('\n');
    const QString patternText = QString::fromUtf8(split < 0 ? input : input.left(split));
    const QString name = QString::fromUtf8(split < 0 ? QByteArray() : input.mid(split + 1));

    const bool matches = runtime::WildcardPattern(patternText).matches(name);
    if (patternText.size() <= kCheckedLength && name.size() <= kCheckedLength &&
        matches != referenceMatches(patternText, name)) {
        std::fprintf(stderr, "pattern \"%s\" on \"%s\": %d, expected %d\n",
                     patternText.toUtf8().constData(), name.toUtf8().constData(), matches,
                     !matches);
        std::abort();
    }
    return 0;
}
