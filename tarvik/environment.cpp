// SPDX-License-Identifier: MIT
#include "environment.h"

#include <charconv>
#include <cstdlib>

namespace tarvik {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

std::string EnvironmentValue::quoted() const
{
    return std::string(name) + "=" + quotedText(raw);
}

EnvironmentValue environmentValue(const char *name)
{
    const char *value = std::getenv(name);
    // A string_view cannot be built from a null pointer, so an unset variable reads the same as
    // one set to nothing.
    const std::string_view raw = value ? value : "";
    return {name, raw, withoutBlanks(raw)};
}

std::string_view withoutBlanks(std::string_view text)
{
    // front() and back() need a non-empty view; a text of blanks only is used up in this first
    // loop.
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::optional<int64_t> wholeNumber(std::string_view text, int64_t min, int64_t max)
{
    int64_t value = 0;
    const char *end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    // "12x" leaves stop short of end, while "+5" and a number too large for int64_t set ec.
    if (text.empty() || ec != std::errc() || stop != end || value < min || value > max)
        return std::nullopt;
    // from_chars takes "-0" for 0; a '-' belongs only to a negative value.
    if (value == 0 && text.front() == '-')
        return std::nullopt;
    return value;
}

std::vector<std::string_view> listEntries(std::string_view text)
{
    std::vector<std::string_view> entries;
    while (true) {
        const size_t comma = text.find(',');
        // Without a comma, substr(0, npos) takes the whole rest, so "a, ,b" gives "a", "" and "b",
        // and an empty text gives one empty entry.
        entries.push_back(withoutBlanks(text.substr(0, comma)));
        if (comma == std::string_view::npos)
            return entries;
        text.remove_prefix(comma + 1);
    }
}

std::string quotedText(std::string_view bytes)
{
    return "\"" + printable(bytes) + "\"";
}

} // namespace tarvik
