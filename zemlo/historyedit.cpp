// SPDX-License-Identifier: MIT
#include "historyedit.h"

#include "historyeditaccessible.h"
#include "logmimedata.h"
#include "logtext.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextLine>

#include <algorithm>
#include <cmath>

namespace {
// Space around the text inside the viewport, as a plain text edit leaves.
constexpr int kMargin = 4;
// Laid-out lines kept between paints; a screenful is far fewer.
constexpr int kCachedLines = 256;
// Lines counted per entry of the character map used by assistive technology.
constexpr qint64 kLinesPerGroup = 1024;

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

int charClass(QChar c)
{
    return c.isSpace() ? 0 : isWordChar(c) ? 1 : 2;
}

// Whether a key press types its text, as in Qt's own text controls.
bool typesText(const QKeyEvent *event)
{
    const QString text = event->text();
    if (text.isEmpty())
        return false;
    const QChar c = text.at(0);
    if (c.category() == QChar::Other_Format)
        return true;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::ControlModifier || modifiers == (Qt::ControlModifier | Qt::ShiftModifier))
        return false;
    return c.isPrint() || c.category() == QChar::Other_PrivateUse
           || (c.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate());
}

QString translated(const char *text)
{
    // The wording (and translations) of Qt's own text controls.
    return QCoreApplication::translate("QWidgetTextControl", text);
}
} // namespace

CHistoryEdit::CHistoryEdit(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The log window's history control has no border of its own.
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAttribute(Qt::WA_KeyCompression);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setSingleStep(20);
    updateScrollBars();
    CHistoryEditAccessible::installFactory();
}

CHistoryEdit::~CHistoryEdit() = default;

// ---------------------------------------------------------------- the log

void CHistoryEdit::AppendString(CString line)
{
    appendBytes(line, true);
}

void CHistoryEdit::AppendToLine(CString text)
{
    appendBytes(text, false);
}

void CHistoryEdit::appendBytes(std::string_view bytes, bool newLine)
{
    const qint64 oldSize = m_store.size();
    const qint64 lastLine = m_store.lineCount() - 1;
    // Only emptiness decides the separator, never what the log ends with.
    if (newLine && !m_store.isEmpty())
        m_store.append("\r\n");
    m_store.append(bytes);
    if (m_store.size() != oldSize) {
        // Only the last line changed; the lines after it are new.
        m_lines.remove(lastLine);
        forgetCharacters(lastLine);
        notifyEdit(oldSize, QString(), m_store.size() - oldSize);
    }
    scheduleScrollToEnd();
}

void CHistoryEdit::scheduleScrollToEnd()
{
    // Lines often come in bursts. Moving the scroll bar copies the viewport
    // each time, so the move is made once, before the next paint: the last
    // line is in view whenever the log is drawn.
    if (m_scrollPending)
        return;
    m_scrollPending = true;
    QMetaObject::invokeMethod(this, [this] {
        m_scrollPending = false;
        updateScrollBars();
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        viewport()->update();
    }, Qt::QueuedConnection);
}

CString CHistoryEdit::GetLogText() const
{
    return m_store.bytes();
}

void CHistoryEdit::SetLogText(const CString &text)
{
    // A screen reader is told what went; for a long log that would mean
    // building all of its text, so it then hears only that the text changed.
    constexpr qint64 kToldBytes = 1 << 20;
    const bool tell = QAccessible::isActive() && m_store.size() <= kToldBytes;
    const QString removed = tell ? textBetween(0, m_store.size()) : QString();
    m_store.clear();
    m_store.append(text);
    m_caret = m_anchor = 0;
    m_desiredX = -1;
    m_widest = 0;
    forgetLines(0);
    notifyEdit(0, removed, m_store.size());
    updateScrollBars();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
    selectionChanged();
}

QByteArray CHistoryEdit::logTextBytes() const
{
    return QByteArray::fromStdString(m_store.bytes());
}

// ------------------------------------------------------------ line views

CHistoryEdit::LineView &CHistoryEdit::lineView(qint64 line) const
{
    std::shared_ptr<LineView> &slot = m_lines[line];
    if (!slot) {
        slot = std::make_shared<LineView>();
        LineView &view = *slot;
        view.text = LogText::toDisplay(m_store.lineBytes(line), &view.byteOffsets);
        view.layout.setText(view.text);
        view.layout.setFont(font());
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        option.setFlags(QTextOption::IncludeTrailingSpaces);
        view.layout.setTextOption(option);
        view.layout.setCacheEnabled(true);
        if (!m_preedit.isEmpty() && m_store.lineOf(m_caret) == line)
            view.layout.setPreeditArea(charIndexOf(view, m_caret - m_store.lineStart(line)), m_preedit);
        view.layout.beginLayout();
        QTextLine textLine = view.layout.createLine();
        if (textLine.isValid()) {
            textLine.setLineWidth(1e9);
            textLine.setPosition(QPointF(0, 0));
        }
        view.layout.endLayout();
        const int width = int(std::ceil(view.layout.maximumWidth()));
        if (width > m_widest) {
            m_widest = width;
            // The sideways range grows with the widest line seen; the scroll
            // bar is updated once control returns to the event loop.
            if (!m_rangePending) {
                m_rangePending = true;
                QMetaObject::invokeMethod(const_cast<CHistoryEdit *>(this), [this] {
                    m_rangePending = false;
                    const_cast<CHistoryEdit *>(this)->updateScrollBars();
                }, Qt::QueuedConnection);
            }
        }
    }
    return *slot;
}

