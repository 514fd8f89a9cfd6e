// SPDX-License-Identifier: MIT
#include "msglogdlg.h"

#include "dialogunits.h"
#include "logfile.h"
#include "windowsystem.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QWindow>

#include <ctime>

namespace {
// The window's template: 155 x 118 dialog units of 10-point "System".
constexpr int kClientWidth = 155, kClientHeight = 118;
constexpr int kButtonTop = 2, kButtonWidth = 32, kButtonHeight = 11;
// Once the user sizes the window, the history control keeps these margins
// (pixels) to the window's edges; its top stays where it is.
constexpr int kHistoryLeft = 12, kHistoryWidthLess = 44, kHistoryHeightLess = 70;
} // namespace

CMsgLogDlg::CMsgLogDlg(QWidget *parent) : QDialog(parent), m_edit(this)
{
    setWindowTitle(QStringLiteral("Log "));
    setFont(DialogUnits::dialogFont(QStringLiteral("System"), 10));
    setProperty("controlId", int(IDD));
    m_edit.setProperty("controlId", int(IDC_HISTORY));

    // Template order is tab order: the history control, then the buttons.
    const DialogUnits units(font());
    m_edit.setGeometry(units.rect(7, 16, 140, 97));
    addButton(units, IDC_PAUSE, "Pause", 7, &CMsgLogDlg::OnPause);
    addButton(units, IDC_SORT, "Sort", 42, &CMsgLogDlg::OnSort);
    addButton(units, IDC_SAVE, "Save", 77, &CMsgLogDlg::OnSave);
    addButton(units, IDC_CLEAR, "Clear", 112, &CMsgLogDlg::OnClear);
    m_templateSize = units.size(kClientWidth, kClientHeight);
    resize(m_templateSize);
}

void CMsgLogDlg::addButton(const DialogUnits &units, ControlId id, const char *caption, int left,
                           void (CMsgLogDlg::*onClick)())
{
    auto *button = new QPushButton(QString::fromLatin1(caption), this);
    button->setProperty("controlId", int(id));
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, onClick);
    button->setGeometry(units.rect(left, kButtonTop, kButtonWidth, kButtonHeight));
}

void CMsgLogDlg::Create(QWidget *owner)
{
    // A dialog with a parent is an owned top-level window: it stays in front
    // of its owner and is destroyed with it.
    setParent(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                         | Qt::WindowCloseButtonHint);
    resize(m_templateSize);
}

void CMsgLogDlg::ShowNormal()
{
    // A window manager keeps this window in front of its owner only if the
    // owner is on screen before this window appears. An owner that is being
    // shown right now (Init called while it initialises) is waited for.
    QWidget *owner = parentWidget();
    QWindow *ownerWindow = owner ? owner->window()->windowHandle() : nullptr;
    if (ownerWindow && owner->isVisible() && !ownerWindow->isExposed()) {
        ownerWindow->installEventFilter(this);
        return;
    }
    placeAndShow();
}

void CMsgLogDlg::placeAndShow()
{
    if (QWidget *owner = parentWidget()) {
        move(owner->mapToGlobal(QPoint(0, 0)));
        if (WindowSystem::isWayland())
            DetachFromOwnerOnCompositor(*owner);
    }
    showNormal();
}

void CMsgLogDlg::DetachFromOwnerOnCompositor(QWidget &owner)
{
    // On Wayland the compositor places the window wherever it likes, and a
    // compositor may hand the keyboard meant for a window to the last
    // window it owns (weston does): with the owner as its parent there, a
    // click on the owner would give the keys to the log. So the window is
    // a top-level window of its own for the compositor; it is still
    // destroyed with its owner.
    create();
    windowHandle()->setTransientParent(nullptr);
    // The compositor gives the keyboard to the window that appeared last,
    // this one, and the program cannot take it back for the owner. Until
    // the keyboard has gone from here to the owner (the user clicked it, or
    // the compositor granted the owner's activation), this window has it
    // only because the owner could not get it (see keyPressEvent).
    m_ownerTookKeyboard = false;
    QWindow *ownerWindow = owner.window()->windowHandle();
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this, ownerWindow](QWindow *focus) {
        if (focus && focus == windowHandle())
            m_hadKeyboard = true;
        else if (focus && focus == ownerWindow && m_hadKeyboard)
            m_ownerTookKeyboard = true;
    });
}

bool CMsgLogDlg::eventFilter(QObject *watched, QEvent *event)
{
    auto *ownerWindow = qobject_cast<QWindow *>(watched);
    if (event->type() == QEvent::Expose && ownerWindow && ownerWindow->isExposed()) {
        ownerWindow->removeEventFilter(this);
        placeAndShow();
    }
    return QDialog::eventFilter(watched, event);
}

void CMsgLogDlg::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // Only the history control follows the window; the template's layout
    // holds until the window first takes a size other than its own.
    if (!m_userSized && event->size() == m_templateSize)
        return;
    m_userSized = true;
    m_edit.setGeometry(kHistoryLeft, m_edit.y(), qMax(0, width() - kHistoryWidthLess),
                       qMax(0, height() - kHistoryHeightLess));
}

void CMsgLogDlg::keyPressEvent(QKeyEvent *event)
{
    // Enter ends the dialog, which for this modeless window hides it, unless
    // a button has the focus: then it presses that button. Where the window
    // has the keyboard only because the compositor would not give it to the
    // owner (Wayland, before the keyboard first went from here to the
    // owner), Enter was meant for the owner: it does nothing here, rather
    // than hide the log for good.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && !(event->modifiers() & Qt::ControlModifier)) {
        if (auto *button = qobject_cast<QPushButton *>(focusWidget()))
            button->click();
        else if (m_ownerTookKeyboard)
            accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CMsgLogDlg::OnSave()
{
    // The store's own blocks, each unpacked only while it is written: no
    // copy of the log.
    const LogStore &outStr = m_edit.Store();
    const LogFile::SaveResult result = LogFile::Save(
        [&outStr](const LogFile::ChunkVisitor &visit) { outStr.forEachChunk(visit); }, std::time(nullptr));
    // Added after the file is complete, so the line is not in the file it names.
    if (result.ok)
        m_edit.AppendString("Successfully wrote to file: " + result.fileName);
}

void CMsgLogDlg::OnPause() {}

void CMsgLogDlg::OnSort() {}

void CMsgLogDlg::OnClear()
{
    m_edit.SetLogText(CString());
}
