// SPDX-License-Identifier: MIT
#include "historyedit.h"

#include "historyeditaccessible.h"
#include "logmimedata.h"
#include "logtext.h"
#include "steadyscrollbar.h"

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

#include <algorithm>
#include <cmath>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
// Space around the text inside the viewport, as a plain text edit leaves.
constexpr int kMargin = 4;
// The longest text told to a screen reader with an edit.
constexpr qint64 kToldBytes = 1 << 20;
// Bytes of the caret's line an input method sees on either side.
constexpr qint64 kSurroundingBytes = 1024;

// What the keys do. One table serves both the key handler and the check
// that keeps the window from taking these keys as its shortcuts.
enum class Action {
    PrevChar,
    NextChar,
    PrevWord,
    NextWord,
    Up,
    Down,
    // Page moves shift the view as well as the caret; the other moves scroll just as far as the
    // caret needs.
    PageUp,
    PageDown,
    LineStart,
    LineEnd,
    Start,
    End,
    SelectAll,
    Copy,
    Cut,
    Paste,
    Undo,
    // The four delete actions remove the selection instead when there is one, which
    // deleteSelection() relies on too.
    DeleteNext,
    DeletePrevious,
    DeleteNextWord,
    DeletePreviousWord,
};

// One row of the key table. `standard` decides the match unless it is UnknownKey, and then `key`
// does.
struct KeyAction
{
    QKeySequence::StandardKey standard; // the platform's binding, or
    Qt::Key key;                        // a key with any modifiers
    Action action;
    // Whether the move extends the selection. doAction() reads it for caret moves and ignores it
    // for editing actions.
    bool select;
};

// In the order they are tried: Ctrl+Backspace deletes a word before the
// bare Backspace entry deletes a character.
constexpr KeyAction kKeyActions[] = {
    {QKeySequence::MoveToPreviousChar, Qt::Key_unknown, Action::PrevChar, false},
    {QKeySequence::MoveToNextChar, Qt::Key_unknown, Action::NextChar, false},
    {QKeySequence::MoveToPreviousWord, Qt::Key_unknown, Action::PrevWord, false},
    {QKeySequence::MoveToNextWord, Qt::Key_unknown, Action::NextWord, false},
    {QKeySequence::MoveToPreviousLine, Qt::Key_unknown, Action::Up, false},
    {QKeySequence::MoveToNextLine, Qt::Key_unknown, Action::Down, false},
    {QKeySequence::MoveToPreviousPage, Qt::Key_unknown, Action::PageUp, false},
    {QKeySequence::MoveToNextPage, Qt::Key_unknown, Action::PageDown, false},
    {QKeySequence::MoveToStartOfLine, Qt::Key_unknown, Action::LineStart, false},
    {QKeySequence::MoveToEndOfLine, Qt::Key_unknown, Action::LineEnd, false},
    {QKeySequence::MoveToStartOfDocument, Qt::Key_unknown, Action::Start, false},
    {QKeySequence::MoveToEndOfDocument, Qt::Key_unknown, Action::End, false},
    {QKeySequence::SelectPreviousChar, Qt::Key_unknown, Action::PrevChar, true},
    {QKeySequence::SelectNextChar, Qt::Key_unknown, Action::NextChar, true},
    {QKeySequence::SelectPreviousWord, Qt::Key_unknown, Action::PrevWord, true},
    {QKeySequence::SelectNextWord, Qt::Key_unknown, Action::NextWord, true},
    {QKeySequence::SelectPreviousLine, Qt::Key_unknown, Action::Up, true},
    {QKeySequence::SelectNextLine, Qt::Key_unknown, Action::Down, true},
    {QKeySequence::SelectPreviousPage, Qt::Key_unknown, Action::PageUp, true},
    {QKeySequence::SelectNextPage, Qt::Key_unknown, Action::PageDown, true},
    {QKeySequence::SelectStartOfLine, Qt::Key_unknown, Action::LineStart, true},
    {QKeySequence::SelectEndOfLine, Qt::Key_unknown, Action::LineEnd, true},
    {QKeySequence::SelectStartOfDocument, Qt::Key_unknown, Action::Start, true},
    {QKeySequence::SelectEndOfDocument, Qt::Key_unknown, Action::End, true},
    {QKeySequence::SelectAll, Qt::Key_unknown, Action::SelectAll, false},
    {QKeySequence::Copy, Qt::Key_unknown, Action::Copy, false},
    {QKeySequence::Cut, Qt::Key_unknown, Action::Cut, false},
    {QKeySequence::Paste, Qt::Key_unknown, Action::Paste, false},
    {QKeySequence::Undo, Qt::Key_unknown, Action::Undo, false},
    {QKeySequence::Delete, Qt::Key_unknown, Action::DeleteNext, false},
    {QKeySequence::DeleteEndOfWord, Qt::Key_unknown, Action::DeleteNextWord, false},
    {QKeySequence::DeleteStartOfWord, Qt::Key_unknown, Action::DeletePreviousWord, false},
    {QKeySequence::UnknownKey, Qt::Key_Backspace, Action::DeletePrevious, false},
};

