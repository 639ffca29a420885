#include "cp1251.h"

#include <QString>

#include <array>

namespace termlist {

namespace {

// The characters of the bytes 0x80..0xFF. The unassigned 0x98 carries the C1 control U+0098 both ways, as ICU does.
constexpr char16_t kUpperHalf[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,   // 0x80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,   // 0x90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,   // 0xA0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,   // 0xB0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    // 0xC0..0xFF are А..я, U+0410..U+044F, filled in below.
};

constexpr char kReplacement = '?';

// The byte of every UTF-16 code unit, "?" where the page has none: one lookup for every character.
const std::array<char, 0x10000> &byteOf()
{
    static const std::array<char, 0x10000> table = [] {
        std::array<char, 0x10000> t;
        t.fill(kReplacement);
        for (int c = 0; c < 0x80; ++c)
            t[c] = char(c);
        for (int b = 0x80; b < 0x100; ++b)
            t[b >= 0xC0 ? char16_t(0x0410 + (b - 0xC0)) : kUpperHalf[b - 0x80]] = char(b);
        return t;
    }();
    return table;
}

} // namespace

namespace {

// Code point by code point: a surrogate pair is one "?".
char *encodeCodePoints(QStringView text, char *out, qsizetype &replaced)
{
    const char *const table = byteOf().data();
    const char16_t *src = text.utf16();
    const char16_t *const end = src + text.size();
    while (src != end) {
        const char16_t c = *src++;
        const char b = table[c];
        *out++ = b;
        if (b == kReplacement && c != u'?') {
            if (QChar::isHighSurrogate(c) && src != end && QChar::isLowSurrogate(*src))
                ++src;
            ++replaced;
        }
    }
    return out;
}

char32_t codePointAt(QStringView text, qsizetype i)
{
    if (QChar::isHighSurrogate(text[i].unicode()) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(text[i], text[i + 1]);
    return text[i].unicode();
}

qsizetype nextCodePoint(QStringView text, qsizetype i)
{
    return i + (codePointAt(text, i) > 0xFFFF ? 2 : 1);
}

// The slow road, for text that holds a character the page lacks. Each character with the marks
// that follow it is brought to its composed form (NFC) first, so that "и" + U+0306 is written as
// "й". A cluster that NFC would lengthen (the few characters it decomposes, none of them in the
// page) stays as it is, so the bytes never outnumber the UTF-16 units.
char *encodeLacking(QStringView text, char *out, qsizetype &replaced)
{
    qsizetype at = 0;
    while (at < text.size()) {
        bool composable = QChar::decompositionTag(codePointAt(text, at)) == QChar::Canonical;
        qsizetype end = nextCodePoint(text, at);
        while (end < text.size() && QChar::combiningClass(codePointAt(text, end)) != 0) {
            composable = true;
            end = nextCodePoint(text, end);
        }
        const QStringView cluster = text.sliced(at, end - at);
        const QString composed = composable ? cluster.toString().normalized(QString::NormalizationForm_C) : QString();
        out = encodeCodePoints(composable && composed.size() <= cluster.size() ? QStringView(composed) : cluster, out,
                               replaced);
        at = end;
    }
    return out;
}

} // namespace

char *encodeCp1251(QStringView text, char *out, qsizetype &replaced)
{
    // One lookup a character and no branch in the loop: a "?" written for anything but a typed "?"
    // sends the text again the careful way. Text that the page holds whole is already composed.
    const char *const table = byteOf().data();
    const char16_t *const src = text.utf16();
    const qsizetype size = text.size();
    bool lacking = false;
#pragma GCC unroll 8
    for (qsizetype i = 0; i < size; ++i) {
        const char b = table[src[i]];
        out[i] = b;
        lacking |= (b == kReplacement) != (src[i] == u'?');
    }
    if (!lacking)
        return out + size;
    return encodeLacking(text, out, replaced);
}

qsizetype appendCp1251(QByteArray &out, QStringView text)
{
    const qsizetype start = out.size();
    out.resize(start + text.size());   // never more bytes than code units
    qsizetype replaced = 0;
    char *const end = encodeCp1251(text, out.data() + start, replaced);
    out.resize(end - out.constData());
    return replaced;
}

} // namespace termlist
