// SPDX-License-Identifier: MIT
#include "modaloverowner.h"

#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QInputEvent>
#include <QWindow>

CModalOverOwner::CModalOverOwner(QDialog &dialog, QWindow *owner) : m_dialog(dialog), m_owner(owner)
{
    if (m_owner)
        m_owner->installEventFilter(this);
}

CModalOverOwner::~CModalOverOwner()
{
    if (m_owner)
        m_owner->removeEventFilter(this);
}

int CModalOverOwner::Exec(QDialog &dialog)
{
    QWidget *owner = dialog.parentWidget() ? dialog.parentWidget()->window() : nullptr;
    CModalOverOwner guard(dialog, owner ? owner->windowHandle() : nullptr);
    QEventLoop loop;
    connect(&dialog, &QDialog::finished, &loop, &QEventLoop::exit);
    dialog.show();
    dialog.activateWindow();
    return loop.exec(QEventLoop::DialogExec);
}

void CModalOverOwner::BringDialogForward()
{
    m_dialog.raise();
    m_dialog.activateWindow();
}

bool CModalOverOwner::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_owner)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
        BringDialogForward();
        return true;
    case QEvent::Close: // the owner's close box
        event->ignore();
        return true;
    case QEvent::FocusIn: // the window system activated the owner
        QMetaObject::invokeMethod(this, &CModalOverOwner::BringDialogForward, Qt::QueuedConnection);
        return false;
    default:
        // Keys, the wheel, moves and releases, context menus: nothing reaches
        // the owner's controls.
        return dynamic_cast<QInputEvent *>(event) != nullptr;
    }
}
