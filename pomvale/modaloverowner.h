// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QPointer>

class QDialog;
class QWindow;

// Runs a dialog modally over its owner window only, as a modal dialog box
// runs over the window that owns it: until the dialog closes, the owner and
// its controls take no input and the owner cannot be closed, while the other
// windows the owner owns (the log window) stay usable.
//
// Qt's window modality cannot do that: Qt::WindowModal blocks every window
// whose chain of owners reaches the blocked window, and so the log window
// too. Here the owner's input is held off while the dialog runs instead, and
// a click on the owner or its activation brings the dialog forward.
class CModalOverOwner : public QObject
{
    Q_OBJECT

public:
    // Shows `dialog` and runs until it is finished; its result.
    static int Exec(QDialog &dialog);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    CModalOverOwner(QDialog &dialog, QWindow *owner);
    ~CModalOverOwner() override;
    void BringDialogForward();

    QDialog &m_dialog;
    QPointer<QWindow> m_owner;
};
