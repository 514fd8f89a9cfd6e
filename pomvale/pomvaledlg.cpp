// SPDX-License-Identifier: MIT
#include "pomvaledlg.h"

#include "aboutdlg.h"
#include "dialogunits.h"
#include "fileicon.h"
#include "fixedwindowstate.h"
#include "modaloverowner.h"
#include "msglog.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

CpomvaleDlg *g_pMainDlg = nullptr;

namespace {
// The About entry's text, as the window menu shows it.
const char kAboutMenuText[] = "&About pomvale...";
} // namespace

void LogLine(CString strLine)
{
    g_pMainDlg->m_pLog->Append(std::move(strLine));
}

// An application window of its own (in the taskbar, not transient for
// anything), with a title, a window menu and a close box only.
CpomvaleDlg::CpomvaleDlg(QWidget *parent)
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint)
    , m_hMainIcon(CFileIcon::Of(
          {QStringLiteral(":/pomvale/icons/pomvale-256.png"), QStringLiteral(":/pomvale/icons/pomvale-16.png"),
           QStringLiteral(":/pomvale/icons/pomvale-24.png"), QStringLiteral(":/pomvale/icons/pomvale-32.png"),
           QStringLiteral(":/pomvale/icons/pomvale-48.png")}))
    , m_commands(*this)
    , m_scheduler([this](unsigned id) { m_commands.OnTimer(id); })
{
    connect(&m_scheduler, &CRepeatScheduler::closeDue, this, &QWidget::close);
    m_pLog = CreateProgramLog();

    setWindowTitle(QStringLiteral("POMVALE"));
    setProperty("controlId", int(IDD));
    setFont(DialogUnits::dialogFont(QStringLiteral("MS Shell Dlg"), 8));
    const DialogUnits units(font());
    setFixedSize(units.size(320, 200));
    CFixedWindowState::Keep(*this);

    // The page under the buttons: light grey, with OK and Cancel at the
    // bottom right, a blank's width apart.
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("CpomvaleDlg"));
    page->setGeometry(rect());
    page->setAutoFillBackground(true);
    QPalette grey = page->palette();
    grey.setColor(QPalette::Window, QColor(0xD3, 0xD3, 0xD3)); // LIGHTGREY
    page->setPalette(grey);
    auto *ok = new QPushButton(QStringLiteral("OK"), page);
    ok->setObjectName(QStringLiteral("ButtonOK"));
    ok->setFixedWidth(100);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), page);
    cancel->setObjectName(QStringLiteral("ButtonCancel"));
    cancel->setFixedWidth(100);
    // No button of the dialog is its default (see keyPressEvent).
    ok->setAutoDefault(false);
    cancel->setAutoDefault(false);
    ConnectCommand(ok, [this] { OnOK(); });
    ConnectCommand(cancel, [this] { OnCancel(); });
    auto *row = new QHBoxLayout;
    row->setSpacing(fontMetrics().horizontalAdvance(QLatin1Char(' ')));
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(10, 10, 10, 10);
    column->addStretch();
    column->addLayout(row);

    // Template order, which is also the tab order.
    QPushButton *first = nullptr, *last = nullptr;
    const struct
    {
        ControlId id;
        const char *caption;
        QRect rect;
        void (CDeviceCommands::*handler)();
    } buttons[] = {
        {IDC_WRITE_ONCE, "Write Once", units.rect(41, 88, 78, 14), &CDeviceCommands::OnWriteOnce},
        {IDC_READ_ONCE, "Read Once", units.rect(136, 89, 75, 14), &CDeviceCommands::OnReadOnce},
        {IDC_WRITE_READ_MULTIPLE, "Write&Read Multiple", units.rect(41, 142, 77, 14),
         &CDeviceCommands::OnWriteReadMultiple},
        {IDC_WRITE_READ_ONCE, "Write&Read Once", units.rect(41, 116, 78, 14), &CDeviceCommands::OnWriteReadOnce},
        {IDC_INIT, "Init", units.rect(41, 61, 77, 14), &CDeviceCommands::OnInitDevice},
        {IDC_SCAN_OPEN_DEVICE, "Scan Open Device", units.rect(41, 36, 77, 14), &CDeviceCommands::OnScanOpenDevice},
    };
    for (const auto &b : buttons) {
        QPushButton *button = addCommandButton(b.id, b.caption, b.rect, b.handler);
        if (last)
            setTabOrder(last, button);
        else
            first = button;
        last = button;
    }
    setTabOrder(last, ok);
    setTabOrder(ok, cancel);
    // The first button in tab order starts with the focus.
    first->setFocus();
}

CpomvaleDlg::~CpomvaleDlg() = default;

// The program's one log. It outlives the dialog: nothing destroys it. Made
// here and nowhere else, never inlined, so that the sanitizer run's leak
// suppression (.ci/lsan.supp) can name exactly this allocation.
[[gnu::noinline]] CMsgLog *CpomvaleDlg::CreateProgramLog()
{
    return new CMsgLog;
}

int CpomvaleDlg::exec()
{
    // The program's only window besides its own log window, so a modal run
    // needs no input blocking. Shown as a modal window, a window manager
    // would keep it above every other window of the program and hide the log
    // window behind it.
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, &QEventLoop::exit);
    show();
    return loop.exec();
}

