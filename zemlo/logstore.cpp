// SPDX-License-Identifier: MIT
#include "logstore.h"

#include <algorithm>
#include <cstring>

// One block of the log: its bytes and the offsets of the LF bytes in it that
// end a CR LF pair (the CR may be the last byte of the block before).
struct LogStoreBlock
{
    std::string bytes;
    std::vector<std::uint16_t> breaks;
};
static_assert(LogStore::kBlockBytes - 1 <= UINT16_MAX, "break offsets must fit");

std::vector<QByteArrayView> LogStore::Snapshot::chunks() const
{
    std::vector<QByteArrayView> views;
    views.reserve(m_pieces.size());
    for (const Piece &piece : m_pieces)
        views.emplace_back(piece.block->bytes.data() + piece.offset, qsizetype(piece.length));
    return views;
}

std::string LogStore::Snapshot::bytes() const
{
    std::string out;
    out.reserve(size_t(m_size));
    for (const Piece &piece : m_pieces)
        out.append(piece.block->bytes, piece.offset, piece.length);
    return out;
}

LogStore::LogStore() = default;
LogStore::~LogStore() = default;

std::size_t LogStore::blockAt(qint64 pos) const
{
    const auto it = std::upper_bound(m_blockStart.begin(), m_blockStart.end(), pos);
    return it == m_blockStart.begin() ? 0 : std::size_t(it - m_blockStart.begin() - 1);
}

LogStore::Block &LogStore::writable(std::size_t index)
{
    std::shared_ptr<Block> &block = m_blocks[index];
    if (block.use_count() > 1) {
        // A snapshot still reads this block: change a copy of it instead.
        auto copy = std::make_shared<Block>(*block);
        if (index + 1 == m_blocks.size())
            copy->bytes.reserve(kBlockBytes);
        block = std::move(copy);
    }
    return *block;
}

bool LogStore::lastByteIsCr(std::size_t index) const
{
    const std::string &bytes = m_blocks[index]->bytes;
    return !bytes.empty() && bytes.back() == '\r';
}

void LogStore::rebuildBreaks(std::size_t index)
{
    Block &block = writable(index);
    block.breaks.clear();
    const char *data = block.bytes.data();
    const std::size_t size = block.bytes.size();
    const bool crBefore = index > 0 && lastByteIsCr(index - 1);
    for (const char *p = data; (p = static_cast<const char *>(std::memchr(p, '\n', size - std::size_t(p - data))));
         ++p) {
        const std::size_t offset = std::size_t(p - data);
        if (offset > 0 ? p[-1] == '\r' : crBefore)
            block.breaks.push_back(std::uint16_t(offset));
    }
    block.breaks.shrink_to_fit();
}

void LogStore::recount(std::size_t from)
{
    m_blockStart.resize(m_blocks.size());
    m_breaksBefore.resize(m_blocks.size());
    qint64 start = 0, breaks = 0;
    if (from > 0 && from <= m_blocks.size()) {
        start = m_blockStart[from - 1] + qint64(m_blocks[from - 1]->bytes.size());
        breaks = m_breaksBefore[from - 1] + qint64(m_blocks[from - 1]->breaks.size());
    } else {
        from = 0;
    }
    for (std::size_t i = from; i < m_blocks.size(); ++i) {
        m_blockStart[i] = start;
        m_breaksBefore[i] = breaks;
        start += qint64(m_blocks[i]->bytes.size());
        breaks += qint64(m_blocks[i]->breaks.size());
    }
    m_size = start;
    m_breaks = breaks;
}

void LogStore::append(std::string_view bytes)
{
    while (!bytes.empty()) {
        if (m_blocks.empty() || m_blocks.back()->bytes.size() >= kBlockBytes) {
            if (!m_blocks.empty()) // full: its break list grows no more
                writable(m_blocks.size() - 1).breaks.shrink_to_fit();
            auto block = std::make_shared<Block>();
            block->bytes.reserve(kBlockBytes);
            m_blocks.push_back(std::move(block));
            m_blockStart.push_back(m_size);
            m_breaksBefore.push_back(m_breaks);
        }
        const std::size_t index = m_blocks.size() - 1;
        Block &block = writable(index);
        const std::size_t offset = block.bytes.size();
        const std::size_t length = std::min(bytes.size(), kBlockBytes - offset);
        block.bytes.append(bytes.substr(0, length));
        bool crBefore = offset > 0 ? block.bytes[offset - 1] == '\r' : index > 0 && lastByteIsCr(index - 1);
        for (std::size_t i = offset; i < offset + length; ++i) {
            const char c = block.bytes[i];
            if (c == '\n' && crBefore) {
                block.breaks.push_back(std::uint16_t(i));
                ++m_breaks;
            }
            crBefore = c == '\r';
        }
        m_size += qint64(length);
        bytes.remove_prefix(length);
    }
}

void LogStore::splitLarge(std::size_t index)
{
    const std::string &bytes = m_blocks[index]->bytes;
    if (bytes.size() <= kBlockBytes)
        return;
    // Half-full pieces leave room for more typing before the next split.
    constexpr std::size_t piece = kBlockBytes / 2;
    std::vector<std::shared_ptr<Block>> pieces;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        auto block = std::make_shared<Block>();
        block->bytes.assign(bytes, at, piece);
        pieces.push_back(std::move(block));
    }
    const std::size_t count = pieces.size();
    m_blocks.erase(m_blocks.begin() + std::ptrdiff_t(index));
    m_blocks.insert(m_blocks.begin() + std::ptrdiff_t(index), pieces.begin(), pieces.end());
    for (std::size_t i = index; i < index + count; ++i)
        rebuildBreaks(i);
}

