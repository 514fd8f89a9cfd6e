// SPDX-License-Identifier: MIT
#pragma once
// The TARVIK_* environment variables, read one way by every backend:
//  - Blanks (spaces and tabs) before and after a value, and around each entry
//    of a comma-separated list, are ignored; a value of blanks only counts as
//    unset. A file name (TARVIK_SIM_EEPROM) is the exception: it is taken as
//    it is, since blanks may be part of a name.
//  - A number is written in decimal, with a leading '-' where negative values
//    are allowed (on a negative value only: never "-0"), and nothing else: no
//    '+', no hexadecimal, no fraction.
//  - A diagnostic shows a value as the variable gave it, between double
//    quotes, with every byte that is not printable text escaped (see
//    printable()), so that the line stays one line whatever the value holds.

#include "printable.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik {

struct EnvironmentValue
{
    const char *name;
    std::string_view raw;  // as set; empty when unset
    std::string_view text; // raw without the blanks around it

    bool isSet() const { return !text.empty(); }
    // NAME="value", the value as set and escaped, for a diagnostic.
    std::string quoted() const;
};

// Reads the variable; getenv's storage outlives the value.
EnvironmentValue environmentValue(const char *name);

// text without the spaces and tabs around it.
std::string_view withoutBlanks(std::string_view text);

// A whole decimal number from min to max, as the rule above says; blanks are
// not allowed around it (remove them first).
std::optional<int64_t> wholeNumber(std::string_view text, int64_t min, int64_t max);

// The entries of a comma-separated list, each without the blanks around it;
// empty entries are kept, so that a caller can refuse them.
std::vector<std::string_view> listEntries(std::string_view text);

using ::printable; // common/printable.h

// printable(bytes) between double quotes.
std::string quotedText(std::string_view bytes);

} // namespace tarvik