// The first matching row wins, so the order of the table matters. The pointer leads into the
// constant table and stays valid; null means the control has no action for the key.
const KeyAction *keyAction(QKeyEvent *event)
{
    for (const KeyAction &entry : kKeyActions) {
        // The bare key is compared without its modifiers, so Shift+Backspace still deletes one
        // character.
        if (entry.standard != QKeySequence::UnknownKey ? event->matches(entry.standard) : event->key() == entry.key)
            return &entry;
    }
    return nullptr;
}

// Whether a key press types its text, as in Qt's own text controls.
bool typesText(const QKeyEvent *event)
{
    const QString text = event->text();
    // Arrows, function keys and lone modifiers carry no text.
    if (text.isEmpty())
        return false;
    const QChar c = text.at(0);
    // Format characters such as the zero-width joiner do not count as printable, and some layouts
    // produce them with Ctrl+Shift, so they are accepted before both of those tests.
    if (c.category() == QChar::Other_Format)
        return true;
    // The keypad flag would otherwise make Ctrl with a keypad digit differ from plain Ctrl in the
    // exact comparisons below.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // The comparison is exact, so Ctrl+Alt gets through: that is how AltGr may arrive, and it
    // types characters on many layouts.
    if (modifiers == Qt::ControlModifier || modifiers == (Qt::ControlModifier | Qt::ShiftModifier))
        return false;
    // Control characters such as the U+0008 of Backspace fail here. A character beyond the 16-bit
    // range comes as two units, and isPrint() is false for the first: U+1F600 arrives as D83D DE00
    // and passes by the surrogate test.
    return c.isPrint() || c.category() == QChar::Other_PrivateUse
           || (c.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate());
}

QString translated(const char *text)
{
    // The wording (and translations) of Qt's own text controls.
    return QCoreApplication::translate("QWidgetTextControl", text);
}

// SetLogText() calls this after the old text and its measured lines have been dropped; any
// earlier, there would be little to return. With other C libraries it does nothing.
void giveMemoryBack()
{
#ifdef __GLIBC__
    // Freed blocks of a long log stay with the process otherwise.
    malloc_trim(0);
#endif
}

// The area's bars are the steady ones its constructor gave it.
SteadyScrollBar *steady(QScrollBar *bar)
{
    // The cast is unchecked. It holds as long as both bars are the ones installed in the
    // constructor, so replacing a bar with another class would make this undefined behaviour.
    return static_cast<SteadyScrollBar *>(bar);
}
} // namespace

CHistoryEdit::CHistoryEdit(QWidget *parent) : QAbstractScrollArea(parent)
{
    // The bars go in first, because updateScrollBars() below already casts them through steady().
    setVerticalScrollBar(new SteadyScrollBar(Qt::Vertical, this));
    setHorizontalScrollBar(new SteadyScrollBar(Qt::Horizontal, this));
    // With both bars permanently shown, a growing log never changes the viewport's size by making
    // a bar appear.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The log window's history control has no border of its own.
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    // Without this attribute Qt sends the widget no input method events, and composed text could
    // not be entered.
    setAttribute(Qt::WA_InputMethodEnabled);
    setAttribute(Qt::WA_KeyCompression);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    // The vertical bar counts lines, so its value is the number of the first line shown; the
    // horizontal bar counts pixels.
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setSingleStep(20);
    m_layout.setFont(font());
    // Measuring a line can widen the range in the middle of other work, such as
    // ensureCaretVisible(), so the callback posts the bar update and does not touch the bars
    // itself.
    m_layout.setWidestGrew([this] { scheduleRangeUpdate(); });
    // Edits reach the layout and the screen reader by this route. The editing methods below
    // therefore just call the model and then deal with caret, column and view.
    m_model.setChangeObserver([this](const HistoryModel::Change &change) { changed(change); });
    updateScrollBars();
    CHistoryEditAccessible::installFactory();
}

CHistoryEdit::~CHistoryEdit() = default;

// ---------------------------------------------------------------- the log

void CHistoryEdit::AppendString(CString line)
{
    m_model.append(line, true);
    // The view goes to the end even if the user had scrolled up; caret and selection are not
    // touched here.
    scheduleScrollToEnd();
}

void CHistoryEdit::AppendToLine(CString text)
{
    m_model.append(text, false);
    scheduleScrollToEnd();
}

