// A host name's exact bytes held as text. A name may hold what a Windows-form path cannot carry:
// bytes that are not UTF-8 (a cp1251 name from an old archive) and "\". Those are kept as code
// points that no UTF-8 name decodes to, so the text always turns back into the same bytes.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace runtime {

// Each byte that is not part of valid UTF-8 becomes U+DC00 + the byte (U+DC80 to U+DCFF), and
// "\" becomes U+DC5C: lone low surrogates, which decoding UTF-8 never yields.
QString nameFromBytes(QByteArrayView bytes);
// The bytes the text stands for: the inverse of nameFromBytes.
QByteArray bytesOfName(QStringView name);
// Whether the unit at index of the text is one of the kept bytes, and which.
std::optional<char> keptByteAt(QStringView text, qsizetype index);

}  // namespace runtime