void CHistoryEdit::forgetCharacters(qint64 fromLine) const
{
    const std::size_t keptGroups = std::size_t(fromLine / kLinesPerGroup + 1);
    if (m_groupCharacters.size() > keptGroups)
        m_groupCharacters.resize(keptGroups);
}

void CHistoryEdit::forgetLines(qint64 fromLine) const
{
    forgetCharacters(fromLine);
    for (auto it = m_lines.begin(); it != m_lines.end();) {
        if (it.key() >= fromLine)
            it = m_lines.erase(it);
        else
            ++it;
    }
}

int CHistoryEdit::charIndexOf(const std::vector<int> &byteOffsets, qint64 offsetInLine)
{
    const auto it = std::lower_bound(byteOffsets.begin(), byteOffsets.end(), offsetInLine,
                                     [](int byte, qint64 offset) { return byte < offset; });
    return int(it - byteOffsets.begin());
}

qint64 CHistoryEdit::charactersBeforeLine(qint64 line) const
{
    // Ranges that start and end at line starts map to display text on their
    // own: no character of the mapping spans a line break.
    const auto charactersBetween = [this](qint64 fromLine, qint64 toLine) {
        const qint64 from = m_store.lineStart(fromLine);
        return qint64(LogText::toDisplay(m_store.bytes(from, m_store.lineStart(toLine) - from)).size());
    };
    const qint64 group = line / kLinesPerGroup;
    if (m_groupCharacters.empty())
        m_groupCharacters.push_back(0);
    while (qint64(m_groupCharacters.size()) <= group) {
        const qint64 next = qint64(m_groupCharacters.size());
        m_groupCharacters.push_back(m_groupCharacters.back()
                                    + charactersBetween((next - 1) * kLinesPerGroup, next * kLinesPerGroup));
    }
    return m_groupCharacters[size_t(group)] + charactersBetween(group * kLinesPerGroup, line);
}

qint64 CHistoryEdit::characterOfPosition(qint64 pos) const
{
    pos = std::clamp<qint64>(pos, 0, m_store.size());
    const qint64 line = m_store.lineOf(pos);
    const qint64 start = m_store.lineStart(line);
    std::vector<int> offsets;
    LogText::toDisplay(m_store.lineBytes(line), &offsets);
    return charactersBeforeLine(line) + charIndexOf(offsets, std::min(pos, m_store.lineEnd(line)) - start);
}

qint64 CHistoryEdit::characterCount() const
{
    const qint64 last = m_store.lineCount() - 1;
    return charactersBeforeLine(last) + lineText(last).size();
}

qint64 CHistoryEdit::positionOfCharacter(qint64 character) const
{
    if (character <= 0)
        return 0;
    // The group holding the character, then its line.
    const qint64 lastGroup = (m_store.lineCount() - 1) / kLinesPerGroup;
    charactersBeforeLine(0);
    while (m_groupCharacters.back() <= character && qint64(m_groupCharacters.size()) <= lastGroup)
        charactersBeforeLine(qint64(m_groupCharacters.size()) * kLinesPerGroup);
    const auto group = std::upper_bound(m_groupCharacters.begin(), m_groupCharacters.end(), character) - 1;
    qint64 line = qint64(group - m_groupCharacters.begin()) * kLinesPerGroup;
    qint64 before = *group;
    for (;; ++line) {
        std::vector<int> offsets;
        const qint64 length = LogText::toDisplay(m_store.lineBytes(line), &offsets).size();
        if (character <= before + length || line + 1 >= m_store.lineCount()) {
            const qint64 index = character - before;
            return index < length ? m_store.lineStart(line) + offsets[size_t(index)] : m_store.lineEnd(line);
        }
        before += length + 1; // the line and its break
    }
}