void CHistoryEdit::scheduleScrollToEnd()
{
    // Lines often come in bursts. Moving the scroll bar copies the viewport
    // each time, so the move is made once, before the next paint: the last
    // line is in view whenever the log is drawn, from its first column.
    if (m_scrollPending)
        return;
    // A hundred lines appended in one burst post a single call: the first sets the flag, and the
    // rest return above.
    m_scrollPending = true;
    // The call is tied to this widget, so Qt drops it if the widget is destroyed before the event
    // loop gets to it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the work, so that a line appended from here on posts a new move.
            m_scrollPending = false;
            // Both batches last until the end of the lambda, so the range and value changes below
            // fall inside them.
            const SteadyScrollBar::Batch vertical(steady(verticalScrollBar())),
                horizontal(steady(horizontalScrollBar()));
            updateScrollBars();
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
            horizontalScrollBar()->setValue(0);
            viewport()->update();
        },
        Qt::QueuedConnection);
}

void CHistoryEdit::scheduleRangeUpdate()
{
    // The sideways range grows with the widest line seen; the scroll bar is
    // updated once control returns to the event loop.
    if (m_rangePending)
        return;
    m_rangePending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_rangePending = false;
            // A move to the end still to come sets the ranges with the
            // value; setting them now would draw the handle away from the
            // end for one frame.
            if (!m_scrollPending)
                updateScrollBars();
        },
        Qt::QueuedConnection);
}

CString CHistoryEdit::GetLogText() const
{
    // The stored bytes, not the display text that selectedText() gives.
    return m_model.store().bytes();
}

void CHistoryEdit::SetLogText(const CString &text)
{
    m_model.setText(text);
    // -1 stands for no remembered column; the next vertical move then takes it from the caret.
    m_desiredX = -1;
    // The widths measured for the old text must go before updateScrollBars() reads the widest
    // line.
    m_layout.clear();
    giveMemoryBack();
    updateScrollBars();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
    // caretMoved() is not used here, as it would scroll to the caret and could undo the move to
    // the top.
    selectionChanged();
}

QByteArray CHistoryEdit::logTextBytes() const
{
    return QByteArray::fromStdString(m_model.store().bytes());
}

// The model's observer, called once the new text is in place: the inserted text is read back from
// the model, while the removed text comes with the change.
void CHistoryEdit::changed(const HistoryModel::Change &change)
{
    // The layout is brought up to date whether or not a screen reader runs, and before one is
    // told, as it may query the control in reply.
    m_layout.changed(change);
    if (!QAccessible::isActive())
        return;
    // A screen reader hears what went and what came. A side longer than
    // kToldBytes is left out, since the event carries its whole text; a
    // change with both sides left out is not told at all, as Qt's AT-SPI
    // bridge passes on no text change without its text.
    const auto told = [](qint64 bytes) { return bytes <= kToldBytes; };
    // An empty string stands both for nothing changed on this side and for a side too long to
    // tell. Replacing 2 MiB with ten bytes is thus told as an insertion of those ten bytes.
    const QString removed = told(change.removed.size()) ? LogText::toDisplay(change.removed.bytes()) : QString();
    const QString inserted =
        told(change.insertedBytes) ? m_model.textBetween(change.start, change.start + change.insertedBytes) : QString();
    if (removed.isEmpty() && inserted.isEmpty())
        return;
    // Events count characters in an int, the store counts bytes in 64 bits. The text before the
    // change is the same before and after it, so one offset serves both the removed and the
    // inserted text.
    const int at = int(std::min<qint64>(m_model.characterOfPosition(change.start), INT_MAX));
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

// -------------------------------------------------------------- geometry

int CHistoryEdit::lineHeight() const
{
    // The line pitch a text layout gives a line of this font (its height
    // rounded up), as the plain text edit had.
    return std::max(1, int(std::ceil(QFontMetricsF(font()).height())));
}

// Whole lines that fit below the top margin: a viewport 500 pixels high with 17-pixel lines gives
// 496 / 17 = 29. At least one, so that paging still moves in a viewport lower than a line.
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
    // The clamp needs lineCount() to be at least 1, even for an empty log.
    return std::clamp<qint64>(line, 0, lineCount() - 1);
}

qint64 CHistoryEdit::positionAt(QPoint viewportPos) const
{
    // Below the last line is the end of the log, as in a plain text edit.
    if (viewportPos.y() >= kMargin + (lineCount() - firstVisibleLine()) * lineHeight())
        return m_model.size();
    // From viewport to text coordinates: the margin comes off and the scrolled distance goes on.
    // Left of the text the result may be negative.
    const qreal x = viewportPos.x() - kMargin + horizontalScrollBar()->value();
    return m_layout.positionAtX(lineAt(viewportPos), x);
}

