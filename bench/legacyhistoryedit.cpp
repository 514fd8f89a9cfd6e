// SPDX-License-Identifier: MIT
#include "legacyhistoryedit.h"

#include "logfile.h"
#include "logtext.h"

#include <QScrollBar>
#include <QTextCursor>

#include <ctime>

LegacyHistoryEdit::LegacyHistoryEdit(QWidget *parent) : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setUndoRedoEnabled(false);
    setTabChangesFocus(true);
}

void LegacyHistoryEdit::AppendString(std::string_view line)
{
    QString text = LogText::toDisplay(line);
    if (!document()->isEmpty())
        text.prepend(QLatin1Char('\n'));
    insertAtEnd(text);
}

void LegacyHistoryEdit::insertAtEnd(const QString &text)
{
    if (!text.isEmpty()) {
        QTextCursor cursor(document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text);
    }
    if (m_scrollPending)
        return;
    m_scrollPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_scrollPending = false;
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        },
        Qt::QueuedConnection);
}

std::string LegacyHistoryEdit::GetLogText() const
{
    return LogText::fromDisplay(document()->toRawText());
}

void LegacyHistoryEdit::SetLogText(std::string_view text)
{
    setPlainText(LogText::toDisplay(text));
}

bool LegacyHistoryEdit::SaveClick()
{
    const std::string outStr = GetLogText();
    const LogFile::SaveResult result =
        LogFile::Save(QByteArrayView(outStr.data(), qsizetype(outStr.size())), std::time(nullptr));
    if (result.ok)
        AppendString("Successfully wrote to file: " + result.fileName);
    return result.ok;
}
