// SPDX-License-Identifier: MIT
#pragma once

#include "historyedit.h"

#include <QDialog>

class DialogUnits;

// The log window: the history control under a row of four buttons. A small,
// resizable, modeless dialog owned by the window given to CMsgLog::Init.
class CMsgLogDlg : public QDialog
{
    Q_OBJECT

public:
    // Control identifiers, carried by each control as the property "controlId".
    enum ControlId {
        IDD = 6000,
        IDC_HISTORY = 6000,
        IDC_PAUSE = 6001,
        IDC_SORT = 6002,
        IDC_SAVE = 6003,
        IDC_CLEAR = 6004
    };

    explicit CMsgLogDlg(QWidget *parent = nullptr);

    // Makes the window an owned top-level window of `owner` (or an unowned
    // one), laid out in the template's dialog units, still hidden.
    void Create(QWidget *owner);
    // Shows the window at the top-left corner of the owner's client area,
    // as soon as the owner is on screen.
    void ShowNormal();

    CHistoryEdit m_edit;

public slots:
    void OnSave();
    void OnPause();
    void OnSort();
    void OnClear();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void placeAndShow();
    void DetachFromOwnerOnCompositor(QWidget &owner);
    void addButton(const DialogUnits &units, ControlId id, const char *caption, int left,
                   void (CMsgLogDlg::*onClick)());

    QSize m_templateSize;
    bool m_userSized = false;
    // On Wayland: whether this window has had the keyboard, and whether the
    // owner has had it after that. Elsewhere Enter always hides the window.
    bool m_hadKeyboard = false;
    bool m_ownerTookKeyboard = true;
};
