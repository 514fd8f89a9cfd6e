// SPDX-License-Identifier: MIT
#include "fileicon.h"

#include <QPainter>

QIcon CFileIcon::Of(const QStringList &files)
{
    return QIcon(new CFileIcon(files));
}

CFileIcon::CFileIcon(const QStringList &files)
    : m_files(files)
{
}

const QIcon &CFileIcon::loaded()
{
    if (m_icon.isNull()) {
        for (const QString &file : std::as_const(m_files))
            m_icon.addFile(file);
    }
    return m_icon;
}

void CFileIcon::paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state)
{
    loaded().paint(painter, rect, Qt::AlignCenter, mode, state);
}

QSize CFileIcon::actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state)
{
    return loaded().actualSize(size, mode, state);
}

QPixmap CFileIcon::pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state)
{
    return loaded().pixmap(size, mode, state);
}

QPixmap CFileIcon::scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale)
{
    return loaded().pixmap(size, scale, mode, state);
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