void CHistoryEdit::notifyEdit(qint64 start, const QString &removed, qint64 insertedBytes)
{
    if (!QAccessible::isActive())
        return;
    const int at = int(std::min<qint64>(characterOfPosition(start), INT_MAX));
    const QString inserted = textBetween(start, start + insertedBytes);
    if (removed.isEmpty() && inserted.isEmpty())
        return;
    if (removed.isEmpty()) {
        QAccessibleTextInsertEvent event(this, at, inserted);
        QAccessible::updateAccessibility(&event);
    } else if (inserted.isEmpty()) {
        QAccessibleTextRemoveEvent event(this, at, removed);
        QAccessible::updateAccessibility(&event);
    } else {
        QAccessibleTextUpdateEvent event(this, at, removed, inserted);
        QAccessible::updateAccessibility(&event);
    }
}

qint64 CHistoryEdit::positionInLine(qint64 line, int charIndex) const
{
    const LineView &view = lineView(line);
    const qint64 start = m_store.lineStart(line);
    if (charIndex >= int(view.byteOffsets.size()))
        return m_store.lineEnd(line);
    return start + view.byteOffsets[size_t(std::max(0, charIndex))];
}

QString CHistoryEdit::lineText(qint64 line) const
{
    return LogText::toDisplay(m_store.lineBytes(line));
}

int CHistoryEdit::lineHeight() const
{
    // The line pitch a text layout gives a line of this font (its height
    // rounded up), as the plain text edit had.
    return std::max(1, int(std::ceil(QFontMetricsF(font()).height())));
}

int CHistoryEdit::pageLines() const
{
    return std::max(1, (viewport()->height() - kMargin) / lineHeight());
}

qint64 CHistoryEdit::firstVisibleLine() const
{
    return verticalScrollBar()->value();
}

qint64 CHistoryEdit::lineAt(QPoint viewportPos) const
{
    const qint64 line = firstVisibleLine() + std::max(0, viewportPos.y() - kMargin) / lineHeight();
    return std::clamp<qint64>(line, 0, m_store.lineCount() - 1);
}

qint64 CHistoryEdit::positionAt(QPoint viewportPos) const
{
    // Below the last line is the end of the log, as in a plain text edit.
    if (viewportPos.y() >= kMargin + (m_store.lineCount() - firstVisibleLine()) * lineHeight())
        return m_store.size();
    const qint64 line = lineAt(viewportPos);
    const LineView &view = lineView(line);
    const qreal x = viewportPos.x() - kMargin + horizontalScrollBar()->value();
    const int index = view.layout.lineCount() ? view.layout.lineAt(0).xToCursor(x) : 0;
    return positionInLine(line, index);
}

QRect CHistoryEdit::caretRectAt(qint64 pos) const
{
    const qint64 line = m_store.lineOf(pos);
    const LineView &view = lineView(line);
    const int index = charIndexOf(view, std::min(pos, m_store.lineEnd(line)) - m_store.lineStart(line));
    const qreal x = view.layout.lineCount() ? view.layout.lineAt(0).cursorToX(index) : 0;
    const int top = kMargin + int(line - firstVisibleLine()) * lineHeight();
    return QRect(kMargin + int(x) - horizontalScrollBar()->value(), top, 1, lineHeight());
}

// ------------------------------------------------------------- scrolling

void CHistoryEdit::updateScrollBars()
{
    const int page = pageLines();
    QScrollBar *vertical = verticalScrollBar();
    vertical->setPageStep(page);
    vertical->setRange(0, int(std::clamp<qint64>(m_store.lineCount() - page, 0, INT_MAX)));
    QScrollBar *horizontal = horizontalScrollBar();
    const int visible = std::max(0, viewport()->width() - 2 * kMargin);
    horizontal->setPageStep(std::max(1, visible));
    horizontal->setRange(0, std::max(0, m_widest + 1 - visible));
}

void CHistoryEdit::scrollContentsBy(int, int)
{
    viewport()->update();
}

void CHistoryEdit::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void CHistoryEdit::ensureCaretVisible()
{
    updateScrollBars();
    const qint64 line = m_store.lineOf(m_caret);
    QScrollBar *vertical = verticalScrollBar();
    if (line < vertical->value())
        vertical->setValue(int(line));
    else if (line >= vertical->value() + pageLines())
        vertical->setValue(int(line - pageLines() + 1));
    const QRect caret = caretRect();
    updateScrollBars(); // the caret's line may be the widest seen so far
    QScrollBar *horizontal = horizontalScrollBar();
    const int x = caret.x() + horizontal->value() - kMargin;
    const int visible = std::max(1, viewport()->width() - 2 * kMargin);
    if (x < horizontal->value())
        horizontal->setValue(x);
    else if (x >= horizontal->value() + visible)
        horizontal->setValue(x - visible + 1);
}

// --------------------------------------------------------------- drawing

