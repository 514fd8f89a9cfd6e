// SPDX-License-Identifier: MIT
#include "logstore.h"

#include "blockcodec.h"

#include <QtGlobal>

#include <algorithm>
#include <cstring>

// One block of the log. While plain: its bytes and the offsets of the LF
// bytes in it that end a CR LF pair (the CR may be the last byte of the block
// before). While sealed: its packed bytes, which never change again, and
// what the store's index needs of it without unpacking.
struct LogStoreBlock
{
    std::string bytes;
    std::vector<std::uint16_t> breaks;

    bool sealed = false;
    std::string packed;
    std::uint32_t sealedSize = 0;
    std::uint32_t sealedBreaks = 0;
    char firstByte = 0;
    char lastByte = 0;

    // While plain: the store's change count at its last change.
    std::uint64_t changedAt = 0;

    std::size_t size() const { return sealed ? sealedSize : bytes.size(); }
    std::size_t breakCount() const { return sealed ? sealedBreaks : breaks.size(); }
    bool endsWithCr() const
    {
        return sealed ? sealedSize > 0 && lastByte == '\r' : !bytes.empty() && bytes.back() == '\r';
    }
    bool startsWithLf() const
    {
        return sealed ? sealedSize > 0 && firstByte == '\n' : !bytes.empty() && bytes[0] == '\n';
    }
};
static_assert(LogStore::kBlockBytes - 1 <= UINT16_MAX, "break offsets must fit");

// A sealed block's bytes unpacked, with its line breaks found again.
struct LogStoreUnpacked
{
    std::string bytes;
    std::vector<std::uint16_t> breaks;
};

namespace {

// Adds to `breaks` the offsets of the LF bytes in `bytes`, from `from` on,
// that end a CR LF pair; `crBefore` says whether the byte before the first
// one is a CR.
void addBreaks(std::vector<std::uint16_t> &breaks, std::string_view bytes, std::size_t from, bool crBefore)
{
    const char *data = bytes.data();
    const std::size_t size = bytes.size();
    for (const char *p = data + from;
         (p = static_cast<const char *>(std::memchr(p, '\n', size - std::size_t(p - data)))); ++p) {
        const std::size_t offset = std::size_t(p - data);
        if (offset > 0 ? p[-1] == '\r' : crBefore)
            breaks.push_back(std::uint16_t(offset));
    }
}

std::vector<std::uint16_t> breaksOf(std::string_view bytes, bool crBefore)
{
    std::vector<std::uint16_t> breaks;
    addBreaks(breaks, bytes, 0, crBefore);
    breaks.shrink_to_fit();
    return breaks;
}

// `block`'s packed bytes unpacked into `out`, which has room for them.
void unpackInto(const LogStoreBlock &block, char *out)
{
    // The packed bytes never leave this process, so only a fault in it (a
    // memory error) can damage them: going on would show and save garbage.
    if (!BlockCodec::unpack(block.packed, block.sealedSize, out))
        qFatal("A sealed block of the log (%u bytes) could not be unpacked", unsigned(block.sealedSize));
}

} // namespace

std::vector<QByteArrayView> LogStore::Snapshot::chunks() const
{
    if (m_unpacked.empty()) {
        for (const Piece &piece : m_pieces) {
            if (!piece.block->sealed)
                continue;
            auto bytes = std::make_shared<std::string>(piece.block->sealedSize, '\0');
            unpackInto(*piece.block, bytes->data());
            m_unpacked.push_back(std::move(bytes));
        }
    }
    std::vector<QByteArrayView> views;
    views.reserve(m_pieces.size());
    std::size_t unpacked = 0;
    for (const Piece &piece : m_pieces) {
        const std::string &bytes = piece.block->sealed ? *m_unpacked[unpacked++] : piece.block->bytes;
        views.emplace_back(bytes.data() + piece.offset, qsizetype(piece.length));
    }
    return views;
}

std::string LogStore::Snapshot::bytes() const
{
    std::string out;
    out.reserve(size_t(m_size));
    std::string scratch;
    for (const Piece &piece : m_pieces) {
        const Block &block = *piece.block;
        if (!block.sealed) {
            out.append(block.bytes, piece.offset, piece.length);
        } else if (piece.offset == 0 && piece.length == block.sealedSize) {
            const std::size_t at = out.size();
            out.resize(at + piece.length);
            unpackInto(block, out.data() + at);
        } else {
            scratch.resize(block.sealedSize);
            unpackInto(block, scratch.data());
            out.append(scratch, piece.offset, piece.length);
        }
    }
    return out;
}

LogStore::LogStore() = default;
LogStore::LogStore(Sealing sealing) : m_sealing(sealing) {}
LogStore::~LogStore() = default;

