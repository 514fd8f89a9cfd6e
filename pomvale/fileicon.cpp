// SPDX-License-Identifier: MIT
#include "fileicon.h"

#include <QGuiApplication>
#include <QPainter>

QIcon CFileIcon::Of(const QStringList &files)
{
    return QIcon(new CFileIcon(files));
}

CFileIcon::CFileIcon(const QStringList &files) : m_files(files) {}

const QIcon &CFileIcon::loaded()
{
    if (m_icon.isNull()) {
        for (const QString &file : std::as_const(m_files))
            m_icon.addFile(file);
    }
    return m_icon;
}

// The sizes an engine is given are in device pixels already: the icon read
// from the files is asked at a ratio of 1, so that no size is scaled twice.
void CFileIcon::paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state)
{
    const QPaintDevice *device = painter->device();
    const qreal ratio = device ? device->devicePixelRatio() : qApp->devicePixelRatio();
    painter->drawPixmap(rect, scaledPixmap(rect.size() * ratio, mode, state, ratio));
}

QSize CFileIcon::actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state)
{
    return pixmap(size, mode, state).size();
}

QPixmap CFileIcon::pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state)
{
    return loaded().pixmap(size, 1.0, mode, state);
}

QPixmap CFileIcon::scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal)
{
    // The files hold no images for other scales (no "@2x" names).
    return pixmap(size, mode, state);
}

QList<QSize> CFileIcon::availableSizes(QIcon::Mode mode, QIcon::State state)
{
    return loaded().availableSizes(mode, state);
}

bool CFileIcon::isNull()
{
    // Asked before any drawing (setting a window's icon asks): answered
    // without reading the files, which are the program's own.
    return m_icon.isNull() ? m_files.isEmpty() : false;
}

QIconEngine *CFileIcon::clone() const
{
    auto *copy = new CFileIcon(m_files);
    copy->m_icon = m_icon;
    return copy;
}
