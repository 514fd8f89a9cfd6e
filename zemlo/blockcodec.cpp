// SPDX-License-Identifier: MIT
#include "blockcodec.h"

#include <lz4.h>

#include <climits>

namespace BlockCodec {

std::string pack(std::string_view plain)
{
    if (plain.size() > std::size_t(LZ4_MAX_INPUT_SIZE))
        return std::string(plain);
    thread_local std::string scratch;
    scratch.resize(std::size_t(LZ4_compressBound(int(plain.size()))));
    const int length = LZ4_compress_default(plain.data(), scratch.data(), int(plain.size()), int(scratch.size()));
    if (length <= 0 || std::size_t(length) >= plain.size())
        return std::string(plain);
    return std::string(scratch.data(), std::size_t(length));
}

bool unpack(std::string_view packed, std::size_t plainSize, char *out)
{
    if (keptAsIs(packed, plainSize)) {
        packed.copy(out, plainSize);
        return true;
    }
    if (packed.size() > std::size_t(INT_MAX) || plainSize > std::size_t(INT_MAX))
        return false;
    const int length = LZ4_decompress_safe(packed.data(), out, int(packed.size()), int(plainSize));
    return length >= 0 && std::size_t(length) == plainSize;
}

} // namespace BlockCodec