std::size_t LogStore::blockAt(qint64 pos) const
{
    const auto it = std::upper_bound(m_blockStart.begin(), m_blockStart.end(), pos);
    return it == m_blockStart.begin() ? 0 : std::size_t(it - m_blockStart.begin() - 1);
}

void LogStore::changed()
{
    ++m_changes;
    m_pinned.clear();
}

std::shared_ptr<const LogStore::Unpacked> LogStore::cached(const Block *block) const
{
    for (CacheEntry &entry : m_cache) {
        if (entry.block.get() == block) {
            entry.used = ++m_cacheUses;
            return entry.unpacked;
        }
    }
    return nullptr;
}

void LogStore::remember(std::shared_ptr<const Block> block, std::shared_ptr<const Unpacked> unpacked) const
{
    if (m_sealing.cachedBlocks == 0)
        return;
    if (m_cache.size() >= m_sealing.cachedBlocks) {
        const auto oldest = std::min_element(m_cache.begin(), m_cache.end(),
                                             [](const CacheEntry &a, const CacheEntry &b) { return a.used < b.used; });
        m_cache.erase(oldest);
    }
    m_cache.push_back({std::move(block), std::move(unpacked), ++m_cacheUses});
}

std::shared_ptr<const LogStore::Unpacked> LogStore::unpack(std::size_t index) const
{
    const Block &block = *m_blocks[index];
    auto unpacked = std::make_shared<Unpacked>();
    unpacked->bytes.resize(block.sealedSize);
    unpackInto(block, unpacked->bytes.data());
    unpacked->breaks = breaksOf(unpacked->bytes, index > 0 && lastByteIsCr(index - 1));
    return unpacked;
}

LogStore::View LogStore::view(std::size_t index) const
{
    const std::shared_ptr<Block> &block = m_blocks[index];
    if (!block->sealed)
        return {block->bytes, &block->breaks, nullptr};
    std::shared_ptr<const Unpacked> unpacked = cached(block.get());
    if (!unpacked) {
        unpacked = unpack(index);
        remember(block, unpacked);
    }
    return {unpacked->bytes, &unpacked->breaks, unpacked};
}

LogStore::Block &LogStore::writable(std::size_t index)
{
    std::shared_ptr<Block> &block = m_blocks[index];
    if (block->sealed) {
        // Unsealed into a new plain block; snapshots keep the sealed one.
        auto plain = std::make_shared<Block>();
        const auto entry =
            std::find_if(m_cache.begin(), m_cache.end(), [&](const CacheEntry &e) { return e.block == block; });
        if (entry != m_cache.end()) {
            plain->bytes = entry->unpacked->bytes;
            plain->breaks = entry->unpacked->breaks;
            m_cache.erase(entry);
        } else {
            plain->bytes.resize(block->sealedSize);
            unpackInto(*block, plain->bytes.data());
            plain->breaks = breaksOf(plain->bytes, index > 0 && lastByteIsCr(index - 1));
        }
        block = std::move(plain);
    } else if (block.use_count() > 1) {
        // A snapshot still reads this block: change a copy of it instead.
        auto copy = std::make_shared<Block>(*block);
        if (index + 1 == m_blocks.size())
            copy->bytes.reserve(kBlockBytes);
        block = std::move(copy);
    }
    block->changedAt = m_changes;
    return *block;
}

void LogStore::seal(std::size_t index)
{
    std::shared_ptr<Block> &slot = m_blocks[index];
    auto sealed = std::make_shared<Block>();
    sealed->sealed = true;
    sealed->packed = BlockCodec::pack(slot->bytes);
    sealed->sealedSize = std::uint32_t(slot->bytes.size());
    sealed->sealedBreaks = std::uint32_t(slot->breaks.size());
    if (!slot->bytes.empty()) {
        sealed->firstByte = slot->bytes.front();
        sealed->lastByte = slot->bytes.back();
    }
    // The block was in use a moment ago: its plain bytes stay at hand as
    // the unpacked form, moved rather than copied when nothing else holds
    // them.
    auto unpacked = std::make_shared<Unpacked>();
    if (slot.use_count() == 1) {
        unpacked->bytes = std::move(slot->bytes);
        unpacked->breaks = std::move(slot->breaks);
    } else {
        unpacked->bytes = slot->bytes;
        unpacked->breaks = slot->breaks;
    }
    slot = sealed;
    remember(std::move(sealed), std::move(unpacked));
}

void LogStore::sealIdle()
{
    // The last block is where appends go: it stays plain.
    std::vector<std::size_t> plain;
    for (std::size_t i = 0; i + 1 < m_blocks.size(); ++i) {
        if (!m_blocks[i]->sealed)
            plain.push_back(i);
    }
    if (plain.size() <= m_sealing.openBlocks)
        return;
    std::sort(plain.begin(), plain.end(),
              [&](std::size_t a, std::size_t b) { return m_blocks[a]->changedAt < m_blocks[b]->changedAt; });
    for (std::size_t i = 0; i < plain.size() - m_sealing.openBlocks; ++i)
        seal(plain[i]);
}

