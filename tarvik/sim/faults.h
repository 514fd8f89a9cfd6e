// SPDX-License-Identifier: MIT
#pragma once
// Faults the simulated bench injects on request (TARVIK_SIM_FAULTS), so that
// every error path of a caller can be tried without broken hardware.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvik {

enum class FaultOp { Count, Open, Configure, Query, Write, Read, Post };

struct Faults
{
    // What QXI_CountDevices reports instead of the number of adapters.
    std::optional<int32_t> countResult;
    // Per operation, bit i set: the operation fails on adapter i.
    std::array<uint32_t, 7> adapters{};

    bool fails(FaultOp op, int index) const;
};

// Name of an operation as written in TARVIK_SIM_FAULTS.
const char *faultOpName(FaultOp op);

// Parses a comma-separated list of OP or OP=N. "count=N" sets the count's
// result (bare "count" means -1, a failed count); any other OP alone fails on
// every adapter, OP=N on adapter N (0 to 15) only. Blanks around entries are
// allowed; an empty text means no faults. On a malformed text returns nothing
// and sets *error to why.
std::optional<Faults> parseFaults(std::string_view text, std::string *error);

} // namespace tarvik
