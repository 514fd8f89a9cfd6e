// SPDX-License-Identifier: MIT
#include "logwindow.h"

#include "controls.h"
#include "logtext.h"

#include <QPlainTextEdit>

namespace {

// The log window and its history control share the identifier.
constexpr int kHistoryId = 6000;

QByteArray bytesOf(const QPlainTextEdit *history)
{
    return QByteArray::fromStdString(LogText::fromDisplay(history->document()->toRawText()));
}

} // namespace

QPlainTextEdit *logHistory()
{
    return findWidget<QPlainTextEdit>(kHistoryId);
}

QByteArray logText()
{
    return bytesOf(logHistory());
}

QByteArray logText(const QWidget *window)
{
    return bytesOf(findControl<QPlainTextEdit>(window, kHistoryId));
}

QStringList logLines()
{
    return QString::fromLatin1(logText()).split(QStringLiteral("\r\n"));
}
