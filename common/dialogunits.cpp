// SPDX-License-Identifier: MIT
#include "dialogunits.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>

DialogUnits::DialogUnits(const QFont &font)
{
    const QFontMetrics metrics(font);
    // The average width of the Latin letters, rounded the way dialog
    // templates have always been measured.
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    m_baseWidth = qMax(1, (letters / 26 + 1) / 2);
    m_baseHeight = qMax(1, metrics.height());
}

QFont DialogUnits::dialogFont(const QString &family, int pointSize)
{
    QFont font = QFontDatabase::hasFamily(family) ? QFont(family) : QApplication::font();
    font.setPointSize(pointSize);
    return font;
}

int DialogUnits::x(int units) const
{
    return (units * m_baseWidth + 2) / 4;
}

int DialogUnits::y(int units) const
{
    return (units * m_baseHeight + 4) / 8;
}
