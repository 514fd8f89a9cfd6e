// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct LogStoreBlock;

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
class LogStore
{
public:
    static constexpr std::size_t kBlockBytes = 64 * 1024;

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
    };

    LogStore();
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
    std::vector<QByteArrayView> chunks() const;
    Snapshot snapshot(qint64 pos, qint64 length) const;

    void append(std::string_view bytes);
    void insert(qint64 pos, std::string_view bytes);
    void remove(qint64 pos, qint64 length);
    void clear();

    // Number of blocks; for tests of the block boundaries.
    std::size_t blockCount() const { return m_blocks.size(); }

private:
    using Block = LogStoreBlock;

    std::size_t blockAt(qint64 pos) const;
    Block &writable(std::size_t index);
    void rebuildBreaks(std::size_t index);
    void recount(std::size_t from);
    void splitLarge(std::size_t index);
    void dropEmpty();
    bool lastByteIsCr(std::size_t index) const;

    std::vector<std::shared_ptr<Block>> m_blocks;
    // Per block: its first byte's offset and the number of line breaks in
    // the blocks before it.
    std::vector<qint64> m_blockStart;
    std::vector<qint64> m_breaksBefore;
    qint64 m_size = 0;
    qint64 m_breaks = 0;
};
