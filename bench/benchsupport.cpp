// SPDX-License-Identifier: MIT
#include "benchsupport.h"

#include <QList>

#include <cstdio>
#include <fstream>

long procStatusKb(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    }
    return 0;
}

std::string benchLine(int64_t i)
{
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "Read Data: %012lld ", static_cast<long long>(i));
    return buffer;
}

std::string repeatModeLine(int64_t i)
{
    static const char *const lines[] = {"Write Data:", "00 01 02 03 04 05 06 07 ",
                                        "Read Data:", "00 01 02 03 04 05 06 07 "};
    return lines[i % 4];
}

QMap<QString, double> figuresOf(const QByteArray &output)
{
    QMap<QString, double> figures;
    for (const QByteArray &line : output.split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2)
            figures[QString::fromLatin1(parts[0])] = parts[1].toDouble();
    }
    return figures;
}
