// SPDX-License-Identifier: MIT
#include "printable.h"

#include <cstddef>
#include <cstdio>

namespace {

// Line feed, carriage return and tab as \n, \r, \t; any other byte as \xHH.
void appendEscaped(std::string &text, unsigned char c)
{
    if (c == '\n') {
        text += "\\n";
    } else if (c == '\r') {
        text += "\\r";
    } else if (c == '\t') {
        text += "\\t";
    } else {
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", unsigned(c));
        text += escaped;
    }
}

// The length of the well-formed UTF-8 sequence of a non-ASCII character at
// bytes[i] that is not a C1 control, or 0 where there is none.
std::size_t printableSequenceAt(std::string_view bytes, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        if (lead == 0xC2)
            low = 0xA0; // U+0080 to U+009F are the C1 controls
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // overlong below
        else if (lead == 0xED)
            high = 0x9F; // surrogates above
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90; // overlong below
        else if (lead == 0xF4)
            high = 0x8F; // past U+10FFFF above
    } else {
        return 0;
    }
    if (bytes.size() - i < length || byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return length;
}

} // namespace

std::string printable(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        const unsigned char c = static_cast<unsigned char>(byte);
        if (c == '\\' || c == '"') {
            text += '\\';
            text += char(c);
        } else if (c >= 0x20 && c < 0x7F) {
            text += char(c);
        } else {
            appendEscaped(text, c);
        }
    }
    return text;
}

std::string withControlsEscaped(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            shown += char(c);
            ++i;
        } else if (const std::size_t length = c >= 0x80 ? printableSequenceAt(text, i) : 0) {
            shown.append(text.substr(i, length));
            i += length;
        } else {
            appendEscaped(shown, c);
            ++i;
        }
    }
    return shown;
}
