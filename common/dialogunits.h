// SPDX-License-Identifier: MIT
#pragma once

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>

// Converts dialog-template coordinates into pixels. A horizontal dialog unit
// is a quarter of the font's average character width, a vertical unit an
// eighth of its character height, so a layout written in dialog units scales
// with the font the dialog uses.
class DialogUnits
{
public:
    explicit DialogUnits(const QFont &font);

    // The named font at the given size, or the platform's UI font at that
    // size when the family is not installed.
    static QFont dialogFont(const QString &family, int pointSize);

    int x(int units) const;
    int y(int units) const;
    QPoint point(int x, int y) const { return {this->x(x), this->y(y)}; }
    QSize size(int width, int height) const { return {x(width), y(height)}; }
    QRect rect(int left, int top, int width, int height) const { return {point(left, top), size(width, height)}; }

    int baseWidth() const { return m_baseWidth; }
    int baseHeight() const { return m_baseHeight; }

private:
    int m_baseWidth;
    int m_baseHeight;
};
