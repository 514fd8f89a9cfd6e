// SPDX-License-Identifier: MIT
// The two compression libraries the distribution offers, on one 64 KiB block
// of the log's kinds of text (lines of 24 bytes but for the repeat mode's
// own, CR LF between them): the packed size, and the time to pack it (as
// sealing does, once per block) and to unpack it (as every read of a sealed
// block and saving do). The log's store uses the one that saves fastest
// while meeting the memory targets; this program shows the figures behind
// that choice.
//
//   bench_codec

#include "benchsupport.h"

#include <lz4.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBlock = 64 * 1024;

std::string block(const std::function<std::string(std::int64_t)> &line)
{
    std::string text;
    for (std::int64_t i = 0; text.size() < kBlock; ++i)
        text += (i ? "\r\n" : "") + line(i);
    text.resize(kBlock);
    return text;
}

// Microseconds per call, best of several rounds.
double microseconds(const std::function<void()> &work)
{
    double best = 1e18;
    for (int round = 0; round < 5; ++round) {
        constexpr int kCalls = 200;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kCalls; ++i)
            work();
        best = std::min(
            best, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kCalls);
    }
    return best;
}

} // namespace

int main()
{
    std::mt19937 random(1);
    const struct
    {
        const char *name;
        std::string text;
    } texts[] = {
        {"repeat mode", block(repeatModeLine)},
        {"numbered lines", block([](std::int64_t i) { return benchLine(i + 1234567); })},
        {"random bytes", block([&](std::int64_t) {
             std::string line(24, '\0');
             for (char &c : line)
                 c = char(random());
             return line;
         })},
    };

    std::vector<char> packed(
        std::max<std::size_t>(ZSTD_compressBound(kBlock), std::size_t(LZ4_compressBound(int(kBlock)))));
    std::string back(kBlock, '\0');
    ZSTD_CCtx *packContext = ZSTD_createCCtx();
    ZSTD_DCtx *unpackContext = ZSTD_createDCtx();
    std::printf("one %zu-byte block       %-10s %9s %10s %10s %10s\n", kBlock, "library", "packed B", "pack us",
                "unpack us", "B/line");
    for (const auto &text : texts) {
        const double lines = double(std::count(text.text.begin(), text.text.end(), '\n') + 1);
        const auto row = [&](const char *library, std::size_t size, double pack, double unpack, bool same) {
            std::printf("  %-22s %-10s %9zu %10.1f %10.1f %10.2f%s\n", text.name, library, size, pack, unpack,
                        double(size) / lines, same ? "" : "  (round trip FAILED)");
        };
        int lz4Size = 0;
        const double lz4Pack = microseconds(
            [&] { lz4Size = LZ4_compress_default(text.text.data(), packed.data(), int(kBlock), int(packed.size())); });
        // Emptied before each unpacking, so that the round trip checked is
        // that library's own.
        back.assign(kBlock, '\0');
        const double lz4Unpack =
            microseconds([&] { LZ4_decompress_safe(packed.data(), back.data(), lz4Size, int(kBlock)); });
        row("lz4", std::size_t(lz4Size), lz4Pack, lz4Unpack, back == text.text);
        for (const int level : {1, 3}) {
            std::size_t zstdSize = 0;
            const double zstdPack = microseconds([&] {
                zstdSize =
                    ZSTD_compressCCtx(packContext, packed.data(), packed.size(), text.text.data(), kBlock, level);
            });
            back.assign(kBlock, '\0');
            const double zstdUnpack =
                microseconds([&] { ZSTD_decompressDCtx(unpackContext, back.data(), kBlock, packed.data(), zstdSize); });
            row(level == 1 ? "zstd -1" : "zstd -3", zstdSize, zstdPack, zstdUnpack, back == text.text);
        }
    }
    ZSTD_freeCCtx(packContext);
    ZSTD_freeDCtx(unpackContext);
    std::printf("(a block is kept unpacked when packing does not make it smaller)\n");
    return 0;
}