void CHistoryEdit::paintEvent(QPaintEvent *event)
{
    if (m_lines.size() > kCachedLines)
        m_lines.clear();
    QPainter painter(viewport());
    const int height = lineHeight();
    const qint64 first = firstVisibleLine();
    const qint64 last = std::min(m_store.lineCount() - 1, first + (viewport()->height() - kMargin) / height);
    const qint64 selStart = selectionStart(), selEnd = selectionEnd();
    const qint64 caretLine = m_store.lineOf(m_caret);
    const int x0 = kMargin - horizontalScrollBar()->value();
    const QPalette &pal = palette();
    QTextCharFormat selected;
    selected.setBackground(pal.brush(QPalette::Highlight));
    selected.setForeground(pal.brush(QPalette::HighlightedText));
    painter.setPen(pal.color(QPalette::Text));
    const QRect dirty = event->rect();

    for (qint64 line = first; line <= last; ++line) {
        const int top = kMargin + int(line - first) * height;
        if (top > dirty.bottom() || top + height < dirty.top())
            continue;
        const LineView &view = lineView(line);
        const qint64 start = m_store.lineStart(line), end = m_store.lineEnd(line);
        QList<QTextLayout::FormatRange> ranges;
        if (selStart < selEnd && selStart <= end && selEnd >= start) {
            const int from = charIndexOf(view, std::max(selStart, start) - start);
            const int to = charIndexOf(view, std::min(selEnd, end) - start);
            if (to > from)
                ranges.append({from, to - from, selected});
            if (selEnd > end && line + 1 < m_store.lineCount()) {
                // The selected line break shows as a space-wide mark.
                const qreal x = view.layout.lineCount() ? view.layout.lineAt(0).cursorToX(view.text.size()) : 0;
                painter.fillRect(QRectF(x0 + x, top, fontMetrics().horizontalAdvance(u' '), height),
                                 pal.brush(QPalette::Highlight));
            }
        }
        view.layout.draw(&painter, QPointF(x0, top), ranges);
        if (line == caretLine && m_caretOn && hasFocus())
            view.layout.drawCursor(&painter, QPointF(x0, top),
                                   charIndexOf(view, m_caret - start) + int(m_preedit.size()), 1);
    }
}

// --------------------------------------------------------- caret, editing

void CHistoryEdit::setSelection(qint64 anchor, qint64 caret)
{
    const auto snap = [this](qint64 pos) {
        pos = std::clamp<qint64>(pos, 0, m_store.size());
        const qint64 line = m_store.lineOf(pos);
        return positionInLine(line, charIndexOf(lineView(line), std::min(pos, m_store.lineEnd(line))
                                                                   - m_store.lineStart(line)));
    };
    m_anchor = snap(anchor);
    m_caret = snap(caret);
    m_desiredX = -1;
    ensureCaretVisible();
    restartBlink();
    selectionChanged();
    viewport()->update();
}

void CHistoryEdit::setCaret(qint64 pos, bool select)
{
    m_caret = pos;
    if (!select)
        m_anchor = pos;
    ensureCaretVisible();
    restartBlink();
    selectionChanged();
    viewport()->update();
}

void CHistoryEdit::selectionChanged()
{
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent cursor(this, int(std::min<qint64>(characterOfPosition(m_caret), INT_MAX)));
        QAccessible::updateAccessibility(&cursor);
        if (hasSelection()) {
            QAccessibleTextSelectionEvent selection(
                this, int(std::min<qint64>(characterOfPosition(selectionStart()), INT_MAX)),
                int(std::min<qint64>(characterOfPosition(selectionEnd()), INT_MAX)));
            QAccessible::updateAccessibility(&selection);
        }
    }
    // X11 and others offer the selection to middle-button pastes; the text
    // is only built if some program asks for it.
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setMimeData(new CLogMimeData(m_store.snapshot(selectionStart(), selectionEnd() - selectionStart())),
                               QClipboard::Selection);
}

QString CHistoryEdit::selectedText() const
{
    return textBetween(selectionStart(), selectionEnd());
}

QString CHistoryEdit::textBetween(qint64 start, qint64 end) const
{
    return LogText::toDisplay(m_store.bytes(start, end - start));
}

void CHistoryEdit::replaceRange(qint64 start, qint64 end, const std::string &bytes)
{
    start = std::clamp<qint64>(start, 0, m_store.size());
    end = std::clamp<qint64>(end, start, m_store.size());
    const qint64 firstLine = m_store.lineOf(start);
    const QString removed = QAccessible::isActive() ? textBetween(start, end) : QString();
    m_store.remove(start, end - start);
    m_store.insert(start, bytes);
    // Every line from the edited one on may have changed or moved.
    forgetLines(firstLine);
    // Positions after the edit move with the text; those inside it go to
    // its end.
    const qint64 after = start + qint64(bytes.size());
    const auto shift = [&](qint64 pos) {
        return pos <= start ? pos : pos >= end ? pos - (end - start) + qint64(bytes.size()) : after;
    };
    m_anchor = shift(m_anchor);
    m_caret = shift(m_caret);
    notifyEdit(start, removed, qint64(bytes.size()));
    m_desiredX = -1;
    setCaret(m_caret, true);
}

