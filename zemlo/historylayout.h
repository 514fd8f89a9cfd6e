// SPDX-License-Identifier: MIT
#pragma once

#include "historymodel.h"

#include <QBrush>
#include <QFont>
#include <QTextLayout>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QPainter;

// The history control's laid-out text, for drawing and hit testing. A line
// is laid out in pieces of about kPieceBytes, each only when it is asked
// for, with x measured from the line's start: a very long line costs what
// its pieces in view cost, not what the whole line would. A line's pieces
// left of the view are measured once (their widths are kept, a float each)
// and not kept laid out.
//
// At most kMaxPieces laid-out pieces with at most kMaxCharacters characters
// are kept; adding one beyond that drops the least recently used half, so
// the cache stays bounded however many lines are looked at, painted or not.
class HistoryLayout
{
public:
    static constexpr qint64 kPieceBytes = 2048;
    static constexpr std::size_t kMaxPieces = 256;
    static constexpr qsizetype kMaxCharacters = 128 * 1024;

    // What drawLine shows besides the text.
    struct Marks
    {
        qint64 selectionStart = 0; // byte positions in the log
        qint64 selectionEnd = 0;
        bool breakSelected = false; // the selection goes on past the line
        qint64 caret = -1;          // the caret's position, or -1 for none
        QBrush highlight;
        QBrush highlightedText;
        qreal breakWidth = 0; // size of the selected break's mark
        qreal lineHeight = 0;
    };

    explicit HistoryLayout(const HistoryModel &model);
    ~HistoryLayout();
    HistoryLayout(const HistoryLayout &) = delete;
    HistoryLayout &operator=(const HistoryLayout &) = delete;

    void setFont(const QFont &font);
    // Input-method text being composed at `pos`; empty for none.
    void setPreedit(qint64 pos, const QString &text);
    // Keeps what an edit left alone, numbering the lines after it anew.
    void changed(const HistoryModel::Change &change);
    // Forgets every line, and the widest width seen.
    void clear();
    // Called when the widest line seen so far grows.
    void setWidestGrew(std::function<void()> callback) { m_widestGrew = std::move(callback); }

    // Width of the widest line seen so far; a long line counts with its
    // unmeasured pieces estimated.
    int widest() const { return m_widest; }
    std::size_t cachedPieces() const { return m_pieceTotal; }

    // x of a position, from the start of its line.
    qreal xOf(qint64 pos);
    // The position in `line` nearest to x.
    qint64 positionAtX(qint64 line, qreal x);
    // Draws the part of `line` between x = left and x = right (from the
    // line's start) with the line's start at `origin`.
    void drawLine(QPainter &painter, qint64 line, QPointF origin, qreal left, qreal right, const Marks &marks);

private:
    struct Piece
    {
        qint64 start = 0; // bytes from the line's start
        qint64 end = 0;
        QString text;
        std::vector<int> byteOffsets; // per character, from `start`
        QTextLayout layout;
        quint64 lastUse = 0;
        int indexOf(qint64 offsetInLine) const;
        qreal xOfIndex(int index) const;
    };
    struct Line
    {
        std::map<qint64, std::unique_ptr<Piece>> pieces;
        std::vector<float> widths; // per piece, < 0 until measured; lines of several pieces only
        double measured = 0;       // sum of the measured widths
        qint64 measuredCount = 0;
        std::vector<double> left; // where pieces 0, 1, ... start, as far as known
    };

    qint64 lineLength(qint64 line) const;
    qint64 pieceCount(qint64 line) const;
    qint64 pieceBoundary(qint64 line, qint64 k) const;
    qint64 pieceOf(qint64 line, qint64 offsetInLine) const;
    void layOut(Piece &piece, qint64 line) const;
    Piece &piece(qint64 line, qint64 k);
    qreal widthOf(qint64 line, qint64 k);
    qreal pieceLeft(qint64 line, qint64 k);
    qint64 pieceAtX(qint64 line, qreal x);
    void forgetWidths(Line &line);
    void noteWidth(qreal width);
    void evict();
    void dropPieces(Line &line, qint64 fromPiece);
    void setWidth(qint64 line, Line &entry, qint64 k, qreal width);

    const HistoryModel &m_model;
    QFont m_font;
    qreal m_averageWidth = 0; // of a character of the font, for estimates
    qint64 m_preeditPos = -1;
    QString m_preedit;
    std::map<qint64, Line> m_lines;
    std::size_t m_pieceTotal = 0;
    qsizetype m_characterTotal = 0;
    quint64 m_uses = 0;
    int m_widest = 0;
    std::function<void()> m_widestGrew;
};
