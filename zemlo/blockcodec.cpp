// SPDX-License-Identifier: MIT
#include "blockcodec.h"

#include <zstd.h>

#include <memory>

namespace BlockCodec {

namespace {

// Level 1 is the fastest of zstd's standard levels; a higher one buys a few
// percent on log text for several times the sealing cost.
constexpr int kLevel = 1;

struct CompressContextFree
{
    void operator()(ZSTD_CCtx *context) const { ZSTD_freeCCtx(context); }
};
struct DecompressContextFree
{
    void operator()(ZSTD_DCtx *context) const { ZSTD_freeDCtx(context); }
};

// One context a thread, reused: creating one costs more than packing a block.
ZSTD_CCtx *compressContext()
{
    thread_local const std::unique_ptr<ZSTD_CCtx, CompressContextFree> context(ZSTD_createCCtx());
    return context.get();
}

ZSTD_DCtx *decompressContext()
{
    thread_local const std::unique_ptr<ZSTD_DCtx, DecompressContextFree> context(ZSTD_createDCtx());
    return context.get();
}

} // namespace

std::string pack(std::string_view plain)
{
    thread_local std::string scratch;
    scratch.resize(ZSTD_compressBound(plain.size()));
    ZSTD_CCtx *context = compressContext();
    const std::size_t length = context ? ZSTD_compressCCtx(context, scratch.data(), scratch.size(), plain.data(),
                                                           plain.size(), kLevel)
                                       : 0;
    if (context == nullptr || ZSTD_isError(length) || length >= plain.size())
        return std::string(plain);
    return std::string(scratch.data(), length);
}

bool unpack(std::string_view packed, std::size_t plainSize, char *out)
{
    if (packed.size() == plainSize) {
        packed.copy(out, plainSize);
        return true;
    }
    ZSTD_DCtx *context = decompressContext();
    if (context == nullptr)
        return false;
    const std::size_t length = ZSTD_decompressDCtx(context, out, plainSize, packed.data(), packed.size());
    return !ZSTD_isError(length) && length == plainSize;
}

} // namespace BlockCodec