void CHistoryEdit::insertTyped(const QString &text)
{
    const std::string bytes = LogText::fromTyped(text);
    const qint64 start = selectionStart();
    replaceRange(start, selectionEnd(), bytes);
    setCaret(start + qint64(bytes.size()), false);
}

void CHistoryEdit::deleteSelection()
{
    if (hasSelection())
        insertTyped(QString());
}

void CHistoryEdit::selectAll()
{
    m_anchor = 0;
    m_caret = m_store.size();
    m_desiredX = -1;
    restartBlink();
    selectionChanged();
    viewport()->update();
}

void CHistoryEdit::copy()
{
    if (hasSelection())
        QGuiApplication::clipboard()->setMimeData(
            new CLogMimeData(m_store.snapshot(selectionStart(), selectionEnd() - selectionStart())));
}

void CHistoryEdit::cut()
{
    copy();
    deleteSelection();
}

void CHistoryEdit::paste()
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        return;
    if (data->hasFormat(QLatin1String(CLogMimeData::kBytesFormat))) {
        // From a log: the very bytes that were copied.
        const QByteArray bytes = data->data(QLatin1String(CLogMimeData::kBytesFormat));
        const qint64 start = selectionStart();
        replaceRange(start, selectionEnd(), bytes.toStdString());
        setCaret(start + bytes.size(), false);
    } else if (data->hasText()) {
        insertTyped(data->text());
    }
}

qint64 CHistoryEdit::wordBoundary(qint64 pos, bool forward) const
{
    const qint64 line = m_store.lineOf(pos);
    const LineView &view = lineView(line);
    int index = charIndexOf(view, pos - m_store.lineStart(line));
    const QString &text = view.text;
    if (forward) {
        if (index >= text.size())
            return line + 1 < m_store.lineCount() ? m_store.lineStart(line + 1) : pos;
        const int cls = charClass(text[index]);
        while (cls != 0 && index < text.size() && charClass(text[index]) == cls)
            ++index;
        while (index < text.size() && text[index].isSpace())
            ++index;
    } else {
        if (index == 0)
            return line > 0 ? m_store.lineEnd(line - 1) : pos;
        while (index > 0 && text[index - 1].isSpace())
            --index;
        if (index > 0) {
            const int cls = charClass(text[index - 1]);
            while (index > 0 && charClass(text[index - 1]) == cls)
                --index;
        }
    }
    return positionInLine(line, index);
}

void CHistoryEdit::selectWordAt(qint64 pos)
{
    const qint64 line = m_store.lineOf(pos);
    const LineView &view = lineView(line);
    const QString &text = view.text;
    int index = charIndexOf(view, pos - m_store.lineStart(line));
    if (text.isEmpty())
        return;
    if (index >= text.size())
        index = int(text.size()) - 1;
    const int cls = charClass(text[index]);
    int from = index, to = index + 1;
    while (from > 0 && charClass(text[from - 1]) == cls)
        --from;
    while (to < text.size() && charClass(text[to]) == cls)
        ++to;
    m_anchor = positionInLine(line, from);
    setCaret(positionInLine(line, to), true);
}

qint64 CHistoryEdit::movedPosition(Move move)
{
    const qint64 line = m_store.lineOf(m_caret);
    const LineView &view = lineView(line);
    const int index = charIndexOf(view, m_caret - m_store.lineStart(line));
    const auto vertical = [&](qint64 lines) {
        const qint64 target = std::clamp<qint64>(line + lines, 0, m_store.lineCount() - 1);
        if (m_desiredX < 0)
            m_desiredX = view.layout.lineCount() ? int(view.layout.lineAt(0).cursorToX(index)) : 0;
        const LineView &to = lineView(target);
        const int toIndex = to.layout.lineCount() ? to.layout.lineAt(0).xToCursor(m_desiredX) : 0;
        return positionInLine(target, toIndex);
    };
    switch (move) {
    case Move::PrevChar:
        if (index == 0)
            return line > 0 ? m_store.lineEnd(line - 1) : m_caret;
        return positionInLine(line, view.layout.previousCursorPosition(index));
    case Move::NextChar:
        if (index >= view.text.size())
            return line + 1 < m_store.lineCount() ? m_store.lineStart(line + 1) : m_caret;
        return positionInLine(line, view.layout.nextCursorPosition(index));
    case Move::PrevWord: return wordBoundary(m_caret, false);
    case Move::NextWord: return wordBoundary(m_caret, true);
    case Move::Up: return vertical(-1);
    case Move::Down: return vertical(1);
    case Move::PageUp:
        verticalScrollBar()->setValue(verticalScrollBar()->value() - pageLines());
        return vertical(-pageLines());
    case Move::PageDown:
        verticalScrollBar()->setValue(verticalScrollBar()->value() + pageLines());
        return vertical(pageLines());
    case Move::LineStart: return m_store.lineStart(line);
    case Move::LineEnd: return m_store.lineEnd(line);
    case Move::Start: return 0;
    case Move::End: return m_store.size();
    }
    return m_caret;
}

