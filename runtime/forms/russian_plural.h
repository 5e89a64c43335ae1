// The Russian rule for the word after a number ("1 файл", "2 файла", "5 файлов"), and a text
// written in its three forms.
#pragma once

#include <QString>
#include <QStringView>

namespace runtime {

// One: 1, 21, 101 (not 11). Few: 2-4, 22-24 (not 12-14). Many: the rest, 0 and 5-20 among them.
enum class PluralForm { One, Few, Many };

PluralForm russianPluralForm(qint64 count);

// A text in each form, %1 standing for the number: the verb agrees with the number as the noun
// does ("Удалён 21 файл", "Удалено 22 файла").
struct PluralText {
    QStringView one;
    QStringView few;
    QStringView many;

    QString of(qint64 count) const;
};

}  // namespace runtime
