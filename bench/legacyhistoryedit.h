// SPDX-License-Identifier: MIT
#pragma once

#include <QPlainTextEdit>

#include <string>
#include <string_view>

// The history control as it was before the byte store: a QPlainTextEdit
// whose document is the log. Kept here only so that the benchmarks can set
// it beside today's control doing the same work.
class LegacyHistoryEdit : public QPlainTextEdit
{
public:
    explicit LegacyHistoryEdit(QWidget *parent = nullptr);

    void AppendString(std::string_view line);
    std::string GetLogText() const;
    void SetLogText(std::string_view text);
    // What the log window's Save did with it: read the text out, save it,
    // add the confirmation line.
    bool SaveClick();

private:
    void insertAtEnd(const QString &text);
    bool m_scrollPending = false;
};