void CHistoryEdit::moveCaret(Move move, bool select)
{
    const bool keepsColumn = move == Move::Up || move == Move::Down || move == Move::PageUp || move == Move::PageDown;
    if (!keepsColumn)
        m_desiredX = -1;
    if (!select && hasSelection() && (move == Move::PrevChar || move == Move::NextChar)) {
        // An arrow collapses the selection to its side, as edit controls do.
        setCaret(move == Move::PrevChar ? selectionStart() : selectionEnd(), false);
        return;
    }
    // Up and Down keep m_desiredX, the column the caret started from.
    setCaret(movedPosition(move), select);
}

// -------------------------------------------------------------- keyboard

namespace {
struct KeyMove
{
    QKeySequence::StandardKey key;
    int move;
    bool select;
};
} // namespace

bool CHistoryEdit::handleStandardKey(QKeyEvent *event)
{
    static const KeyMove moves[] = {
        {QKeySequence::MoveToPreviousChar, int(Move::PrevChar), false},
        {QKeySequence::MoveToNextChar, int(Move::NextChar), false},
        {QKeySequence::MoveToPreviousWord, int(Move::PrevWord), false},
        {QKeySequence::MoveToNextWord, int(Move::NextWord), false},
        {QKeySequence::MoveToPreviousLine, int(Move::Up), false},
        {QKeySequence::MoveToNextLine, int(Move::Down), false},
        {QKeySequence::MoveToPreviousPage, int(Move::PageUp), false},
        {QKeySequence::MoveToNextPage, int(Move::PageDown), false},
        {QKeySequence::MoveToStartOfLine, int(Move::LineStart), false},
        {QKeySequence::MoveToEndOfLine, int(Move::LineEnd), false},
        {QKeySequence::MoveToStartOfDocument, int(Move::Start), false},
        {QKeySequence::MoveToEndOfDocument, int(Move::End), false},
        {QKeySequence::SelectPreviousChar, int(Move::PrevChar), true},
        {QKeySequence::SelectNextChar, int(Move::NextChar), true},
        {QKeySequence::SelectPreviousWord, int(Move::PrevWord), true},
        {QKeySequence::SelectNextWord, int(Move::NextWord), true},
        {QKeySequence::SelectPreviousLine, int(Move::Up), true},
        {QKeySequence::SelectNextLine, int(Move::Down), true},
        {QKeySequence::SelectPreviousPage, int(Move::PageUp), true},
        {QKeySequence::SelectNextPage, int(Move::PageDown), true},
        {QKeySequence::SelectStartOfLine, int(Move::LineStart), true},
        {QKeySequence::SelectEndOfLine, int(Move::LineEnd), true},
        {QKeySequence::SelectStartOfDocument, int(Move::Start), true},
        {QKeySequence::SelectEndOfDocument, int(Move::End), true},
    };
    for (const KeyMove &m : moves) {
        if (event->matches(m.key)) {
            moveCaret(Move(m.move), m.select);
            return true;
        }
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::Cut)) {
        cut();
    } else if (event->matches(QKeySequence::Paste)) {
        paste();
    } else if (event->matches(QKeySequence::Delete) || event->matches(QKeySequence::DeleteEndOfWord)
               || event->matches(QKeySequence::DeleteStartOfWord) || event->key() == Qt::Key_Backspace) {
        if (!hasSelection()) {
            const bool word = event->matches(QKeySequence::DeleteEndOfWord)
                              || event->matches(QKeySequence::DeleteStartOfWord);
            const bool forward = event->matches(QKeySequence::Delete) || event->matches(QKeySequence::DeleteEndOfWord);
            if (word)
                m_anchor = wordBoundary(m_caret, forward);
            else
                m_anchor = movedPosition(forward ? Move::NextChar : Move::PrevChar);
        }
        deleteSelection();
    } else {
        return false;
    }
    return true;
}

