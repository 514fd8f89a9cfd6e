// SPDX-License-Identifier: MIT
#pragma once

#include <QIcon>
#include <QIconEngine>
#include <QStringList>

// An icon made of image files that are read only when the icon is first
// drawn or asked for its sizes. Reading them (and finding the image format
// plug-ins to read them with) costs milliseconds at start-up, and a window
// icon is read only by a window system that shows it; the offscreen platform
// never does.
class CFileIcon : public QIconEngine
{
public:
    // The icon of the files, one image each.
    static QIcon Of(const QStringList &files);

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    bool isNull() override;
    QIconEngine *clone() const override;

private:
    explicit CFileIcon(const QStringList &files);
    const QIcon &loaded();

    QStringList m_files;
    QIcon m_icon; // null until first read
};