// Turns a position into viewport coordinates, the reverse of positionAt(). Nothing is cut to the
// view: a position scrolled out gives a rectangle outside the viewport, which ensureCaretVisible()
// depends on.
QRect CHistoryEdit::caretRectAt(qint64 pos) const
{
    const qint64 line = m_model.store().lineOf(pos);
    const qreal x = m_layout.xOf(pos);
    const int top = kMargin + int(line - firstVisibleLine()) * lineHeight();
    // Text x 120.6 with the view scrolled by 100 gives 4 + 120 - 100 = 24.
    return QRect(kMargin + int(x) - horizontalScrollBar()->value(), top, 1, lineHeight());
}

// ------------------------------------------------------------- scrolling

void CHistoryEdit::updateScrollBars()
{
    const int page = pageLines();
    SteadyScrollBar *vertical = steady(verticalScrollBar());
    vertical->setPageStep(page);
    vertical->setShownRange(0, int(std::clamp<qint64>(lineCount() - page, 0, INT_MAX)));
    SteadyScrollBar *horizontal = steady(horizontalScrollBar());
    const int visible = std::max(0, viewport()->width() - 2 * kMargin);
    horizontal->setPageStep(std::max(1, visible));
    // The extra pixel is for the caret behind the last character. With a widest line of 1000 and
    // 600 visible the maximum is 401, and x = 1000 is then the last pixel in view. The widest line
    // is the widest measured so far, so this range can still grow.
    horizontal->setShownRange(0, std::max(0, m_layout.widest() + 1 - visible));
}

void CHistoryEdit::scrollContentsBy(int, int)
{
    // The distances are not needed: paintEvent() reads the bars, which already hold their new
    // values.
    viewport()->update();
}

void CHistoryEdit::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The page follows the viewport's size, so a new size changes both ranges even if the text
    // stays the same.
    updateScrollBars();
}

// Scrolls by the least that brings the caret into view, lines first and then pixels.
void CHistoryEdit::ensureCaretVisible()
{
    // The text may just have grown, and setValue() could not go past the old maximum to a new last
    // line.
    updateScrollBars();
    const qint64 line = m_model.store().lineOf(m_model.caret());
    QScrollBar *vertical = verticalScrollBar();
    if (line < vertical->value())
        vertical->setValue(int(line));
    else if (line >= vertical->value() + pageLines())
        vertical->setValue(int(line - pageLines() + 1));
    const QRect caret = caretRect();
    updateScrollBars(); // the caret's line may be the widest seen so far
    QScrollBar *horizontal = horizontalScrollBar();
    // Takes back the scrolling and margin that caretRectAt() applied, leaving the caret's x within
    // its line, to be compared with the bar's value.
    const int x = caret.x() + horizontal->value() - kMargin;
    const int visible = std::max(1, viewport()->width() - 2 * kMargin);
    // With 600 pixels visible from 0, x = 750 sets 750 - 600 + 1 = 151, so the caret stands on the
    // last visible pixel.
    if (x < horizontal->value())
        horizontal->setValue(x);
    else if (x >= horizontal->value() + visible)
        horizontal->setValue(x - visible + 1);
}

// --------------------------------------------------------------- drawing

void CHistoryEdit::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const int height = lineHeight();
    const qint64 first = firstVisibleLine();
    // Unlike pageLines(), this takes in a line cut by the bottom edge: when 29 whole lines fit,
    // `last` is first + 29, the thirtieth line.
    const qint64 last = std::min(lineCount() - 1, first + (viewport()->height() - kMargin) / height);
    const LogStore &store = m_model.store();
    const qint64 caretLine = store.lineOf(m_model.caret());
    const int scrolled = horizontalScrollBar()->value();
    const QPalette &pal = palette();
    painter.setPen(pal.color(QPalette::Text));
    HistoryLayout::Marks marks;
    marks.selectionStart = m_model.selectionStart();
    marks.selectionEnd = m_model.selectionEnd();
    marks.highlight = pal.brush(QPalette::Highlight);
    marks.highlightedText = pal.brush(QPalette::HighlightedText);
    marks.breakWidth = fontMetrics().horizontalAdvance(u' ');
    marks.lineHeight = height;
    const QRect dirty = event->rect();

    for (qint64 line = first; line <= last; ++line) {
        const int top = kMargin + int(line - first) * height;
        // A blink invalidates a narrow strip at the caret, and this test keeps it from redrawing
        // the other lines.
        if (top > dirty.bottom() || top + height < dirty.top())
            continue;
        const qint64 end = store.lineEnd(line);
        // The break is selected when the selection reaches past the line's end. For a line ending
        // at 20, a selection from 15 to 21 includes the break and one from 15 to 20 does not. The
        // last line has no break to mark.
        marks.breakSelected = marks.selectionStart < marks.selectionEnd && marks.selectionStart <= end
                              && marks.selectionEnd > end && line + 1 < lineCount();
        // -1 draws no caret: on other lines, in the dark half of a blink, and without focus.
        marks.caret = line == caretLine && m_caretOn && hasFocus() ? m_model.caret() : -1;
        // The last two coordinates are the viewport's edges as seen from the start of the line.
        // Scrolled by 100 in a viewport 800 wide, they are 96 and 896.
        m_layout.drawLine(painter, line, QPointF(kMargin - scrolled, top), scrolled - kMargin,
                          scrolled - kMargin + viewport()->width(), marks);
    }
}

