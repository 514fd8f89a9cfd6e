// SPDX-License-Identifier: MIT
#pragma once
// Reading the program's log in tests: the log window's history control is
// found by its identifier, and its text read back as the log's bytes (its
// property "logText").

#include <QAbstractScrollArea>
#include <QApplication>
#include <QStringList>

inline QAbstractScrollArea *logHistory()
{
    for (QWidget *w : QApplication::allWidgets()) {
        if (w->property("controlId") == 6000 && qobject_cast<QAbstractScrollArea *>(w))
            return static_cast<QAbstractScrollArea *>(w);
    }
    return nullptr;
}

inline QByteArray logText()
{
    return logHistory()->property("logText").toByteArray();
}

inline QStringList logLines()
{
    return QString::fromLatin1(logText()).split(QStringLiteral("\r\n"));
}
