// SPDX-License-Identifier: MIT
#pragma once
// Reading the program's log in tests: the log window's history control is
// found by its identifier, and its text read back as the log's bytes.

#include "logtext.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QStringList>

inline QPlainTextEdit *logHistory()
{
    for (QWidget *w : QApplication::allWidgets()) {
        if (w->property("controlId") == 6000 && qobject_cast<QPlainTextEdit *>(w))
            return static_cast<QPlainTextEdit *>(w);
    }
    return nullptr;
}

inline QByteArray logText()
{
    return QByteArray::fromStdString(LogText::fromDisplay(logHistory()->document()->toRawText()));
}

inline QStringList logLines()
{
    return QString::fromLatin1(logText()).split(QStringLiteral("\r\n"));
}
