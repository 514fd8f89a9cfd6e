// SPDX-License-Identifier: MIT
#pragma once
// What the benchmarks share: the process's memory figures, the log lines they
// append, and reading the figures a measuring child process prints.

#include <QByteArray>
#include <QMap>
#include <QString>

#include <cstdint>
#include <string>

// A figure of /proc/self/status in kB, such as "VmRSS" or "VmHWM"; 0 if absent.
long procStatusKb(const char *field);

// Log line number `i`, 24 bytes long like a line of a repeat-mode batch:
// "Read Data: 000000000042 ".
std::string benchLine(int64_t i);

// Line `i` of the repeat mode's own text, its four lines again and again:
// "Write Data:", the bytes written, "Read Data:", the bytes read back.
std::string repeatModeLine(int64_t i);

// The figures a child process printed, one "name value" a line.
QMap<QString, double> figuresOf(const QByteArray &output);
