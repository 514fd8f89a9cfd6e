// SPDX-License-Identifier: MIT
#include "formatted.h"

#include <cstdio>

std::string vformatted(const char *format, va_list args)
{
    // Measured first, then written: vsnprintf consumes its va_list, so the
    // second pass reads a copy.
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    std::string text(length > 0 ? size_t(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}
