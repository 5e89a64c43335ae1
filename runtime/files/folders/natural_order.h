// The order a Russian reader expects in a file list: case-insensitive, "ё" with "е", accented
// letters with their base letters, numbers by value ("img2" < "img10").
#pragma once

#include <QString>
#include <QStringView>

#include <vector>

namespace runtime {

bool naturalLess(QStringView a, QStringView b);

// Puts the names in the order naturalLess gives, faster than sorting with it: a folder of
// 100 000 files is sorted each time it is opened.
void sortNaturally(std::vector<QString>& names);

}  // namespace runtime
