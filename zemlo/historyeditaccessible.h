// SPDX-License-Identifier: MIT
#pragma once

#include <QAccessibleWidget>

class CHistoryEdit;
class HistoryModel;

// What assistive technology (a screen reader, over AT-SPI on Linux) sees of
// the history control: an editable multi-line text whose characters are the
// log's display text, '\n' between lines. Offsets count those characters
// from the start of the log; the control maps them to byte offsets. Only
// the lines a request touches are converted, so reading the caret's line of
// a long log costs little.
class CHistoryEditAccessible : public QAccessibleWidget,
                               public QAccessibleTextInterface,
                               public QAccessibleEditableTextInterface
{
public:
    explicit CHistoryEditAccessible(CHistoryEdit *edit);

    // Makes Qt use this interface for every CHistoryEdit.
    static void installFactory();

    void *interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;

    // QAccessibleTextInterface
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                             int *endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                            int *endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                         int *endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

    // QAccessibleEditableTextInterface: edits as if the user typed them.
    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString &text) override;
    void replaceText(int startOffset, int endOffset, const QString &text) override;

private:
    CHistoryEdit *edit() const;
    const HistoryModel &model() const;
    qint64 position(int offset) const;
    // The unit around `offset` (a character, a word, a line; the whole
    // text for NoBoundary) as character offsets [start, end).
    void unitAt(int offset, QAccessible::TextBoundaryType boundaryType, int *start, int *end) const;
};
