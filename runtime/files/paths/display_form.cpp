// The display form, built only for the texts that need it.
#include "runtime/files/paths/display_form.h"

#include "runtime/files/paths/name_bytes.h"

namespace runtime {
namespace {

constexpr char16_t kReplacementMark = u'\uFFFD';
constexpr char16_t kBackslashLookAlike = u'\u29F5';  // REVERSE SOLIDUS OPERATOR
constexpr char16_t kControlPictures = u'\u2400';     // "␀" and the 31 after it
constexpr char16_t kDeletePicture = u'\u2421';

// Characters that change how the text around them is laid out.
bool isLayoutControl(char16_t unit)
{
    return (unit >= 0x80 && unit <= 0x9F) || unit == 0x061C || unit == 0x200E || unit == 0x200F ||
           (unit >= 0x2028 && unit <= 0x202E) || (unit >= 0x2066 && unit <= 0x2069);
}

// Has to accept whatever a branch of displayForm replaces: a character missed here would come back
// raw when it is the only special one in the text.
bool needsChange(QStringView text, qsizetype index)
{
    const char16_t unit = text[index].unicode();
    return unit < 0x20 || unit == 0x7F || isLayoutControl(unit) || keptByteAt(text, index);
}

}  // namespace

QString displayForm(const QString& text)
{
    qsizetype first = 0;
    while (first < text.size() && !needsChange(text, first)) {
        ++first;
    }
    if (first == text.size()) {
        return text;
    }
    QString shown = text.left(first);
    for (qsizetype i = first; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        // Tested first because kept bytes are lone low surrogates, which the other tests would let
        // through. A kept 0xE9 (U+DCE9) becomes U+FFFD; an ordinary "\" between names is not a
        // kept byte and stays.
        if (const std::optional<char> kept = keptByteAt(text, i)) {
            shown += QChar(*kept == '\\' ? kBackslashLookAlike : kReplacementMark);
        } else if (unit < 0x20) {
            // The pictures follow the order of the control codes: 0x0A gives U+240A.
            shown += QChar(static_cast<char16_t>(kControlPictures + unit));
        } else if (unit == 0x7F) {
            shown += QChar(kDeletePicture);
        } else if (isLayoutControl(unit)) {
            // Padded to four digits, so 0x85 gives "<U+0085>".
            shown += QStringLiteral("<U+%1>").arg(unit, 4, 16, QLatin1Char('0')).toUpper();
        } else {
            // Both halves of a surrogate pair arrive here one after the other and are appended
            // unchanged.
            shown += text[i];
        }
    }
    return shown;
}

}  // namespace runtime
