// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

// The bytes as printable ASCII, for a diagnostic that must stay one line
// whatever a value from outside holds: a backslash and a double quote get a
// backslash before them; line feed, carriage return and tab show as \n, \r,
// \t; every other byte outside 0x20 to 0x7E (controls, DEL, and every byte of
// a non-ASCII character, which a terminal may take for a control) shows as
// \xHH. Since a backslash is escaped too, every byte can be read back from
// the line. (A single quote stays as it is: the callers quote with double
// quotes.)
std::string printable(std::string_view bytes);

// Text from outside that is shown as text, such as an adapter's USB product
// string: printable text stays as it is (ASCII and well-formed UTF-8, a
// backslash too), while every control character, which could break the line
// or steer a terminal, is escaped as printable() does it (\n, \r, \t, or
// \xHH for each of its bytes). Controls are C0, DEL and the C1 controls
// U+0080 to U+009F; a byte that is not part of well-formed UTF-8 is escaped
// too, since read as Latin-1 it may be a C1 control.
std::string withControlsEscaped(std::string_view text);