void LogStore::insert(qint64 pos, std::string_view bytes)
{
    pos = std::clamp<qint64>(pos, 0, m_size);
    if (bytes.empty())
        return;
    if (pos == m_size) {
        append(bytes);
        return;
    }
    const std::size_t first = blockAt(pos);
    const std::size_t offset = std::size_t(pos - m_blockStart[first]);
    writable(first).bytes.insert(offset, bytes);
    rebuildBreaks(first);
    const std::size_t blocksBefore = m_blocks.size();
    splitLarge(first);
    const std::size_t last = first + (m_blocks.size() - blocksBefore);
    // The block after may start with an LF whose CR came or went.
    if (last + 1 < m_blocks.size())
        rebuildBreaks(last + 1);
    recount(first);
}

void LogStore::remove(qint64 pos, qint64 length)
{
    pos = std::clamp<qint64>(pos, 0, m_size);
    length = std::clamp<qint64>(length, 0, m_size - pos);
    if (length == 0)
        return;
    const std::size_t first = blockAt(pos);
    const std::size_t last = blockAt(pos + length - 1);
    const std::size_t firstOffset = std::size_t(pos - m_blockStart[first]);
    const std::size_t lastEnd = std::size_t(pos + length - m_blockStart[last]);
    if (first == last) {
        writable(first).bytes.erase(firstOffset, lastEnd - firstOffset);
    } else {
        writable(first).bytes.resize(firstOffset);
        writable(last).bytes.erase(0, lastEnd);
        m_blocks.erase(m_blocks.begin() + std::ptrdiff_t(first) + 1, m_blocks.begin() + std::ptrdiff_t(last));
    }
    // Emptied blocks go. The block now at the cut changed, and so may the
    // break at the start of the block after it.
    for (std::size_t i = first; i < std::min(first + 2, m_blocks.size());) {
        if (m_blocks[i]->bytes.empty())
            m_blocks.erase(m_blocks.begin() + std::ptrdiff_t(i));
        else
            ++i;
    }
    for (std::size_t i = first; i < std::min(first + 2, m_blocks.size()); ++i)
        rebuildBreaks(i);
    recount(first);
}

void LogStore::clear()
{
    m_blocks.clear();
    m_blockStart.clear();
    m_breaksBefore.clear();
    m_size = 0;
    m_breaks = 0;
}

qint64 LogStore::lineStart(qint64 line) const
{
    if (line <= 0)
        return 0;
    if (line > m_breaks)
        return m_size;
    const auto it = std::upper_bound(m_breaksBefore.begin(), m_breaksBefore.end(), line - 1);
    const std::size_t index = std::size_t(it - m_breaksBefore.begin() - 1);
    const qint64 k = line - 1 - m_breaksBefore[index];
    return m_blockStart[index] + m_blocks[index]->breaks[std::size_t(k)] + 1;
}

qint64 LogStore::lineEnd(qint64 line) const
{
    return line + 1 >= lineCount() ? m_size : lineStart(line + 1) - 2;
}

qint64 LogStore::lineOf(qint64 pos) const
{
    if (m_blocks.empty() || pos <= 0)
        return 0;
    pos = std::min(pos, m_size);
    const std::size_t index = blockAt(pos);
    const std::vector<std::uint16_t> &breaks = m_blocks[index]->breaks;
    const qint64 offset = pos - m_blockStart[index];
    const auto before = std::lower_bound(breaks.begin(), breaks.end(), offset,
                                         [](std::uint16_t lf, qint64 off) { return qint64(lf) < off; });
    return m_breaksBefore[index] + qint64(before - breaks.begin());
}

std::string LogStore::lineBytes(qint64 line) const
{
    const qint64 start = lineStart(line);
    return bytes(start, lineEnd(line) - start);
}

std::string LogStore::bytes(qint64 pos, qint64 length) const
{
    std::string out;
    for (const QByteArrayView chunk : snapshot(pos, length).chunks())
        out.append(chunk.data(), size_t(chunk.size()));
    return out;
}

std::vector<QByteArrayView> LogStore::chunks() const
{
    std::vector<QByteArrayView> views;
    views.reserve(m_blocks.size());
    for (const auto &block : m_blocks)
        views.emplace_back(block->bytes.data(), qsizetype(block->bytes.size()));
    return views;
}

LogStore::Snapshot LogStore::snapshot(qint64 pos, qint64 length) const
{
    Snapshot snap;
    pos = std::clamp<qint64>(pos, 0, m_size);
    length = std::clamp<qint64>(length, 0, m_size - pos);
    if (length == 0)
        return snap;
    snap.m_size = length;
    for (std::size_t i = blockAt(pos); length > 0 && i < m_blocks.size(); ++i) {
        const std::size_t offset = std::size_t(pos - m_blockStart[i]);
        const std::size_t take = std::min<std::size_t>(size_t(length), m_blocks[i]->bytes.size() - offset);
        snap.m_pieces.push_back({m_blocks[i], offset, take});
        pos += qint64(take);
        length -= qint64(take);
    }
    return snap;
}
