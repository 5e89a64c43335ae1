// Characters of a name as patterns count them.
#pragma once

#include <QStringView>

#include <optional>

namespace runtime {

// The character at `at`, which then moves past it: a whole code point, so "?" never splits a
// surrogate pair; a lone surrogate stands for itself.
inline char32_t characterAt(QStringView text, qsizetype& at)
{
    const char16_t c = text[at].unicode();
    if (QChar::isHighSurrogate(c) && at + 1 < text.size() && text[at + 1].isLowSurrogate()) {
        const char32_t whole = QChar::surrogateToUcs4(c, text[at + 1].unicode());
        at += 2;
        return whole;
    }
    ++at;
    return c;
}

// A character case-folded as QString::toCaseFolded folds it; ASCII without the call into Qt's
// tables, which a pattern change makes for every character of the folder's names.
inline char32_t foldedCharacter(char32_t c)
{
    if (c < 0x80) {
        return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c;
    }
    return QChar::toCaseFolded(c);
}

// Whether the text, folded, is the folded literal of the same length. Nothing where the text
// holds a surrogate, whose folding goes by the whole code point; a mismatch before it is final,
// since other units fold alone either way.
inline std::optional<bool> foldsTo(QStringView text, QStringView foldedLiteral)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isSurrogate(c)) {
            return std::nullopt;
        }
        if (foldedCharacter(c) != foldedLiteral[i].unicode()) {
            return false;
        }
    }
    return true;
}

}  // namespace runtime
