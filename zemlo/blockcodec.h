// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Compression of the log's sealed blocks with LZ4: a block of repeat-mode
// text shrinks from 64 KiB to about 300 bytes, and any block comes back in
// about 10 microseconds, fast enough that saving a long log costs little
// more than writing it.
//
// A packed block is shorter than the bytes it holds, or it is those bytes
// themselves: text that does not compress (random bytes) is kept as it is,
// so a block never grows by being sealed. The caller keeps the plain size,
// which tells the two apart.
namespace BlockCodec {

// `plain` packed; the result's capacity is its size.
std::string pack(std::string_view plain);

// Whether `packed` is the `plainSize` bytes themselves, kept as they are:
// then they can be read where they lie, without unpacking.
inline bool keptAsIs(std::string_view packed, std::size_t plainSize)
{
    return packed.size() == plainSize;
}

// Unpacks `packed`, which holds `plainSize` bytes, into `out` (room for
// `plainSize` bytes). Returns false if the packed bytes are damaged, which
// only a fault in this process can cause.
bool unpack(std::string_view packed, std::size_t plainSize, char *out);

} // namespace BlockCodec
