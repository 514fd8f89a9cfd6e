// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct LogStoreBlock;
struct LogStoreUnpacked;

// The log's bytes, with no widget: the text the history control shows and the
// only copy of the log. Lines are separated by CR LF: a line starts after
// each CR LF pair, and nowhere else (a lone CR or LF is part of its line), the
// same rule as the display mapping in logtext.h.
//
// The bytes live in blocks of at most kBlockBytes. Appending fills the last
// block and then starts a new one, so nothing already stored is copied as the
// log grows. An edit inside the log moves only the bytes of one block and
// splits a block that grows too large, so typing costs the same at the top of
// a long log as at its end. Each block keeps the offsets of its line breaks;
// per-block totals make finding a line a binary search over the blocks.
//
// Blocks are shared with snapshots (copies for the clipboard): a block that a
// snapshot still holds is copied before it changes, so a snapshot keeps the
// bytes it was taken of however the log changes afterwards.
//
// Blocks not in use are sealed: compressed, and never changed again (an edit
// in one unseals it into a new plain block). The block being appended to and
// the few blocks edited last stay plain. A sealed block keeps its size and
// line count beside its packed bytes, so finding the block of a line or an
// offset never unpacks anything; its line breaks are found again when it is
// unpacked. A small cache of unpacked blocks serves reads of the same few
// blocks (painting, the accessibility interface, typing). Snapshots share
// sealed blocks as they are and unpack them only when read.
class LogStore
{
public:
    static constexpr std::size_t kBlockBytes = 64 * 1024;

    // How many plain blocks besides the last stay unsealed (the least
    // recently changed are sealed first), and how many unpacked blocks the
    // cache keeps.
    struct Sealing
    {
        std::size_t openBlocks = 2;
        std::size_t cachedBlocks = 8;
    };

    // Bytes of a range of the log as they were when the snapshot was taken.
    class Snapshot
    {
    public:
        Snapshot() = default;
        qint64 size() const { return m_size; }
        // The snapshot's bytes, in order: views into the shared blocks.
        std::vector<QByteArrayView> chunks() const;
        std::string bytes() const;

    private:
        friend class LogStore;
        struct Piece
        {
            std::shared_ptr<const LogStoreBlock> block;
            std::size_t offset;
            std::size_t length;
        };
        std::vector<Piece> m_pieces;
        qint64 m_size = 0;
        // Sealed pieces unpacked for chunks(), kept for the views it returned.
        mutable std::vector<std::shared_ptr<const std::string>> m_unpacked;
    };

    LogStore();
    explicit LogStore(Sealing sealing);
    ~LogStore();
    LogStore(const LogStore &) = delete;
    LogStore &operator=(const LogStore &) = delete;

    qint64 size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    // Always at least 1: an empty log is one empty line.
    qint64 lineCount() const { return m_breaks + 1; }

    // Byte offset where `line` starts (after the CR LF before it).
    qint64 lineStart(qint64 line) const;
    // Byte offset where `line` ends: at the CR of the break after it, or at
    // the end of the log for the last line.
    qint64 lineEnd(qint64 line) const;
    // The line holding byte offset `pos` (0 <= pos <= size()). An offset
    // between the CR and the LF of a break belongs to the line before it.
    qint64 lineOf(qint64 pos) const;
    // The bytes of `line`, without its break.
    std::string lineBytes(qint64 line) const;

    std::string bytes(qint64 pos, qint64 length) const;
    std::string bytes() const { return bytes(0, m_size); }
    // The whole log as views into the blocks, valid until the next change.
    // Sealed blocks are unpacked for it and held until then: to read the
    // whole log once, forEachChunk() needs only one block at a time.
    std::vector<QByteArrayView> chunks() const;
    // Hands the whole log to `visit` in order, one piece at a time, until
    // `visit` returns false; a piece is valid only during its call.
    void forEachChunk(const std::function<bool(QByteArrayView)> &visit) const;
    Snapshot snapshot(qint64 pos, qint64 length) const;

    void append(std::string_view bytes);
    void insert(qint64 pos, std::string_view bytes);
    void remove(qint64 pos, qint64 length);
    void clear();

    // Number of blocks; for tests of the block boundaries.
    std::size_t blockCount() const { return m_blocks.size(); }
    // Number of sealed blocks, and the bytes all blocks hold, packed or
    // plain; for tests and benchmarks of the sealing.
    std::size_t sealedBlockCount() const;
    std::size_t heldBytes() const;

private:
    using Block = LogStoreBlock;
    using Unpacked = LogStoreUnpacked;

    // A block's bytes and line breaks, plain or unpacked (then kept alive
    // by `hold`).
    struct View
    {
        std::string_view bytes;
        const std::vector<std::uint16_t> *breaks = nullptr;
        std::shared_ptr<const Unpacked> hold;
    };
    struct CacheEntry
    {
        std::shared_ptr<const Block> block; // also keeps the key's address from being reused
        std::shared_ptr<const Unpacked> unpacked;
        std::uint64_t used = 0;
    };

    std::size_t blockAt(qint64 pos) const;
    Block &writable(std::size_t index);
    void rebuildBreaks(std::size_t index);
    void recount(std::size_t from);
    void splitLarge(std::size_t index);
    bool lastByteIsCr(std::size_t index) const;
    void changed();

    View view(std::size_t index) const;
    std::shared_ptr<const Unpacked> cached(const Block *block) const;
    std::shared_ptr<const Unpacked> unpack(std::size_t index) const;
    void remember(std::shared_ptr<const Block> block, std::shared_ptr<const Unpacked> unpacked) const;
    void seal(std::size_t index);
    void sealIdle();
    template<typename Visit>
    void forEachPiece(qint64 pos, qint64 length, Visit &&visit) const;

    Sealing m_sealing;
    std::vector<std::shared_ptr<Block>> m_blocks;
    // Per block: its first byte's offset and the number of line breaks in
    // the blocks before it.
    std::vector<qint64> m_blockStart;
    std::vector<qint64> m_breaksBefore;
    qint64 m_size = 0;
    qint64 m_breaks = 0;
    // Counts changes, to tell which plain block was changed least recently.
    std::uint64_t m_changes = 0;

    mutable std::vector<CacheEntry> m_cache;
    mutable std::uint64_t m_cacheUses = 0;
    // Blocks unpacked for chunks(), held until the next change.
    mutable std::vector<std::shared_ptr<const Unpacked>> m_pinned;
};