bool LogStore::lastByteIsCr(std::size_t index) const
{
    return m_blocks[index]->endsWithCr();
}

void LogStore::rebuildBreaks(std::size_t index)
{
    // Only an LF at a sealed block's start depends on anything outside it.
    if (m_blocks[index]->sealed && !m_blocks[index]->startsWithLf())
        return;
    const bool crBefore = index > 0 && lastByteIsCr(index - 1);
    Block &block = writable(index);
    block.breaks = breaksOf(block.bytes, crBefore);
}

void LogStore::recount(std::size_t from)
{
    m_blockStart.resize(m_blocks.size());
    m_breaksBefore.resize(m_blocks.size());
    qint64 start = 0, breaks = 0;
    if (from > 0 && from <= m_blocks.size()) {
        start = m_blockStart[from - 1] + qint64(m_blocks[from - 1]->size());
        breaks = m_breaksBefore[from - 1] + qint64(m_blocks[from - 1]->breakCount());
    } else {
        from = 0;
    }
    for (std::size_t i = from; i < m_blocks.size(); ++i) {
        m_blockStart[i] = start;
        m_breaksBefore[i] = breaks;
        start += qint64(m_blocks[i]->size());
        breaks += qint64(m_blocks[i]->breakCount());
    }
    m_size = start;
    m_breaks = breaks;
}

void LogStore::append(std::string_view bytes)
{
    if (bytes.empty())
        return;
    changed();
    bool started = false;
    while (!bytes.empty()) {
        if (m_blocks.empty() || m_blocks.back()->size() >= kBlockBytes) {
            if (!m_blocks.empty() && !m_blocks.back()->sealed) // full: its break list grows no more
                writable(m_blocks.size() - 1).breaks.shrink_to_fit();
            auto block = std::make_shared<Block>();
            block->bytes.reserve(kBlockBytes);
            m_blocks.push_back(std::move(block));
            m_blockStart.push_back(m_size);
            m_breaksBefore.push_back(m_breaks);
            started = true;
        }
        const std::size_t index = m_blocks.size() - 1;
        Block &block = writable(index);
        const std::size_t offset = block.bytes.size();
        const std::size_t length = std::min(bytes.size(), kBlockBytes - offset);
        block.bytes.append(bytes.substr(0, length));
        const std::size_t breaksBefore = block.breaks.size();
        addBreaks(block.breaks, block.bytes, offset, offset == 0 && index > 0 && lastByteIsCr(index - 1));
        m_breaks += qint64(block.breaks.size() - breaksBefore);
        m_size += qint64(length);
        bytes.remove_prefix(length);
    }
    if (started)
        sealIdle();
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
    // In order, so that the pieces nearest the end of the edit are the
    // last to be sealed.
    for (std::size_t i = index; i < index + count; ++i) {
        ++m_changes;
        rebuildBreaks(i);
    }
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
    changed();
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
    sealIdle();
}

void LogStore::remove(qint64 pos, qint64 length)
{
    pos = std::clamp<qint64>(pos, 0, m_size);
    length = std::clamp<qint64>(length, 0, m_size - pos);
    if (length == 0)
        return;
    changed();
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
        if (m_blocks[i]->size() == 0)
            m_blocks.erase(m_blocks.begin() + std::ptrdiff_t(i));
        else
            ++i;
    }
    for (std::size_t i = first; i < std::min(first + 2, m_blocks.size()); ++i)
        rebuildBreaks(i);
    recount(first);
    sealIdle();
}

void LogStore::clear()
{
    changed();
    m_blocks.clear();
    m_blockStart.clear();
    m_breaksBefore.clear();
    m_cache.clear();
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
    return m_blockStart[index] + (*view(index).breaks)[std::size_t(k)] + 1;
}

qint64 LogStore::lineEnd(qint64 line) const
{
    return line + 1 >= lineCount() ? m_size : lineStart(line + 1) - 2;
}

qint64 LogStore::lineOf(qint64 pos) const
{
    if (m_blocks.empty() || pos <= 0)
        return 0;
    // Every break lies before the end: where appends go needs no search.
    if (pos >= m_size)
        return m_breaks;
    const std::size_t index = blockAt(pos);
    if (m_blocks[index]->breakCount() == 0)
        return m_breaksBefore[index];
    const View block = view(index);
    const qint64 offset = pos - m_blockStart[index];
    const auto before = std::lower_bound(block.breaks->begin(), block.breaks->end(), offset,
                                         [](std::uint16_t lf, qint64 off) { return qint64(lf) < off; });
    return m_breaksBefore[index] + qint64(before - block.breaks->begin());
}

