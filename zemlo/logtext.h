// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringView>

#include <string>
#include <string_view>
#include <vector>

// The log is a string of 8-bit bytes with CR LF between its lines; the history
// control holds Unicode paragraphs. These two functions map between the two
// without losing a byte:
//  - CR LF is a paragraph break, written '\n' on the display side;
//  - valid UTF-8 shows as the text it encodes;
//  - a lone CR, a lone LF and every byte that is not part of valid UTF-8 show
//    as a placeholder, U+F700 plus the byte's value, which maps back to that
//    very byte. Characters that the text widget would change or drop (line
//    and paragraph separators, frame markers, the placeholders themselves)
//    are shown as placeholders of their UTF-8 bytes for the same reason.
// So fromDisplay(toDisplay(b)) == b for every byte string b. On the way back,
// anything else becomes UTF-8, and a line break becomes CR LF.
//
// Text the user types or pastes from elsewhere is not the log's own display
// text: fromTyped makes it UTF-8 throughout, placeholder characters included,
// so that no typed character turns into some other byte.
namespace LogText {

inline constexpr char16_t kPlaceholderBase = 0xF700;

// With `byteOffsets`, also gives for each character of the result the offset
// of the first byte it came from (both halves of a surrogate pair get the
// same offset).
QString toDisplay(std::string_view bytes, std::vector<int> *byteOffsets = nullptr);
std::string fromDisplay(QStringView text);
// Typed text as bytes: UTF-8, each line break (CR LF, CR, LF, U+2028, U+2029)
// as CR LF.
std::string fromTyped(QStringView text);

// Length of the well-formed UTF-8 sequence at bytes[i] (1 for ASCII), or 0
// if none starts there: stray continuation bytes, overlong forms, surrogates,
// values past U+10FFFF and truncated sequences are not well-formed. Its code
// point goes to `cp`.
int utf8Sequence(std::string_view bytes, size_t i, char32_t &cp);

// Where the display character holding bytes[i] ends: i itself if a
// character starts there, else the offset just past that character (a
// UTF-8 sequence shown as one character). `bytes` must hold the three bytes
// before i where the text has them; a sequence never spans a line break, so
// the line need not be known.
size_t characterEnd(std::string_view bytes, size_t i);

} // namespace LogText
