// SPDX-License-Identifier: MIT
#include "historyeditaccessible.h"

#include "historyedit.h"
#include "historymodel.h"
#include "logtext.h"

#include <QScrollBar>
#include <QTextBoundaryFinder>

#include <climits>

namespace {

// Answers accessibility requests for the history control by turning character offsets into byte
// positions of the log and handing the work to the control and its model. Qt gets the object from
// the factory that installFactory registers and reaches the text methods through interface_cast.
// Answers go back as character offsets capped to int, while selection and edit requests end in the
// control's setSelection and replaceRange. The queries for text at, before and after an offset all
// rest on unitAt, which finds one unit as a half-open range. No text or offset is kept here, so
// each answer reflects the control as it is now.
int clampToInt(qint64 value)
{
    return int(std::clamp<qint64>(value, 0, INT_MAX));
}

// A null result tells Qt that this factory does not handle the object, so that it can look
// further.
QAccessibleInterface *historyEditFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("CHistoryEdit") && object && object->isWidgetType())
        return new CHistoryEditAccessible(static_cast<CHistoryEdit *>(object));
    return nullptr;
}

} // namespace

CHistoryEditAccessible::CHistoryEditAccessible(CHistoryEdit *edit) : QAccessibleWidget(edit, QAccessible::EditableText)
{
}

void CHistoryEditAccessible::installFactory()
{
    // A local static is initialised once, so calling this again does not register the factory a
    // second time.
    static const bool installed = [] {
        QAccessible::installFactory(historyEditFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

CHistoryEdit *CHistoryEditAccessible::edit() const
{
    return static_cast<CHistoryEdit *>(widget());
}

void *CHistoryEditAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The casts matter: each base class has its own address within the object, and the caller
    // reads the void pointer as the interface it asked for.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State CHistoryEditAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.editable = true;
    state.multiLine = true;
    state.selectableText = true;
    return state;
}

const HistoryModel &CHistoryEditAccessible::model() const
{
    return edit()->Model();
}

qint64 CHistoryEditAccessible::position(int offset) const
{
    return model().positionOfCharacter(offset);
}

void CHistoryEditAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    // Both offsets are 0 by now, so an unknown index or a missing selection reads as an empty
    // range.
    if (selectionIndex != 0 || !edit()->hasSelection())
        return;
    *startOffset = clampToInt(model().characterOfPosition(edit()->selectionStart()));
    *endOffset = clampToInt(model().characterOfPosition(edit()->selectionEnd()));
}

int CHistoryEditAccessible::selectionCount() const
{
    return edit()->hasSelection() ? 1 : 0;
}

void CHistoryEditAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void CHistoryEditAccessible::removeSelection(int selectionIndex)
{
    // Collapses the selection onto the caret, which therefore stays where it is.
    if (selectionIndex == 0)
        edit()->setSelection(edit()->caretPosition(), edit()->caretPosition());
}

void CHistoryEditAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex == 0)
        edit()->setSelection(position(startOffset), position(endOffset));
}

int CHistoryEditAccessible::cursorPosition() const
{
    return clampToInt(model().characterOfPosition(edit()->caretPosition()));
}

void CHistoryEditAccessible::setCursorPosition(int position)
{
    // The parameter hides the method of the same name, hence `this->`. Anchor and caret both go to
    // the position, which drops a selection.
    const qint64 pos = this->position(position);
    edit()->setSelection(pos, pos);
}

QString CHistoryEditAccessible::text(int startOffset, int endOffset) const
{
    // A negative end stands for the end of the text.
    if (endOffset < 0)
        endOffset = characterCount();
    if (startOffset >= endOffset)
        return {};
    return model().textBetween(position(startOffset), position(endOffset));
}

