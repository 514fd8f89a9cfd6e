// SPDX-License-Identifier: MIT
#include "logwindow.h"

#include "controls.h"

#include <QAbstractScrollArea>

namespace {

// The log window and its history control share the identifier.
constexpr int kHistoryId = 6000;

QByteArray bytesOf(const QAbstractScrollArea *history)
{
    return history->property("logText").toByteArray();
}

} // namespace

QAbstractScrollArea *logHistory()
{
    return findWidget<QAbstractScrollArea>(kHistoryId);
}

QByteArray logText()
{
    return bytesOf(logHistory());
}

QByteArray logText(const QWidget *window)
{
    return bytesOf(findControl<QAbstractScrollArea>(window, kHistoryId));
}

QStringList logLines()
{
    return QString::fromLatin1(logText()).split(QStringLiteral("\r\n"));
}
