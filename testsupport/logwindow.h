// SPDX-License-Identifier: MIT
#pragma once
// Reading the log in tests: the log window's history control is found by its
// identifier, and its text read back as the log's bytes (the control's
// property "logText").

#include <QByteArray>
#include <QStringList>

class QAbstractScrollArea;
class QWidget;

// The history control of a log window (the first one found), or null.
QAbstractScrollArea *logHistory();
// The log's bytes as the first log window found holds them.
QByteArray logText();
// The log's bytes as the log window `window` holds them.
QByteArray logText(const QWidget *window);
// logText() split at the log's line separators.
QStringList logLines();