// --------------------------------------------------------- caret, editing

void CHistoryEdit::setSelection(qint64 anchor, qint64 caret)
{
    m_model.setSelection(anchor, caret);
    m_desiredX = -1;
    caretMoved();
}

// Leaves m_desiredX alone, because Up and Down come through here and need it for the next step.
// Callers making any other move reset it to -1 first.
void CHistoryEdit::setCaret(qint64 pos, bool select)
{
    m_model.setCaret(pos, select);
    caretMoved();
}

// The common ending of caret moves and edits, called after the model has changed. Restarting the
// blink keeps the caret lit while it moves.
void CHistoryEdit::caretMoved()
{
    ensureCaretVisible();
    restartBlink();
    selectionChanged();
    viewport()->update();
}

// Tells the screen reader and the desktop's selection clipboard about the caret and selection now
// in the model.
void CHistoryEdit::selectionChanged()
{
    if (QAccessible::isActive()) {
        const auto character = [this](qint64 pos) {
            return int(std::min<qint64>(m_model.characterOfPosition(pos), INT_MAX));
        };
        QAccessibleTextCursorEvent cursor(this, character(m_model.caret()));
        QAccessible::updateAccessibility(&cursor);
        if (hasSelection()) {
            QAccessibleTextSelectionEvent selection(this, character(selectionStart()), character(selectionEnd()));
            QAccessible::updateAccessibility(&selection);
        }
    }
    // X11 and others offer the selection to middle-button pastes; the text
    // is only built if some program asks for it.
    QClipboard *clipboard = QGuiApplication::clipboard();
    // An empty selection leaves the earlier offer in place, so a click that clears the highlight
    // does not take away what a middle click would paste. The clipboard takes ownership of the new
    // object.
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setMimeData(new CLogMimeData(Store().snapshot(selectionStart(), selectionEnd() - selectionStart())),
                               QClipboard::Selection);
}

QString CHistoryEdit::selectedText() const
{
    return m_model.textBetween(selectionStart(), selectionEnd());
}

void CHistoryEdit::replaceRange(qint64 start, qint64 end, const std::string &bytes)
{
    m_model.replace(start, end, bytes, HistoryModel::Edit::Typed);
    m_desiredX = -1;
    caretMoved();
}

void CHistoryEdit::insertTyped(const QString &text)
{
    m_model.typeText(text);
    m_desiredX = -1;
    caretMoved();
}

// Pasted bytes go to the model as bytes, without the QString that typed text passes through.
void CHistoryEdit::insertBytes(const std::string &bytes)
{
    m_model.replaceSelection(bytes, HistoryModel::Edit::Pasted);
    m_desiredX = -1;
    caretMoved();
}

void CHistoryEdit::deleteSelection()
{
    // Without a selection the call below would delete the character after the caret, as the Delete
    // key does, and cut() would do so too.
    if (!hasSelection())
        return;
    m_model.deleteBackOrForth(HistoryModel::Move::NextChar);
    m_desiredX = -1;
    caretMoved();
}

void CHistoryEdit::undo()
{
    // The keyboard shortcut arrives here without asking canUndo(); the menu does ask.
    m_model.undo();
    m_desiredX = -1;
    caretMoved();
}

// Does without caretMoved(), whose ensureCaretVisible() would scroll the view away from what the
// user is reading.
void CHistoryEdit::selectAll()
{
    m_model.selectAll();
    m_desiredX = -1;
    restartBlink();
    selectionChanged();
    viewport()->update();
}

void CHistoryEdit::copy()
{
    // With nothing selected the clipboard keeps what it holds.
    if (hasSelection())
        QGuiApplication::clipboard()->setMimeData(
            new CLogMimeData(Store().snapshot(selectionStart(), selectionEnd() - selectionStart())));
}

void CHistoryEdit::cut()
{
    // The copy must come first, while the selection still exists. With no selection both steps do
    // nothing.
    copy();
    deleteSelection();
}

