// The order a Russian reader expects in a file list: case-insensitive, "ё" with "е", accented
// letters with their base letters, numbers by value ("img2" < "img10").
#pragma once

#include <QString>
#include <QStringView>

namespace runtime {

// A total order: names that differ only in case or accents still compare unequal. A folder's
// names are put in this order by NameList::sortNaturally.
bool naturalLess(QStringView a, QStringView b);

}  // namespace runtime
