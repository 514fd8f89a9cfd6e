// SPDX-License-Identifier: MIT
#include "historylayout.h"

#include "logtext.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLine>

#include <algorithm>
#include <cmath>

// Lays out lines of the log to draw them and to map between byte positions and x coordinates,
// cutting a long line into pieces of about kPieceBytes so that only the pieces needed are worked
// on. xOf, positionAtX and drawLine find a piece and its left edge, then take the piece from the
// cache that piece() fills and evict() trims by last use. Measured widths outlive evicted pieces,
// so left edges can still be looked up. changed() must follow an edit, or cached lines would show
// old text. Offsets count bytes from the line's start; indices count displayed characters within a
// piece.
int HistoryLayout::Piece::indexOf(qint64 offsetInLine) const
{
    // byteOffsets ascends and counts from the piece's start. With {0, 1, 4}, byte 4 gives index 2,
    // byte 2 inside a character also gives 2, the next character, and byte 5 gives 3, the end of
    // the text.
    const auto it = std::lower_bound(byteOffsets.begin(), byteOffsets.end(), offsetInLine - start,
                                     [](int byte, qint64 offset) { return byte < offset; });
    return int(it - byteOffsets.begin());
}

qreal HistoryLayout::Piece::xOfIndex(int index) const
{
    return layout.lineCount() ? layout.lineAt(0).cursorToX(index) : 0;
}

HistoryLayout::HistoryLayout(const HistoryModel &model) : m_model(model) {}

HistoryLayout::~HistoryLayout() = default;

void HistoryLayout::setFont(const QFont &font)
{
    m_font = font;
    // Used by setWidth to estimate the parts of a long line that are not measured yet.
    m_averageWidth = QFontMetricsF(font).averageCharWidth();
    // Layouts and widths made with the old font no longer hold.
    clear();
}

void HistoryLayout::clear()
{
    // noteWidth only ever raises this, so clearing is what lets the widest width shrink again.
    m_widest = 0;
    m_lines.clear();
    m_pieceTotal = 0;
    m_characterTotal = 0;
}

void HistoryLayout::setPreedit(qint64 pos, const QString &text)
{
    // The pieces that show the composed text are laid out anew.
    for (const qint64 at : {m_preeditPos, pos}) {
        if (at < 0)
            continue;
        const auto it = m_lines.find(m_model.store().lineOf(at));
        if (it != m_lines.end()) {
            dropPieces(it->second, 0);
            forgetWidths(it->second);
        }
    }
    // -1 means that nothing is being composed; layOut tests for it.
    m_preeditPos = text.isEmpty() ? -1 : pos;
    m_preedit = text;
}

qint64 HistoryLayout::lineLength(qint64 line) const
{
    return m_model.store().lineEnd(line) - m_model.store().lineStart(line);
}

qint64 HistoryLayout::pieceCount(qint64 line) const
{
    // Rounds up, and an empty line still has one piece to draw the caret in. If kPieceBytes were
    // 100, 201 bytes would make 3 pieces.
    return std::max<qint64>(1, (lineLength(line) + kPieceBytes - 1) / kPieceBytes);
}

qint64 HistoryLayout::pieceBoundary(qint64 line, qint64 k) const
{
    if (k <= 0)
        return 0;
    if (k >= pieceCount(line))
        return lineLength(line);
    // On a character, so that no character is cut between two pieces.
    const qint64 lineStart = m_model.store().lineStart(line);
    return m_model.validPosition(lineStart + k * kPieceBytes) - lineStart;
}

qint64 HistoryLayout::pieceOf(qint64 line, qint64 offsetInLine) const
{
    const qint64 count = pieceCount(line);
    qint64 k = std::clamp<qint64>(offsetInLine / kPieceBytes, 0, count - 1);
    // Snapping may move a boundary forward. If kPieceBytes were 100 and the boundary of piece 1
    // were at 102, offset 101 would first give piece 1 but belongs to piece 0.
    if (k > 0 && offsetInLine < pieceBoundary(line, k))
        --k;
    return k;
}