void CHistoryEdit::paste()
{
    // No value means the clipboard offers nothing the log can take, and the selection then stays
    // as it is.
    if (const std::optional<std::string> bytes = CLogMimeData::logBytes(QGuiApplication::clipboard()->mimeData()))
        insertBytes(*bytes);
}

// Finds the position that many lines away without moving the caret; the caller passes it to
// setCaret().
qint64 CHistoryEdit::verticalMove(qint64 lines)
{
    // The column the caret started from is kept over short lines.
    const qint64 line = Store().lineOf(m_model.caret());
    // Past either end the target is the first or last line, so Up on the first line stays on it.
    const qint64 target = std::clamp<qint64>(line + lines, 0, lineCount() - 1);
    if (m_desiredX < 0)
        m_desiredX = int(m_layout.xOf(m_model.caret()));
    return m_layout.positionAtX(target, m_desiredX);
}

// The action is passed as an int because its enum is local to this source file.
void CHistoryEdit::doAction(int action, bool select)
{
    using Move = HistoryModel::Move;
    const auto move = [&](Move to) {
        m_desiredX = -1;
        // With 5 to 9 selected, Left goes to 5 and Right to 9, wherever the caret was. Word and
        // line moves start from the caret as usual.
        if (!select && hasSelection() && (to == Move::PrevChar || to == Move::NextChar)) {
            // An arrow collapses the selection to its side, as edit controls do.
            setCaret(to == Move::PrevChar ? selectionStart() : selectionEnd(), false);
            return;
        }
        setCaret(m_model.moved(to), select);
    };
    const auto erase = [&](Move to) {
        m_model.deleteBackOrForth(to);
        m_desiredX = -1;
        caretMoved();
    };
    switch (Action(action)) {
    case Action::PrevChar:
        move(Move::PrevChar);
        break;
    case Action::NextChar:
        move(Move::NextChar);
        break;
    case Action::PrevWord:
        move(Move::PrevWord);
        break;
    case Action::NextWord:
        move(Move::NextWord);
        break;
    case Action::LineStart:
        move(Move::LineStart);
        break;
    case Action::LineEnd:
        move(Move::LineEnd);
        break;
    case Action::Start:
        move(Move::Start);
        break;
    case Action::End:
        move(Move::End);
        break;
    case Action::Up:
        setCaret(verticalMove(-1), select);
        break;
    case Action::Down:
        setCaret(verticalMove(1), select);
        break;
    case Action::PageUp:
        // View and caret both move by a page, so the caret keeps its row on the screen. Near the
        // top the bar stops at 0 while the caret may still go up to the first line.
        verticalScrollBar()->setValue(verticalScrollBar()->value() - pageLines());
        setCaret(verticalMove(-pageLines()), select);
        break;
    case Action::PageDown:
        verticalScrollBar()->setValue(verticalScrollBar()->value() + pageLines());
        setCaret(verticalMove(pageLines()), select);
        break;
    case Action::SelectAll:
        selectAll();
        break;
    case Action::Copy:
        copy();
        break;
    case Action::Cut:
        cut();
        break;
    case Action::Paste:
        paste();
        break;
    case Action::Undo:
        undo();
        break;
    case Action::DeleteNext:
        erase(Move::NextChar);
        break;
    case Action::DeletePrevious:
        erase(Move::PrevChar);
        break;
    case Action::DeleteNextWord:
        erase(Move::NextWord);
        break;
    case Action::DeletePreviousWord:
        erase(Move::PrevWord);
        break;
    }
}

// -------------------------------------------------------------- keyboard

