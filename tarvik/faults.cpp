// SPDX-License-Identifier: MIT
#include "faults.h"

#include <charconv>

namespace tarvik {

namespace {

constexpr std::array<const char*, 7> kOpNames = {
    "count", "open", "configure", "query", "write", "read", "post"};
constexpr int kMaxAdapterIndex = 15;

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// A whole decimal number, nothing before or after it.
bool parseInt(std::string_view s, int32_t& value)
{
    const char* end = s.data() + s.size();
    auto [ptr, ec] = std::from_chars(s.data(), end, value);
    return !s.empty() && ec == std::errc() && ptr == end;
}

std::string quoted(std::string_view s)
{
    return "\"" + std::string(s) + "\"";
}

} // namespace

bool Faults::fails(FaultOp op, int index) const
{
    return index >= 0 && index <= kMaxAdapterIndex
           && (adapters[size_t(op)] >> index & 1u) != 0;
}

const char* faultOpName(FaultOp op)
{
    return kOpNames[size_t(op)];
}

std::optional<Faults> parseFaults(std::string_view text, std::string* error)
{
    Faults faults;
    if (trimmed(text).empty())
        return faults;

    auto fail = [error](std::string why) -> std::optional<Faults> {
        *error = std::move(why);
        return std::nullopt;
    };

    while (true) {
        const size_t comma = text.find(',');
        const std::string_view entry = trimmed(text.substr(0, comma));
        if (entry.empty())
            return fail("empty entry (write OP or OP=N, separated by commas)");

        const size_t eq = entry.find('=');
        const std::string_view name = trimmed(entry.substr(0, eq));
        const std::optional<std::string_view> arg =
            eq == std::string_view::npos ? std::nullopt
                                         : std::optional(trimmed(entry.substr(eq + 1)));

        size_t op = 0;
        while (op < kOpNames.size() && name != kOpNames[op])
            ++op;
        if (op == kOpNames.size())
            return fail(quoted(name) + " is not an operation "
                        "(count, open, configure, query, write, read or post)");

        if (FaultOp(op) == FaultOp::Count) {
            int32_t result = -1;
            if (arg && !parseInt(*arg, result))
                return fail(quoted(entry) + ": N must be a whole number, such as 0 or -1");
            if (faults.countResult)
                return fail("count is given twice");
            faults.countResult = result;
        } else if (!arg) {
            faults.adapters[op] = ~0u;
        } else {
            int32_t index = -1;
            if (!parseInt(*arg, index) || index < 0 || index > kMaxAdapterIndex)
                return fail(quoted(entry) + ": N must be an adapter index from 0 to "
                            + std::to_string(kMaxAdapterIndex));
            faults.adapters[op] |= 1u << index;
        }

        if (comma == std::string_view::npos)
            return faults;
        text.remove_prefix(comma + 1);
    }
}

} // namespace tarvik
