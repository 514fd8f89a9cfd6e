// SPDX-License-Identifier: MIT
// libFuzzer target: the byte mapping of the log must give back every byte
// string it is given, must take any display text without failing, and must
// agree with characterEnd on where its characters start.
#include "logtext.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    if (LogText::fromDisplay(LogText::toDisplay(bytes)) != bytes)
        std::abort();
    // The same input read as UTF-16, as text a user might have typed.
    const QStringView typed(reinterpret_cast<const char16_t *>(data), qsizetype(size / 2));
    (void)LogText::fromDisplay(typed);

    std::vector<int> offsets;
    LogText::toDisplay(bytes, &offsets);
    std::vector<bool> starts(size + 1, false);
    for (const int offset : offsets)
        starts[std::size_t(offset)] = true;
    starts[size] = true;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i > 0 && i < size && bytes[i - 1] == '\r' && bytes[i] == '\n')
            continue; // inside a line break: not a character's business
        const std::size_t end = LogText::characterEnd(bytes, i);
        if (starts[i] ? end != i : (end <= i || end > size || !starts[end]))
            std::abort();
    }
    return 0;
}
