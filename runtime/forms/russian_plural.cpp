// The Russian plural rule: by the last digit, with the teens apart.
#include "russian_plural.h"

namespace runtime {

PluralForm russianPluralForm(qint64 count)
{
    // The sign goes first, because % keeps it: -21 % 10 is -1 and would match no form but Many.
    const qint64 number = count < 0 ? -count : count;
    const qint64 lastDigit = number % 10;
    const qint64 lastTwo = number % 100;
    // Tested before the last digit: 12 and 112 end in 2 yet take Many, while 122 goes on to Few.
    if (lastTwo >= 11 && lastTwo <= 14) {
        return PluralForm::Many;
    }
    if (lastDigit == 1) {
        return PluralForm::One;
    }
    if (lastDigit >= 2 && lastDigit <= 4) {
        return PluralForm::Few;
    }
    return PluralForm::Many;
}

QString PluralText::of(qint64 count) const
{
    // Many is the starting value, so its case has nothing to set.
    QStringView text = many;
    switch (russianPluralForm(count)) {
        case PluralForm::One:
            text = one;
            break;
        case PluralForm::Few:
            text = few;
            break;
        case PluralForm::Many:
            break;
    }
    return text.toString().arg(count);
}

}  // namespace runtime