void CHistoryEditAccessible::unitAt(int offset, QAccessible::TextBoundaryType boundaryType, int *start, int *end) const
{
    const int count = characterCount();
    offset = std::clamp(offset, 0, count);
    if (boundaryType == QAccessible::NoBoundary) {
        *start = 0;
        *end = count;
        return;
    }
    const qint64 pos = position(offset);
    const qint64 line = edit()->Store().lineOf(pos);
    const int lineStart = clampToInt(model().characterOfPosition(edit()->Store().lineStart(line)));
    const QString text = model().lineText(line);
    // The last line has no break after it; on other lines the break counts as one more character.
    const bool lastLine = line + 1 >= edit()->lineCount();
    // With the lines "ab" and "cd", offset 1 gives [0, 3) and offset 4 gives [3, 5). Sentences are
    // not searched for but answered as lines.
    if (boundaryType == QAccessible::LineBoundary || boundaryType == QAccessible::ParagraphBoundary
        || boundaryType == QAccessible::SentenceBoundary) {
        // A line with its break, as screen readers expect.
        *start = lineStart;
        *end = lineStart + int(text.size()) + (lastLine ? 0 : 1);
        return;
    }
    // An offset on the line's break gives text.size(), one past the last character of `text`.
    const int index = std::clamp(offset - lineStart, 0, int(text.size()));
    if (boundaryType == QAccessible::CharBoundary) {
        // A character of two UTF-16 units is one unit whichever half is
        // asked for, so that stepping back from after it lands on its start.
        const bool highSurrogate = index < text.size() && text[index].isHighSurrogate();
        // For a pair at offsets 4 and 5, both offsets give [4, 6): from 4 the end moves by 2, from
        // 5 the start moves back by 1.
        const bool lowSurrogate =
            index > 0 && index < text.size() && text[index].isLowSurrogate() && text[index - 1].isHighSurrogate();
        *start = lowSurrogate ? offset - 1 : offset;
        *end = std::min(count, offset + (highSurrogate ? 2 : 1));
        return;
    }
    // Words: Unicode word boundaries within the line.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    // In "ab cd" at the start of the log, offset 1 gives [0, 2), and offset 2, already on a
    // boundary, gives the space as [2, 3).
    finder.setPosition(index);
    int from = finder.isAtBoundary() ? index : int(finder.toPreviousBoundary());
    if (from < 0)
        from = 0;
    // The search backwards may have moved the finder, so it is put back before searching forwards.
    finder.setPosition(index);
    int to = int(finder.toNextBoundary());
    // At the end of a line the unit is the break itself: after "ab" on the first of two lines,
    // offset 2 gives [2, 3). On the last line the unit there is empty.
    if (to < 0 || index >= text.size())
        to = int(text.size()) + (lastLine ? 0 : 1);
    *start = lineStart + from;
    *end = lineStart + std::max(to, from);
}

QString CHistoryEditAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                             int *endOffset) const
{
    unitAt(offset, boundaryType, startOffset, endOffset);
    return text(*startOffset, *endOffset);
}

QString CHistoryEditAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                                 int *startOffset, int *endOffset) const
{
    int start = 0, end = 0;
    unitAt(offset, boundaryType, &start, &end);
    if (start <= 0) {
        *startOffset = *endOffset = 0;
        return {};
    }
    // Units adjoin, so the character just before this unit lies in the previous one. From offset 4
    // in the lines "ab" and "cd", the line starts at 3, and offset 2 finds [0, 3).
    unitAt(start - 1, boundaryType, startOffset, endOffset);
    return text(*startOffset, *endOffset);
}

QString CHistoryEditAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                                int *startOffset, int *endOffset) const
{
    int start = 0, end = 0;
    unitAt(offset, boundaryType, &start, &end);
    // Nothing follows the last unit, so the result is an empty range at the end of the text.
    if (end >= characterCount()) {
        *startOffset = *endOffset = characterCount();
        return {};
    }
    // The end is exclusive, so it is already the first offset of the next unit.
    unitAt(end, boundaryType, startOffset, endOffset);
    return text(*startOffset, *endOffset);
}

int CHistoryEditAccessible::characterCount() const
{
    return clampToInt(model().characterCount());
}

QRect CHistoryEditAccessible::characterRect(int offset) const
{
    // The rectangle of the caret placed there, one character wide.
    CHistoryEdit *control = edit();
    const QRect caret = control->caretRectAt(position(offset));
    const int width = control->fontMetrics().averageCharWidth();
    return QRect(control->viewport()->mapToGlobal(caret.topLeft()), QSize(width, caret.height()));
}

int CHistoryEditAccessible::offsetAtPoint(const QPoint &point) const
{
    CHistoryEdit *control = edit();
    const QPoint local = control->viewport()->mapFromGlobal(point);
    // Screen points outside the viewport have no character; without this test positionAt would
    // give the nearest one.
    if (!control->viewport()->rect().contains(local))
        return -1;
    return clampToInt(control->Model().characterOfPosition(control->positionAt(local)));
}

void CHistoryEditAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    // Selecting the range brings its end into view, as a caret move does.
    edit()->setSelection(position(startIndex), position(endIndex));
}

QString CHistoryEditAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    // Plain text: one run without attributes.
    Q_UNUSED(offset);
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

void CHistoryEditAccessible::deleteText(int startOffset, int endOffset)
{
    replaceText(startOffset, endOffset, QString());
}

void CHistoryEditAccessible::insertText(int offset, const QString &text)
{
    // An empty range removes nothing, which makes the replacement a pure insertion.
    replaceText(offset, offset, text);
}

void CHistoryEditAccessible::replaceText(int startOffset, int endOffset, const QString &text)
{
    // Both offsets are mapped before the edit, while they still match the text they were given
    // for.
    edit()->replaceRange(position(startOffset), position(endOffset), LogText::fromTyped(text));
}
