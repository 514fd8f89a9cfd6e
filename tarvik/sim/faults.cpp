// SPDX-License-Identifier: MIT
#include "faults.h"

#include "environment.h"

#include <limits>

namespace tarvik {

namespace {

constexpr std::array<const char *, 7> kOpNames = {"count", "open", "configure", "query", "write", "read", "post"};
constexpr int kMaxAdapterIndex = 15;

} // namespace

bool Faults::fails(FaultOp op, int index) const
{
    return index >= 0 && index <= kMaxAdapterIndex && (adapters[size_t(op)] >> index & 1u) != 0;
}

const char *faultOpName(FaultOp op)
{
    return kOpNames[size_t(op)];
}

std::optional<Faults> parseFaults(std::string_view text, std::string *error)
{
    Faults faults;
    if (withoutBlanks(text).empty())
        return faults;

    auto fail = [error](std::string why) -> std::optional<Faults> {
        *error = std::move(why);
        return std::nullopt;
    };

    for (const std::string_view entry : listEntries(text)) {
        if (entry.empty())
            return fail("empty entry (write OP or OP=N, separated by commas)");

        const size_t eq = entry.find('=');
        const std::string_view name = withoutBlanks(entry.substr(0, eq));
        const std::optional<std::string_view> arg =
            eq == std::string_view::npos ? std::nullopt : std::optional(withoutBlanks(entry.substr(eq + 1)));

        size_t op = 0;
        while (op < kOpNames.size() && name != kOpNames[op])
            ++op;
        if (op == kOpNames.size())
            return fail(quotedText(name)
                        + " is not an operation "
                          "(count, open, configure, query, write, read or post)");

        if (FaultOp(op) == FaultOp::Count) {
            int32_t result = -1;
            if (arg) {
                const std::optional<int64_t> value =
                    wholeNumber(*arg, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
                if (!value)
                    return fail(quotedText(entry) + ": N must be a whole number, such as 0 or -1");
                result = int32_t(*value);
            }
            if (faults.countResult)
                return fail("count is given twice");
            faults.countResult = result;
        } else if (!arg) {
            faults.adapters[op] = ~0u;
        } else {
            const std::optional<int64_t> index = wholeNumber(*arg, 0, kMaxAdapterIndex);
            if (!index)
                return fail(quotedText(entry) + ": N must be an adapter index from 0 to "
                            + std::to_string(kMaxAdapterIndex));
            faults.adapters[op] |= 1u << *index;
        }
    }
    return faults;
}

} // namespace tarvik
