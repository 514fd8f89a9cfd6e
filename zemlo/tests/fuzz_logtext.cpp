// SPDX-License-Identifier: MIT
// libFuzzer target: the byte mapping of the log must give back every byte
// string it is given, and must take any display text without failing.
#include "logtext.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    if (LogText::fromDisplay(LogText::toDisplay(bytes)) != bytes)
        std::abort();
    // The same input read as UTF-16, as text a user might have typed.
    const QStringView typed(reinterpret_cast<const char16_t *>(data), qsizetype(size / 2));
    (void)LogText::fromDisplay(typed);
    return 0;
}