bool CHistoryEdit::isEditKey(QKeyEvent *event) const
{
    if (typesText(event))
        return true;
    static const QKeySequence::StandardKey keys[] = {
        QKeySequence::SelectAll, QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Paste,
        QKeySequence::Delete, QKeySequence::DeleteEndOfWord, QKeySequence::DeleteStartOfWord,
        QKeySequence::MoveToPreviousChar, QKeySequence::MoveToNextChar, QKeySequence::MoveToPreviousWord,
        QKeySequence::MoveToNextWord, QKeySequence::MoveToPreviousLine, QKeySequence::MoveToNextLine,
        QKeySequence::MoveToPreviousPage, QKeySequence::MoveToNextPage, QKeySequence::MoveToStartOfLine,
        QKeySequence::MoveToEndOfLine, QKeySequence::MoveToStartOfDocument, QKeySequence::MoveToEndOfDocument,
        QKeySequence::SelectPreviousChar, QKeySequence::SelectNextChar, QKeySequence::SelectPreviousWord,
        QKeySequence::SelectNextWord, QKeySequence::SelectPreviousLine, QKeySequence::SelectNextLine,
        QKeySequence::SelectPreviousPage, QKeySequence::SelectNextPage, QKeySequence::SelectStartOfLine,
        QKeySequence::SelectEndOfLine, QKeySequence::SelectStartOfDocument, QKeySequence::SelectEndOfDocument};
    for (const QKeySequence::StandardKey key : keys) {
        if (event->matches(key))
            return true;
    }
    return event->key() == Qt::Key_Backspace;
}

bool CHistoryEdit::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // Keys the control uses are not taken as shortcuts of the window.
        auto *key = static_cast<QKeyEvent *>(event);
        if (isEditKey(key)) {
            key->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void CHistoryEdit::keyPressEvent(QKeyEvent *event)
{
    // As in a dialog's multi-line edit field, Enter belongs to the dialog
    // (which hides the log window); Ctrl+Enter starts a new line. Escape and
    // Tab are the dialog's too.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter) {
        if (event->modifiers() & Qt::ControlModifier)
            insertTyped(QStringLiteral("\n"));
        else
            event->ignore();
        return;
    }
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
        event->ignore();
        return;
    }
    if (handleStandardKey(event))
        return;
    if (typesText(event)) {
        insertTyped(event->text());
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void CHistoryEdit::inputMethodEvent(QInputMethodEvent *event)
{
    if (event->replacementLength() > 0 || event->replacementStart() != 0) {
        // Replace characters around the caret, counted in display characters
        // of the caret's line.
        const qint64 line = m_store.lineOf(m_caret);
        const LineView &view = lineView(line);
        const int index = charIndexOf(view, m_caret - m_store.lineStart(line));
        const int from = std::clamp(index + event->replacementStart(), 0, int(view.text.size()));
        const int to = std::clamp(from + event->replacementLength(), from, int(view.text.size()));
        m_anchor = positionInLine(line, from);
        m_caret = positionInLine(line, to);
    }
    if (!event->commitString().isEmpty() || hasSelection())
        insertTyped(event->commitString());
    m_preedit = event->preeditString();
    forgetLines(m_store.lineOf(m_caret));
    viewport()->update();
    event->accept();
}

QVariant CHistoryEdit::inputMethodQuery(Qt::InputMethodQuery query) const
{
    const qint64 line = m_store.lineOf(m_caret);
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImHints:
        return int(Qt::ImhMultiLine);
    case Qt::ImCursorRectangle:
        return QRect(caretRect().translated(viewport()->pos()));
    case Qt::ImFont:
        return font();
    case Qt::ImSurroundingText:
        return lineView(line).text;
    case Qt::ImCursorPosition:
        return charIndexOf(lineView(line), m_caret - m_store.lineStart(line));
    case Qt::ImAnchorPosition: {
        if (m_store.lineOf(m_anchor) != line)
            return inputMethodQuery(Qt::ImCursorPosition);
        return charIndexOf(lineView(line), m_anchor - m_store.lineStart(line));
    }
    case Qt::ImCurrentSelection:
        return selectedText();
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

// ----------------------------------------------------------------- mouse

void CHistoryEdit::mousePressEvent(QMouseEvent *event)
{
    const qint64 pos = positionAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && m_tripleClick.isActive()
        && (event->position().toPoint() - m_doubleClickPos).manhattanLength()
               < QApplication::startDragDistance()) {
        // A third click selects the line, as in Qt's text controls.
        m_tripleClick.stop();
        const qint64 line = m_store.lineOf(pos);
        m_anchor = m_store.lineStart(line);
        setCaret(m_store.lineEnd(line), true);
        return;
    }
    if (event->button() == Qt::LeftButton) {
        m_selecting = true;
        m_desiredX = -1;
        setCaret(pos, event->modifiers() & Qt::ShiftModifier);
    } else if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
        const QMimeData *data = QGuiApplication::clipboard()->mimeData(QClipboard::Selection);
        if (data && data->hasText()) {
            setCaret(pos, false);
            const std::string bytes = data->hasFormat(QLatin1String(CLogMimeData::kBytesFormat))
                ? data->data(QLatin1String(CLogMimeData::kBytesFormat)).toStdString()
                : LogText::fromTyped(data->text());
            replaceRange(pos, pos, bytes);
            setCaret(pos + qint64(bytes.size()), false);
        }
    }
}