// Needs piece.start and piece.end to be set; fills in the text, its byte offsets and the layout.
void HistoryLayout::layOut(Piece &piece, qint64 line) const
{
    const qint64 lineStart = m_model.store().lineStart(line);
    piece.text =
        LogText::toDisplay(m_model.store().bytes(lineStart + piece.start, piece.end - piece.start), &piece.byteOffsets);
    piece.layout.setText(piece.text);
    piece.layout.setFont(m_font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    piece.layout.setTextOption(option);
    // Keeps the shaped text after endLayout, so that drawing and cursor look-ups do not shape it
    // again.
    piece.layout.setCacheEnabled(true);
    if (m_preeditPos >= 0 && m_preeditPos >= lineStart + piece.start && m_preeditPos <= lineStart + piece.end)
        piece.layout.setPreeditArea(piece.indexOf(m_preeditPos - lineStart), m_preedit);
    piece.layout.beginLayout();
    QTextLine textLine = piece.layout.createLine();
    if (textLine.isValid()) {
        // Wide enough for the whole piece to fit on the single line that is created.
        textLine.setLineWidth(1e9);
        textLine.setPosition(QPointF(0, 0));
    }
    piece.layout.endLayout();
}

// Returns the cached piece or lays it out. Either way lastUse becomes the highest number given
// out, which is what evict goes by.
HistoryLayout::Piece &HistoryLayout::piece(qint64 line, qint64 k)
{
    Line &entry = m_lines[line];
    std::unique_ptr<Piece> &slot = entry.pieces[k];
    if (slot) {
        slot->lastUse = ++m_uses;
        return *slot;
    }
    slot = std::make_unique<Piece>();
    Piece &made = *slot;
    made.start = pieceBoundary(line, k);
    made.end = pieceBoundary(line, k + 1);
    layOut(made, line);
    // Set before evict can run: with the highest number the new piece is among those kept, so the
    // returned reference stays valid.
    made.lastUse = ++m_uses;
    ++m_pieceTotal;
    m_characterTotal += made.text.size();
    const qint64 count = pieceCount(line);
    // A line of one piece stores no width; widthOf reads it from the piece itself.
    if (count == 1)
        noteWidth(made.layout.maximumWidth());
    else
        setWidth(line, entry, k, made.xOfIndex(int(made.text.size())));
    if (m_pieceTotal > kMaxPieces || m_characterTotal > kMaxCharacters)
        evict();
    return made;
}

void HistoryLayout::setWidth(qint64 line, Line &entry, qint64 k, qreal width)
{
    const qint64 count = pieceCount(line);
    // The number of widths must equal the number of pieces; otherwise they belong to another state
    // of the line. -1 marks a piece as not measured.
    if (qint64(entry.widths.size()) != count) {
        forgetWidths(entry);
        entry.widths.assign(std::size_t(count), -1);
    }
    float &slot = entry.widths[std::size_t(k)];
    if (slot < 0) {
        entry.measured += width;
        ++entry.measuredCount;
    } else {
        // Replaces the old width in the sum, so a piece measured twice counts once.
        entry.measured += width - slot;
    }
    // left[k] is the sum of the widths before piece k, so a new width for k makes wrong only the
    // entries after it. For k = 2 the entries 0 to 2 stay and the rest are built again by
    // pieceLeft.
    if (slot != float(width) && qint64(entry.left.size()) > k + 1)
        entry.left.resize(std::size_t(k + 1));
    slot = float(width);
    // Pieces not measured yet count as average characters.
    const double unmeasured = double(count - entry.measuredCount) * double(kPieceBytes);
    noteWidth(entry.measured + unmeasured * m_averageWidth);
}

qreal HistoryLayout::widthOf(qint64 line, qint64 k)
{
    const qint64 count = pieceCount(line);
    if (count == 1) {
        const Piece &only = piece(line, 0);
        return only.xOfIndex(int(only.text.size()));
    }
    Line &entry = m_lines[line];
    if (qint64(entry.widths.size()) == count && entry.widths[std::size_t(k)] >= 0)
        return entry.widths[std::size_t(k)];
    // A piece that is still laid out gives its width without a second layout.
    const auto cached = entry.pieces.find(k);
    if (cached != entry.pieces.end() && cached->second) {
        const qreal width = cached->second->xOfIndex(int(cached->second->text.size()));
        setWidth(line, entry, k, width);
        return width;
    }
    // Measured only: pieces out of view are not kept laid out.
    Piece measured;
    measured.start = pieceBoundary(line, k);
    measured.end = pieceBoundary(line, k + 1);
    layOut(measured, line);
    const qreal width = measured.xOfIndex(int(measured.text.size()));
    setWidth(line, entry, k, width);
    return width;
}

void HistoryLayout::forgetWidths(Line &line)
{
    line.widths.clear();
    line.left.clear();
    line.measured = 0;
    line.measuredCount = 0;
}

// The x where piece k starts, relative to the line's start; k equal to the piece count gives the
// line's right end.
qreal HistoryLayout::pieceLeft(qint64 line, qint64 k)
{
    if (k <= 0)
        return 0;
    // Measured once from the line's start on, then looked up.
    const qint64 count = pieceCount(line);
    if (count == 1)
        return widthOf(line, 0);
    k = std::min(k, count);
    Line &entry = m_lines[line];
    // Done before the loop below: setWidth clears `left` when the sizes differ, which would empty
    // it while it is being filled.
    if (qint64(entry.widths.size()) != count) {
        forgetWidths(entry);
        entry.widths.assign(std::size_t(count), -1);
    }
    if (entry.left.empty())
        entry.left.push_back(0);
    // The last entry is the start of piece `next`; adding that piece's width gives the start of
    // the one after it.
    while (qint64(entry.left.size()) <= k) {
        const qint64 next = qint64(entry.left.size()) - 1;
        const qreal width = widthOf(line, next);
        entry.left.push_back(entry.left.back() + width);
    }
    return entry.left[std::size_t(k)];
}

qint64 HistoryLayout::pieceAtX(qint64 line, qreal x)
{
    const qint64 count = pieceCount(line);
    // Asking for the start of piece 1 also makes sure that `left` has at least two entries, so
    // `known` begins at 1 or more.
    if (count == 1 || x < pieceLeft(line, 1))
        return 0;
    // Past the starts known so far, pieces are measured one by one, and
    // only until one starts right of x.
    qint64 known = qint64(m_lines[line].left.size()) - 1;
    while (known + 1 < count && pieceLeft(line, known) <= x)
        ++known;
    pieceLeft(line, known); // the search below reads up to it
    const std::vector<double> &left = m_lines[line].left;
    // Finds the first start right of x; the piece before it holds x. With starts 0, 500, 1000 and
    // 1500, x = 700 stops at index 2 and gives piece 1. An x past the end of the line gives the
    // last piece.
    const auto after = std::upper_bound(left.begin() + 1, left.begin() + std::ptrdiff_t(known) + 1, double(x));
    return std::min(count - 1, qint64(after - left.begin()) - 1);
}

void HistoryLayout::noteWidth(qreal width)
{
    // Capped before the conversion, as a value too large for int would not convert.
    const int rounded = int(std::min<qreal>(std::ceil(width), INT_MAX / 2));
    if (rounded > m_widest) {
        m_widest = rounded;
        if (m_widestGrew)
            m_widestGrew();
    }
}

void HistoryLayout::dropPieces(Line &line, qint64 fromPiece)
{
    for (auto it = line.pieces.lower_bound(fromPiece); it != line.pieces.end();) {
        // Both totals must follow each removal, since piece() compares them with the limits to
        // decide when to evict.
        if (it->second) {
            --m_pieceTotal;
            m_characterTotal -= it->second->text.size();
        }
        it = line.pieces.erase(it);
    }
}

void HistoryLayout::evict()
{
    // Keep the more recently used half.
    std::vector<quint64> uses;
    uses.reserve(m_pieceTotal);
    for (const auto &[number, line] : m_lines) {
        for (const auto &[k, piece] : line.pieces) {
            if (piece)
                uses.push_back(piece->lastUse);
        }
    }
    if (uses.empty())
        return;
    // Use numbers are unique, so the median splits the pieces cleanly: for 3, 9, 5 and 7 it is 7,
    // and the pieces used at 7 and 9 stay. Dropping half at once leaves room, so eviction does not
    // run again for each new piece.
    auto middle = uses.begin() + std::ptrdiff_t(uses.size() / 2);
    std::nth_element(uses.begin(), middle, uses.end());
    const quint64 keepFrom = *middle;
    for (auto line = m_lines.begin(); line != m_lines.end();) {
        for (auto it = line->second.pieces.begin(); it != line->second.pieces.end();) {
            if (!it->second || it->second->lastUse < keepFrom) {
                if (it->second) {
                    --m_pieceTotal;
                    m_characterTotal -= it->second->text.size();
                }
                it = line->second.pieces.erase(it);
            } else {
                ++it;
            }
        }
        // A line with measured widths keeps its entry even without pieces, as measuring a long
        // line again is costly.
        if (line->second.pieces.empty() && line->second.widths.empty())
            line = m_lines.erase(line);
        else
            ++line;
    }
}

// Expects the store to hold the edited text already, as the piece count is taken from it.
void HistoryLayout::changed(const HistoryModel::Change &change)
{
    auto it = m_lines.lower_bound(change.firstLine);
    if (it != m_lines.end() && it->first == change.firstLine) {
        // Pieces of the first line that end well before the edit keep their
        // bytes and their boundaries (found from the bytes around them).
        Line &line = it->second;
        const qint64 unchanged = change.start - m_model.store().lineStart(change.firstLine);
        // The margin of 3 bytes drops a piece whose end lies too close to the edit. If kPieceBytes
        // were 100, an edit at offset 202 would keep only piece 0, and one at 203 pieces 0 and 1.
        const qint64 kept = std::max<qint64>(0, (unchanged - 3) / kPieceBytes);
        dropPieces(line, kept);
        const qint64 count = pieceCount(change.firstLine);
        if (count > 1 && !line.widths.empty()) {
            const std::size_t keep = std::size_t(std::min<qint64>({kept, qint64(line.widths.size()), count}));
            // Cuts off the widths from the edit on, then grows the list to the new piece count
            // with unmeasured entries.
            line.widths.resize(keep);
            line.widths.resize(std::size_t(count), -1);
            // The start of piece `keep` depends only on kept widths, so that entry stays valid
            // too.
            if (line.left.size() > keep + 1)
                line.left.resize(keep + 1);
            line.measured = 0;
            line.measuredCount = 0;
            for (std::size_t k = 0; k < keep; ++k) {
                if (line.widths[k] >= 0) {
                    line.measured += line.widths[k];
                    ++line.measuredCount;
                }
            }
        } else {
            forgetWidths(line);
        }
        ++it;
    }
    std::map<qint64, Line> renumbered;
    while (it != m_lines.end()) {
        // Without a change in the number of lines, those after the edit keep their numbers and
        // their layouts.
        if (it->first > change.lastLineBefore && change.lineDelta == 0)
            break;
        if (it->first > change.lastLineBefore)
            renumbered.emplace(it->first + change.lineDelta, std::move(it->second));
        else
            dropPieces(it->second, 0);
        it = m_lines.erase(it);
    }
    m_lines.merge(renumbered);
}

qreal HistoryLayout::xOf(qint64 pos)
{
    const LogStore &store = m_model.store();
    const qint64 line = store.lineOf(pos);
    // A position within the line break counts as the end of the line.
    const qint64 offset = std::min(pos, store.lineEnd(line)) - store.lineStart(line);
    const qint64 k = pieceOf(line, offset);
    const qreal left = pieceLeft(line, k);
    const Piece &at = piece(line, k);
    return left + at.xOfIndex(at.indexOf(offset));
}

qint64 HistoryLayout::positionAtX(qint64 line, qreal x)
{
    const qint64 k = pieceAtX(line, x);
    const qreal left = pieceLeft(line, k);
    const Piece &at = piece(line, k);
    const int index = at.layout.lineCount() ? at.layout.lineAt(0).xToCursor(x - left) : 0;
    const qint64 lineStart = m_model.store().lineStart(line);
    // An index past the last character has no byte offset of its own and stands for the piece's
    // end.
    return lineStart + (index >= int(at.byteOffsets.size()) ? at.end : at.start + at.byteOffsets[std::size_t(index)]);
}

void HistoryLayout::drawLine(QPainter &painter, qint64 line, QPointF origin, qreal left, qreal right,
                             const Marks &marks)
{
    const qint64 lineStart = m_model.store().lineStart(line);
    const qint64 count = pieceCount(line);
    // Most lines are one piece, found and measured in one look-up.
    qint64 k = count == 1 ? 0 : pieceAtX(line, left);
    // x counts from the start of the line, and pieces are drawn until one would start right of
    // `right`.
    for (qreal x = k == 0 ? 0 : pieceLeft(line, k); k < count && x <= right; ++k) {
        const qreal width = count == 1 ? 0 : widthOf(line, k);
        const Piece &at = piece(line, k);
        const qint64 start = lineStart + at.start, end = lineStart + at.end;
        QList<QTextLayout::FormatRange> ranges;
        // The selection is cut to this piece. For a piece over bytes 300 to 400 and a selection
        // from 350 to 600, bytes 350 to 400 are marked here and the next piece goes on from 400.
        if (marks.selectionStart < marks.selectionEnd && marks.selectionStart <= end && marks.selectionEnd >= start) {
            const int from = at.indexOf(std::max(marks.selectionStart, start) - lineStart);
            const int to = at.indexOf(std::min(marks.selectionEnd, end) - lineStart);
            QTextCharFormat selected;
            selected.setBackground(marks.highlight);
            selected.setForeground(marks.highlightedText);
            if (to > from)
                ranges.append({from, to - from, selected});
        }
        const QPointF pieceOrigin = origin + QPointF(x, 0);
        at.layout.draw(&painter, pieceOrigin, ranges);
        const bool last = k + 1 == count;
        // A caret on the boundary of two pieces is drawn by the later one only; at the end of the
        // line the last piece draws it. Layout indices include the composed text, so adding its
        // size puts the caret behind it.
        if (marks.caret >= start && (marks.caret < end || (last && marks.caret == end)))
            at.layout.drawCursor(&painter, pieceOrigin, at.indexOf(marks.caret - lineStart) + int(m_preedit.size()), 1);
        // For a line of one piece the width is read here, from the piece just drawn, which saves a
        // second look-up.
        x += count == 1 ? at.xOfIndex(int(at.text.size())) : width;
        if (last && marks.breakSelected) {
            // The selected line break shows as a space-wide mark.
            painter.fillRect(QRectF(origin.x() + x, origin.y(), marks.breakWidth, marks.lineHeight), marks.highlight);
        }
    }
}
