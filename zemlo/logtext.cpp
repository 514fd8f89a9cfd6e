// SPDX-License-Identifier: MIT
#include "logtext.h"

namespace LogText {
namespace {

bool isPlaceholder(char32_t cp)
{
    return cp >= kPlaceholderBase && cp <= kPlaceholderBase + 0xFF;
}

// Code points that would not come back from the widget as they went in.
bool mustEscape(char32_t cp)
{
    return isPlaceholder(cp) || cp == 0x2028 || cp == 0x2029 // line and paragraph separators
           || cp == 0xFDD0 || cp == 0xFDD1                   // text-frame markers
           || cp == 0xFFFC                                   // object replacement character
           || cp == 0x00A0;                                  // read back as a plain space
}

void appendPlaceholder(QString &out, unsigned char byte)
{
    out += QChar(char16_t(kPlaceholderBase + byte));
}

void appendUtf16(QString &out, char32_t cp)
{
    if (QChar::requiresSurrogates(cp)) {
        out += QChar(QChar::highSurrogate(cp));
        out += QChar(QChar::lowSurrogate(cp));
    } else {
        out += QChar(char16_t(cp));
    }
}

void appendUtf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

} // namespace

int utf8Sequence(std::string_view bytes, size_t i, char32_t &cp)
{
    const auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = at(i);
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    int length;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > bytes.size())
        return 0;
    for (int k = 1; k < length; ++k) {
        const unsigned char c = at(i + k);
        if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF))
            return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    return length;
}

size_t characterEnd(std::string_view bytes, size_t i)
{
    // Only the nearest byte before i that is not a continuation byte can
    // lead a sequence holding i; every other such byte starts a character.
    for (size_t back = 1; back <= 3 && back <= i; ++back) {
        const unsigned char b = static_cast<unsigned char>(bytes[i - back]);
        if ((b & 0xC0) == 0x80)
            continue;
        char32_t cp = 0;
        const int length = utf8Sequence(bytes, i - back, cp);
        // An escaped sequence shows as one placeholder per byte.
        return size_t(length) > back && !mustEscape(cp) ? i - back + size_t(length) : i;
    }
    return i;
}

QString toDisplay(std::string_view bytes, std::vector<int> *byteOffsets)
{
    QString out;
    out.reserve(qsizetype(bytes.size()));
    if (byteOffsets) {
        byteOffsets->clear();
        byteOffsets->reserve(bytes.size());
    }
    size_t i = 0;
    while (i < bytes.size()) {
        const size_t start = i;
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            out += QLatin1Char('\n');
            i += 2;
        } else if (b == '\r' || b == '\n') {
            appendPlaceholder(out, b);
            ++i;
        } else if (b < 0x80) {
            // A run of ASCII other than CR and LF maps one to one; converted
            // in one go, as most of a log is.
            size_t end = i + 1;
            while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) < 0x80 && bytes[end] != '\r'
                   && bytes[end] != '\n')
                ++end;
            out += QLatin1StringView(bytes.data() + i, qsizetype(end - i));
            if (byteOffsets) {
                for (size_t k = i; k < end; ++k)
                    byteOffsets->push_back(int(k));
            }
            i = end;
        } else {
            char32_t cp = 0;
            const int length = utf8Sequence(bytes, i, cp);
            if (length == 0) {
                appendPlaceholder(out, b);
                ++i;
            } else if (mustEscape(cp)) {
                for (int k = 0; k < length; ++k) {
                    if (byteOffsets)
                        byteOffsets->push_back(int(i + k));
                    appendPlaceholder(out, static_cast<unsigned char>(bytes[i + k]));
                }
                i += length;
            } else {
                appendUtf16(out, cp);
                i += length;
            }
        }
        if (byteOffsets)
            byteOffsets->resize(size_t(out.size()), int(start));
    }
    return out;
}

namespace {

// Placeholders map back to their bytes only in the log's own display text.
enum class Placeholders { AreBytes, AreText };

std::string encode(QStringView text, Placeholders placeholders)
{
    std::string out;
    out.reserve(size_t(text.size()) + size_t(text.size()) / 8);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\r' && placeholders == Placeholders::AreText) {
            out += "\r\n";
            if (i + 1 < n && text[i + 1] == u'\n')
                ++i;
        } else if (c == u'\n' || c == 0x2029 || c == 0x2028) {
            out += "\r\n";
        } else if (c < 0x80) {
            out += char(c);
        } else if (isPlaceholder(c) && placeholders == Placeholders::AreBytes) {
            out += char(c - kPlaceholderBase);
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            appendUtf8(out, QChar::surrogateToUcs4(c, text[i + 1].unicode()));
            ++i;
        } else if (QChar::isSurrogate(c)) {
            appendUtf8(out, 0xFFFD); // a lone surrogate has no UTF-8 form
        } else {
            appendUtf8(out, c);
        }
    }
    return out;
}

} // namespace

std::string fromDisplay(QStringView text)
{
    return encode(text, Placeholders::AreBytes);
}

std::string fromTyped(QStringView text)
{
    return encode(text, Placeholders::AreText);
}

} // namespace LogText