void CHistoryEdit::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_selecting || !(event->buttons() & Qt::LeftButton))
        return;
    m_dragPos = event->position().toPoint();
    if (viewport()->rect().contains(m_dragPos)) {
        m_dragTimer.stop();
        setCaret(positionAt(m_dragPos), true);
    } else if (!m_dragTimer.isActive()) {
        // Outside the view the selection goes on growing while the view
        // scrolls towards the pointer.
        m_dragTimer.start(50, this);
        autoScroll();
    }
}

void CHistoryEdit::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_selecting = false;
        m_dragTimer.stop();
    }
}

void CHistoryEdit::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        selectWordAt(positionAt(event->position().toPoint()));
        m_doubleClickPos = event->position().toPoint();
        m_tripleClick.start(QGuiApplication::styleHints()->mouseDoubleClickInterval(), this);
    }
}

void CHistoryEdit::autoScroll()
{
    const QRect view = viewport()->rect();
    QScrollBar *vertical = verticalScrollBar();
    QScrollBar *horizontal = horizontalScrollBar();
    if (m_dragPos.y() < view.top())
        vertical->setValue(vertical->value() - 1 - (view.top() - m_dragPos.y()) / lineHeight());
    else if (m_dragPos.y() > view.bottom())
        vertical->setValue(vertical->value() + 1 + (m_dragPos.y() - view.bottom()) / lineHeight());
    if (m_dragPos.x() < view.left())
        horizontal->setValue(horizontal->value() - 20);
    else if (m_dragPos.x() > view.right())
        horizontal->setValue(horizontal->value() + 20);
    const QPoint inside(std::clamp(m_dragPos.x(), view.left(), view.right()),
                        std::clamp(m_dragPos.y(), view.top(), view.bottom()));
    m_caret = positionAt(inside);
    restartBlink();
    selectionChanged();
    viewport()->update();
}

void CHistoryEdit::contextMenuEvent(QContextMenuEvent *event)
{
    // The menu of a plain text control without undo.
    QMenu menu(this);
    using Slot = void (CHistoryEdit::*)();
    const auto add = [&](const char *text, QKeySequence::StandardKey key, Slot slot) {
        QAction *action = menu.addAction(translated(text));
        action->setShortcut(QKeySequence(key));
        action->setEnabled(slot != nullptr);
        if (slot)
            connect(action, &QAction::triggered, this, slot);
    };
    const bool canPaste = QGuiApplication::clipboard()->mimeData()
                          && QGuiApplication::clipboard()->mimeData()->hasText();
    const bool selected = hasSelection();
    add("&Undo", QKeySequence::Undo, nullptr);
    add("&Redo", QKeySequence::Redo, nullptr);
    menu.addSeparator();
    add("Cu&t", QKeySequence::Cut, selected ? &CHistoryEdit::cut : nullptr);
    add("&Copy", QKeySequence::Copy, selected ? &CHistoryEdit::copy : nullptr);
    add("&Paste", QKeySequence::Paste, canPaste ? &CHistoryEdit::paste : nullptr);
    add("Delete", QKeySequence::Delete, selected ? &CHistoryEdit::deleteSelection : nullptr);
    menu.addSeparator();
    add("Select All", QKeySequence::SelectAll, m_store.isEmpty() ? nullptr : &CHistoryEdit::selectAll);
    menu.exec(event->globalPos());
}

// ------------------------------------------------------- focus and blink

void CHistoryEdit::restartBlink()
{
    m_caretOn = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (hasFocus() && flash > 0)
        m_blinkTimer.start(flash / 2, this);
    else
        m_blinkTimer.stop();
}

void CHistoryEdit::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    restartBlink();
    viewport()->update();
}

void CHistoryEdit::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    m_blinkTimer.stop();
    m_caretOn = false;
    viewport()->update();
}

void CHistoryEdit::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_blinkTimer.timerId()) {
        m_caretOn = !m_caretOn;
        viewport()->update(caretRect().adjusted(-1, 0, 1, 0));
    } else if (event->timerId() == m_dragTimer.timerId()) {
        autoScroll();
    } else if (event->timerId() == m_tripleClick.timerId()) {
        m_tripleClick.stop();
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}

void CHistoryEdit::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        m_lines.clear();
        m_widest = 0;
        updateScrollBars();
        viewport()->update();
    }
}
