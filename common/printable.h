// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

// The bytes as printable ASCII, for a diagnostic that must stay one line
// whatever a value from outside holds: a backslash and a double quote get a
// backslash before them; line feed, carriage return and tab show as \n, \r,
// \t; every other byte outside 0x20 to 0x7E (controls, DEL, and every byte of
// a non-ASCII character, which a terminal may take for a control) shows as
// \xHH, so the result can be pasted back into a shell as $'...'.
std::string printable(std::string_view bytes);