bool CHistoryEdit::event(QEvent *event)
{
    // Qt asks with this event before it tries shortcuts; accepting it brings the key to
    // keyPressEvent() instead.
    if (event->type() == QEvent::ShortcutOverride) {
        // Keys the control uses are not taken as shortcuts of the window.
        auto *key = static_cast<QKeyEvent *>(event);
        // Enter, Escape and Tab pass neither test, since their text is a control character, and so
        // stay free for the dialog.
        if (typesText(key) || keyAction(key)) {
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
        // An ignored key event goes on to the parent widget, which is how the dialog gets it.
        event->ignore();
        return;
    }
    if (const KeyAction *entry = keyAction(event)) {
        doAction(int(entry->action), entry->select);
        return;
    }
    if (typesText(event)) {
        insertTyped(event->text());
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void CHistoryEdit::inputMethodEvent(QInputMethodEvent *event)
{
    // The start is relative to the caret: -3 with a length of 3 replaces the three characters
    // before it.
    if (event->replacementLength() > 0 || event->replacementStart() != 0) {
        // Replace characters around the caret, counted in display characters
        // of the caret's line (in 64 bits: the event's figures may be near
        // the ends of int).
        const HistoryModel::Window around = m_model.aroundCaret(kSurroundingBytes);
        const qint64 length = around.text.size();
        // With the caret at index 10 of a 12-character window, a start of -3 and a length of 3
        // give 7 to 10. Figures outside the window are cut to its ends.
        const qint64 from =
            std::clamp<qint64>(qint64(around.indexOf(m_model.caret())) + event->replacementStart(), 0, length);
        const qint64 to = std::clamp<qint64>(from + event->replacementLength(), from, length);
        // Selecting the range is enough, as the text inserted below replaces the selection. The
        // view is brought up to date there.
        m_model.setSelection(around.positionOf(int(from)), around.positionOf(int(to)));
    }
    // An empty commit still goes through when something is selected: typing nothing over it
    // removes it, be it the range chosen above or the user's own selection as a composition
    // begins.
    if (!event->commitString().isEmpty() || hasSelection())
        insertTyped(event->commitString());
    m_preedit = event->preeditString();
    // Comes after the commit, which moves the caret that the composed text is shown at. The
    // composed text is handed to the layout and does not enter the log; an empty string ends its
    // display.
    m_layout.setPreedit(m_model.caret(), m_preedit);
    viewport()->update();
    event->accept();
}

QVariant CHistoryEdit::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImHints:
        return int(Qt::ImhMultiLine);
    case Qt::ImCursorRectangle:
        // caretRect() is relative to the viewport, while Qt expects coordinates of the widget.
        return QRect(caretRect().translated(viewport()->pos()));
    case Qt::ImFont:
        return font();
    case Qt::ImSurroundingText:
        // A limited window around the caret, so that a very long line is not converted each time
        // the input method asks.
        return m_model.aroundCaret(kSurroundingBytes).text;
    case Qt::ImCursorPosition: {
        // The index counts within the same window that ImSurroundingText returns, so these three
        // queries must use the same kSurroundingBytes.
        const HistoryModel::Window around = m_model.aroundCaret(kSurroundingBytes);
        return around.indexOf(m_model.caret());
    }
    case Qt::ImAnchorPosition: {
        const HistoryModel::Window around = m_model.aroundCaret(kSurroundingBytes);
        const qint64 anchor = m_model.anchor();
        // An anchor outside the window has no index in it and is reported at the caret, as if
        // nothing were selected.
        return around.indexOf(anchor >= around.start && anchor <= around.end ? anchor : m_model.caret());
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
    // A press counts as the third click while the timer from the double click runs and the pointer
    // has hardly moved.
    if (event->button() == Qt::LeftButton && m_tripleClick.isActive()
        && (event->position().toPoint() - m_doubleClickPos).manhattanLength() < QApplication::startDragDistance()) {
        // A third click selects the line, as in Qt's text controls.
        m_tripleClick.stop();
        const qint64 line = Store().lineOf(pos);
        // The line's break stays out of the selection.
        m_model.setSelection(Store().lineStart(line), Store().lineEnd(line));
        caretMoved();
        // m_selecting stays false, so moving the mouse after a triple click does not change the
        // selected line.
        return;
    }
    if (event->button() == Qt::LeftButton) {
        m_selecting = true;
        m_desiredX = -1;
        // Shift keeps the anchor and extends the selection to the click; otherwise the click
        // starts a new one.
        setCaret(pos, event->modifiers() & Qt::ShiftModifier);
    } else if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
        const std::optional<std::string> bytes =
            CLogMimeData::logBytes(QGuiApplication::clipboard()->mimeData(QClipboard::Selection));
        if (bytes) {
            // Moving the caret first drops the selection, so the paste goes in at the click
            // instead of replacing the selected text. The bytes were fetched before, since that
            // text may be the very selection dropped here.
            m_model.setCaret(pos, false);
            insertBytes(*bytes);
        }
    }
}

void CHistoryEdit::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_selecting || !(event->buttons() & Qt::LeftButton))
        return;
    // Kept for autoScroll(), which the timer calls without a mouse event.
    m_dragPos = event->position().toPoint();
    if (viewport()->rect().contains(m_dragPos)) {
        m_dragTimer.stop();
        setCaret(positionAt(m_dragPos), true);
    } else if (!m_dragTimer.isActive()) {
        // Outside the view the selection goes on growing while the view
        // scrolls towards the pointer.
        m_dragTimer.start(50, this);
        // The first step is made at once. Further moves outside find the timer running and add no
        // steps, so the speed does not depend on how much the mouse shakes.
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
    if (event->button() != Qt::LeftButton)
        return;
    const auto [from, to] = m_model.wordAt(positionAt(event->position().toPoint()));
    // An equal pair means there is no word at that point, and the selection stays as it was.
    if (from != to) {
        m_model.setSelection(from, to);
        caretMoved();
    }
    m_doubleClickPos = event->position().toPoint();
    // Started even where no word was found, so that a third click there still selects the line.
    m_tripleClick.start(QGuiApplication::styleHints()->mouseDoubleClickInterval(), this);
}

// One step of a drag outside the view, repeated every 50 ms until the pointer returns or the
// button is released.
void CHistoryEdit::autoScroll()
{
    const QRect view = viewport()->rect();
    QScrollBar *vertical = verticalScrollBar();
    QScrollBar *horizontal = horizontalScrollBar();
    // The further out the pointer, the faster the scrolling: 40 pixels above the view with
    // 17-pixel lines gives 1 + 40 / 17 = 3 lines a step.
    if (m_dragPos.y() < view.top())
        vertical->setValue(vertical->value() - 1 - (view.top() - m_dragPos.y()) / lineHeight());
    else if (m_dragPos.y() > view.bottom())
        vertical->setValue(vertical->value() + 1 + (m_dragPos.y() - view.bottom()) / lineHeight());
    if (m_dragPos.x() < view.left())
        horizontal->setValue(horizontal->value() - 20);
    else if (m_dragPos.x() > view.right())
        horizontal->setValue(horizontal->value() + 20);
    // The nearest point inside the view, so the selection grows to the edge that has just scrolled
    // in.
    const QPoint inside(std::clamp(m_dragPos.x(), view.left(), view.right()),
                        std::clamp(m_dragPos.y(), view.top(), view.bottom()));
    // Goes round setCaret(), whose ensureCaretVisible() would scroll one line more whenever the
    // bottom edge cuts through a line.
    m_model.setCaret(positionAt(inside), true);
    restartBlink();
    selectionChanged();
    viewport()->update();
}

void CHistoryEdit::contextMenuEvent(QContextMenuEvent *event)
{
    // The menu of a plain text control with one level of undo.
    QMenu menu(this);
    using Slot = void (CHistoryEdit::*)();
    // A null slot shows the entry greyed out, so the menu keeps the same entries in the same
    // places.
    const auto add = [&](const char *text, QKeySequence::StandardKey key, Slot slot) {
        QAction *action = menu.addAction(translated(text));
        action->setShortcut(QKeySequence(key));
        action->setEnabled(slot != nullptr);
        if (slot)
            connect(action, &QAction::triggered, this, slot);
    };
    // The clipboard may have no data object at all, hence the null test before hasText().
    const bool canPaste =
        QGuiApplication::clipboard()->mimeData() && QGuiApplication::clipboard()->mimeData()->hasText();
    const bool selected = hasSelection();
    add("&Undo", QKeySequence::Undo, m_model.canUndo() ? &CHistoryEdit::undo : nullptr);
    add("&Redo", QKeySequence::Redo, nullptr);
    menu.addSeparator();
    add("Cu&t", QKeySequence::Cut, selected ? &CHistoryEdit::cut : nullptr);
    add("&Copy", QKeySequence::Copy, selected ? &CHistoryEdit::copy : nullptr);
    add("&Paste", QKeySequence::Paste, canPaste ? &CHistoryEdit::paste : nullptr);
    add("Delete", QKeySequence::Delete, selected ? &CHistoryEdit::deleteSelection : nullptr);
    menu.addSeparator();
    add("Select All", QKeySequence::SelectAll, Store().isEmpty() ? nullptr : &CHistoryEdit::selectAll);
    // Events are still handled while the menu is open, so the log or selection may change after
    // the entries were enabled. Copy, Cut and Delete test for a selection again when chosen.
    menu.exec(event->globalPos());
}

// ------------------------------------------------------- focus and blink

void CHistoryEdit::restartBlink()
{
    m_caretOn = true;
    // The flash time is a whole cycle, on and off, so the timer runs at half of it: 1000 ms gives
    // a change every 500 ms. Zero or less means no blinking, and the caret stays lit.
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
        // The caret's one-pixel column and a pixel on either side are enough, as nothing else
        // changes with a blink.
        viewport()->update(caretRect().adjusted(-1, 0, 1, 0));
    } else if (event->timerId() == m_dragTimer.timerId()) {
        autoScroll();
    } else if (event->timerId() == m_tripleClick.timerId()) {
        // Basic timers repeat, so the first tick has to stop this one; a later click is then an
        // ordinary click.
        m_tripleClick.stop();
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}

void CHistoryEdit::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // The layout takes the font first, because the ranges set next depend on the widths it
        // measures. A change of style is handled alike, as it may bring another font.
        m_layout.setFont(font());
        updateScrollBars();
        viewport()->update();
    }
}