QPushButton *CpomvaleDlg::addCommandButton(ControlId id, const char *caption, QRect geometry,
                                           void (CDeviceCommands::*handler)())
{
    auto *button = new QPushButton(QString::fromLatin1(caption), this);
    button->setProperty("controlId", int(id));
    button->setGeometry(geometry);
    // Plain push buttons: none becomes the dialog's default when it has the
    // focus, nor when the dialog is inactive.
    button->setAutoDefault(false);
    ConnectCommand(button, [this, handler] { (m_commands.*handler)(); });
    return button;
}

// Commands wait for a running batch, by whatever route the click comes.
void CpomvaleDlg::ConnectCommand(QPushButton *button, std::function<void()> command)
{
    connect(button, &QPushButton::clicked, this,
            [this, command = std::move(command)] { m_scheduler.RunCommand(command); });
}

void CpomvaleDlg::showEvent(QShowEvent *event)
{
    // The dialog initialises once, when the modal run first shows it, after
    // QDialog has placed it: the log window goes to its top-left corner.
    QDialog::showEvent(event);
    if (!m_initialised) {
        m_initialised = true;
        OnInitDialog();
    }
}

bool CpomvaleDlg::OnInitDialog()
{
    // The About entry is offered by the window's context menu instead of the
    // window manager's menu, which a toolkit cannot reach (contextMenuEvent).
    setWindowIcon(m_hMainIcon);
    g_pMainDlg = this;
    m_pLog->Init(this);
    ActivateOnceOwnedWindowsShown();
    m_commands.LogFormat("dlgMain: 0x%x", 1u);
    return true;
}

void CpomvaleDlg::ActivateOnceOwnedWindowsShown()
{
    // The log window appears while the dialog initialises, and the window
    // system activates it. Then, as a dialog box does when it starts, the
    // dialog becomes the active window with the focus on its first control.
    // It is not raised: the log window, which it owns, stays in front.
    m_windowsToWaitFor.clear();
    for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (child->isWindow() && !child->isVisible()) {
            child->installEventFilter(this);
            m_windowsToWaitFor << child;
        }
    }
    if (m_windowsToWaitFor.isEmpty())
        QMetaObject::invokeMethod(this, &QWidget::activateWindow, Qt::QueuedConnection);
}

bool CpomvaleDlg::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && m_windowsToWaitFor.removeOne(watched)) {
        watched->removeEventFilter(this);
        // Queued, so that the window system hears of the owned window first.
        if (m_windowsToWaitFor.isEmpty())
            QMetaObject::invokeMethod(this, &QWidget::activateWindow, Qt::QueuedConnection);
    }
    return QDialog::eventFilter(watched, event);
}

void CpomvaleDlg::contextMenuEvent(QContextMenuEvent *event)
{
    // The window menu: closing, and the About entry after a separator.
    QMenu menu(this);
    menu.addAction(QStringLiteral("&Close"))->setData(SC_CLOSE);
    menu.addSeparator();
    menu.addAction(QString::fromLatin1(kAboutMenuText))->setData(IDM_ABOUTBOX);
    if (QAction *chosen = menu.exec(event->globalPos()))
        OnSysCommand(chosen->data().toUInt(), 0);
}

void CpomvaleDlg::keyPressEvent(QKeyEvent *event)
{
    // Enter presses the button with the focus, as in a dialog box; with no
    // default button QDialog would do nothing.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (auto *button = qobject_cast<QPushButton *>(focusWidget())) {
            button->click();
            return;
        }
    }
    // Shift+F10 opens the window menu too; Qt turns only the menu key into a
    // context-menu event by itself.
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        QWidget *at = focusWidget() ? focusWidget() : this;
        const QPoint centre = at->rect().center();
        QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, at->mapTo(this, centre), at->mapToGlobal(centre));
        contextMenuEvent(&menuEvent);
        return;
    }
    QDialog::keyPressEvent(event);
}

void CpomvaleDlg::OnSysCommand(unsigned nID, intptr_t /*lParam*/)
{
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        // Modal over this dialog only: the log window stays usable.
        CAboutDlg dlgAbout(this);
        CModalOverOwner::Exec(dlgAbout);
        return;
    }
    // The default handling of the window commands that Qt has.
    if ((nID & 0xFFF0) == SC_CLOSE)
        close();
}

void CpomvaleDlg::OnOK()
{
    done(IDOK);
}

void CpomvaleDlg::OnCancel()
{
    done(IDCANCEL);
}

void CpomvaleDlg::reject()
{
    // Escape and the close box cancel the dialog.
    OnCancel();
}

void CpomvaleDlg::done(int result)
{
    m_scheduler.KillAllTimers();
    QDialog::done(result);
}

void CpomvaleDlg::AppendToLog(CString line)
{
    ::LogLine(std::move(line));
}

void CpomvaleDlg::SetTimer(unsigned id, int periodMs)
{
    m_scheduler.SetTimer(id, periodMs);
}

void CpomvaleDlg::KillTimer(unsigned id)
{
    m_scheduler.KillTimer(id);
}

void CpomvaleDlg::Pause(int ms)
{
    // The windows keep painting while the batch waits; the user's input
    // waits until the batch has ended.
    m_scheduler.Pause(ms);
}

void CpomvaleDlg::closeEvent(QCloseEvent *event)
{
    // The close box is not held back like other input, but waits for the
    // tick to end all the same.
    if (m_scheduler.DeferClose()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
