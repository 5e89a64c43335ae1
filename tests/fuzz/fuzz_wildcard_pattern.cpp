// libFuzzer target for the file list's pattern: a pattern and a name from the input, matched
// both by WildcardPattern and by a plain dynamic-programming matcher that must agree with it.
#include "runtime/files/folders/wildcard_pattern.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// Whether the whole name matches the whole pattern: "*" any run, "?" one character.
bool referenceGlob(const std::vector<char32_t>& pattern, const std::vector<char32_t>& name)
{
    // matched[j]: the pattern so far matches the first j characters of the name.
    std::vector<char> matched(name.size() + 1, 0);
    matched[0] = 1;
    for (const char32_t p : pattern) {
        std::vector<char> next(name.size() + 1, 0);
        if (p == U'*') {
            char reached = 0;
            for (std::size_t j = 0; j <= name.size(); ++j) {
                reached = reached || matched[j];
                next[j] = reached;
            }
        } else {
            for (std::size_t j = 1; j <= name.size(); ++j) {
                next[j] = matched[j - 1] && (p == U'?' || p == name[j - 1]);
            }
        }
        matched = std::move(next);
    }
    return matched[name.size()] != 0;
}

bool referenceMatches(const QString& patternText, const QString& name)
{
    const QString folded = name.toCaseFolded();
    const std::vector<char32_t> foldedName = characters(folded);
    bool any = false;
    bool matched = false;
    for (const QString& part : patternText.split(u';')) {
        const QString alternative = part.trimmed().toCaseFolded();
        if (alternative.isEmpty()) {
            continue;
        }
        any = true;
        // A trailing ".*" also lets through a name without a dot.
        matched = matched || referenceGlob(characters(alternative), foldedName) ||
                  (alternative.endsWith(u".*") && !folded.contains(u'.') &&
                   referenceGlob(characters(alternative.chopped(2)), foldedName));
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

    const runtime::WildcardPattern pattern(patternText);
    const bool matches = pattern.matches(name);
    if (pattern.matchesEverything() && !matches) {
        std::fprintf(stderr, "matchesEverything() but not this name\n");
        std::abort();
    }
    if (patternText.size() <= kCheckedLength && name.size() <= kCheckedLength &&
        matches != referenceMatches(patternText, name)) {
        std::fprintf(stderr, "pattern \"%s\" on \"%s\": %d, expected %d\n",
                     patternText.toUtf8().constData(), name.toUtf8().constData(), matches,
                     !matches);
        std::abort();
    }
    return 0;
}
