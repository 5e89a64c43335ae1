// The order people expect in a file list: case-insensitive, numbers by value ("img2" < "img10").
#pragma once

#include <QStringView>

namespace runtime {

bool naturalLess(QStringView a, QStringView b);

}  // namespace runtime
