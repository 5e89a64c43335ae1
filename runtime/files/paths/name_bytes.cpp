// Names decoded code point by code point, so that one bad byte costs only itself.
#include "runtime/files/paths/name_bytes.h"

#include <QStringDecoder>

#include <algorithm>
#include <iterator>
#include <utility>

namespace runtime {
namespace {

constexpr char16_t kKeptBytes = 0xDC00;

// The length of the valid UTF-8 sequence at the start of the bytes, and its code point; a
// length of 0 where the first byte starts none (overlong forms and surrogates included).
std::pair<qsizetype, char32_t> sequenceAt(QByteArrayView bytes)
{
    const auto lead = static_cast<unsigned char>(bytes.front());
    if (lead < 0x80) {
        return {1, lead};
    }
    // The lead byte's high bits give the length; the rest of it starts the code point, which must
    // be at least the least that needs that length.
    struct Form {
        unsigned char mask;
        unsigned char lead;
        qsizetype length;
        char32_t least;
    };
    static constexpr Form kForms[] = {
        {0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}};
    const Form* form = std::find_if(std::begin(kForms), std::end(kForms), [&](const Form& each) {
        return (lead & each.mask) == each.lead;
    });
    if (form == std::end(kForms)) {
        return {0, 0};
    }
    const qsizetype length = form->length;
    const char32_t least = form->least;
    char32_t code = lead & static_cast<unsigned char>(~form->mask);
    if (bytes.size() < length) {
        return {0, 0};
    }
    for (qsizetype i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(bytes[i]);
        if ((next & 0xC0) != 0x80) {
            return {0, 0};
        }
        code = (code << 6) | (next & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return {0, 0};
    }
    return {length, code};
}

}  // namespace

QString nameFromBytes(QByteArrayView bytes)
{
    // Most names are plain UTF-8: decoded in one go. A decoder by default drops a leading byte
    // order mark, which would give "\xEF\xBB\xBFreport.txt" the text of another name.
    if (!bytes.contains('\\')) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                         QStringDecoder::Flag::ConvertInitialBom);
        QString decoded = decoder(bytes);
        if (!decoder.hasError()) {
            return decoded;
        }
    }
    QString name;
    name.reserve(bytes.size());
    while (!bytes.isEmpty()) {
        const auto [length, code] = sequenceAt(bytes);
        if (length == 0 || code == u'\\') {
            name += QChar(static_cast<char16_t>(kKeptBytes + static_cast<unsigned char>(bytes[0])));
            bytes = bytes.sliced(1);
            continue;
        }
        name += QString::fromUcs4(&code, 1);
        bytes = bytes.sliced(length);
    }
    return name;
}

std::optional<char> keptByteAt(QStringView text, qsizetype index)
{
    const char16_t unit = text[index].unicode();
    const bool lone = QChar::isLowSurrogate(unit) &&
                      (index == 0 || !QChar::isHighSurrogate(text[index - 1].unicode()));
    const bool kept =
        unit == kKeptBytes + u'\\' || (unit >= kKeptBytes + 0x80 && unit <= kKeptBytes + 0xFF);
    if (!lone || !kept) {
        return std::nullopt;
    }
    return static_cast<char>(unit - kKeptBytes);
}

QByteArray bytesOfName(QStringView name)
{
    QByteArray bytes;
    qsizetype plainFrom = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (const std::optional<char> kept = keptByteAt(name, i)) {
            bytes += name.sliced(plainFrom, i - plainFrom).toUtf8();
            bytes += *kept;
            plainFrom = i + 1;
        }
    }
    if (plainFrom == 0) {
        return name.toUtf8();
    }
    bytes += name.sliced(plainFrom).toUtf8();
    return bytes;
}

}  // namespace runtime