std::string LogStore::lineBytes(qint64 line) const
{
    const qint64 start = lineStart(line);
    return bytes(start, lineEnd(line) - start);
}

// Calls `visit` with the bytes of [pos, pos + length), in order, until it
// returns false. A read of a few blocks goes through the cache. A longer one
// would only push out what the cache holds for the view: it unpacks the
// blocks the cache lacks into a buffer of its own, several whole blocks at
// a time, so that a reader (saving) gets pieces of a useful size.
template<typename Visit>
void LogStore::forEachPiece(qint64 pos, qint64 length, Visit &&visit) const
{
    constexpr std::size_t kBatchBytes = 16 * kBlockBytes;
    pos = std::clamp<qint64>(pos, 0, m_size);
    length = std::clamp<qint64>(length, 0, m_size - pos);
    if (length == 0)
        return;
    const std::size_t first = blockAt(pos);
    const std::size_t last = blockAt(pos + length - 1);
    const bool throughCache = last - first < std::max<std::size_t>(m_sealing.cachedBlocks / 2, 1);
    // Not a string: unpacking writes every byte, nothing need clear them first.
    const std::unique_ptr<char[]> batch(throughCache ? nullptr : new char[kBatchBytes]);
    std::size_t batched = 0;
    const auto flush = [&] {
        const bool more = batched == 0 || visit(std::string_view(batch.get(), batched));
        batched = 0;
        return more;
    };
    for (std::size_t i = first; i <= last; ++i) {
        const Block &block = *m_blocks[i];
        const std::size_t from = i == first ? std::size_t(pos - m_blockStart[i]) : 0;
        const std::size_t to = i == last ? std::size_t(pos + length - m_blockStart[i]) : block.size();
        if (block.sealed && BlockCodec::keptAsIs(block.packed, block.sealedSize)) {
            // Text that did not compress: read where it lies.
            if (!flush() || !visit(std::string_view(block.packed).substr(from, to - from)))
                return;
            continue;
        }
        std::shared_ptr<const Unpacked> hold = block.sealed && !throughCache ? cached(&block) : nullptr;
        if (block.sealed && !throughCache && !hold) {
            // Unpacked whole into the batch; only the range's first and
            // last block may keep less.
            if (batched + block.sealedSize > kBatchBytes && !flush())
                return;
            char *at = batch.get() + batched;
            unpackInto(block, at);
            if (from > 0)
                std::memmove(at, at + from, to - from);
            batched += to - from;
            continue;
        }
        if (!flush())
            return;
        std::string_view bytes = block.bytes;
        if (block.sealed) {
            const View unpacked = hold ? View{hold->bytes, &hold->breaks, hold} : view(i);
            hold = unpacked.hold;
            bytes = unpacked.bytes;
        }
        if (!visit(bytes.substr(from, to - from)))
            return;
    }
    flush();
}

std::string LogStore::bytes(qint64 pos, qint64 length) const
{
    std::string out;
    out.reserve(std::size_t(std::clamp<qint64>(length, 0, m_size)));
    forEachPiece(pos, length, [&](std::string_view piece) {
        out.append(piece);
        return true;
    });
    return out;
}

void LogStore::forEachChunk(const std::function<bool(QByteArrayView)> &visit) const
{
    forEachPiece(0, m_size,
                 [&](std::string_view piece) { return visit(QByteArrayView(piece.data(), qsizetype(piece.size()))); });
}

std::vector<QByteArrayView> LogStore::chunks() const
{
    std::vector<QByteArrayView> views;
    views.reserve(m_blocks.size());
    m_pinned.clear();
    for (std::size_t i = 0; i < m_blocks.size(); ++i) {
        const Block &block = *m_blocks[i];
        if (!block.sealed) {
            views.emplace_back(block.bytes.data(), qsizetype(block.bytes.size()));
            continue;
        }
        std::shared_ptr<const Unpacked> unpacked = cached(&block);
        if (!unpacked)
            unpacked = unpack(i);
        views.emplace_back(unpacked->bytes.data(), qsizetype(unpacked->bytes.size()));
        m_pinned.push_back(std::move(unpacked));
    }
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
        const std::size_t take = std::min<std::size_t>(size_t(length), m_blocks[i]->size() - offset);
        snap.m_pieces.push_back({m_blocks[i], offset, take});
        pos += qint64(take);
        length -= qint64(take);
    }
    return snap;
}

std::size_t LogStore::sealedBlockCount() const
{
    return std::size_t(
        std::count_if(m_blocks.begin(), m_blocks.end(), [](const auto &block) { return block->sealed; }));
}

std::size_t LogStore::heldBytes() const
{
    std::size_t held = 0;
    for (const auto &block : m_blocks)
        held += block->sealed ? block->packed.size() : block->bytes.size();
    return held;
}
