// SPDX-License-Identifier: MIT
// The windows on a Wayland compositor: run by tools/under-weston on a
// headless weston with QT_QPA_PLATFORM=wayland; elsewhere every case skips.
//
// What the program tells the compositor is read back from libwayland's own
// trace of the program's requests (WAYLAND_DEBUG=client), which this test
// writes into a file of its own. A request the compositor answers with a
// protocol error ends the process (Qt exits with status 1), so a case that
// breaks the connection fails the whole run, as it ends the program.
#include "aboutdlg.h"
#include "controls.h"
#include "fakedriver.h"
#include "logwindow.h"
#include "pomvaledlg.h"
#include "windowsystem.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>
#include <qpa/qwindowsysteminterface.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

QString g_tracePath;

// One xdg_toplevel as the trace shows it: the last of each request.
struct Toplevel
{
    QString title;
    QSize minSize, maxSize;
    bool hasParent = false;
};

// The program's toplevels by title, from the requests traced so far. An
// object number the client reuses starts a new toplevel.
std::map<QString, Toplevel> tracedToplevels()
{
    QFile trace(g_tracePath);
    if (!trace.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression request(QStringLiteral(R"(-> xdg_(surface|toplevel)@(\d+)\.(\w+)\((.*)\)\s*$)"));
    static const QRegularExpression newToplevel(QStringLiteral(R"(new id xdg_toplevel@(\d+))"));
    std::map<int, Toplevel> byObject;
    std::map<QString, Toplevel> byTitle;
    while (!trace.atEnd()) {
        const QString line = QString::fromUtf8(trace.readLine());
        const QRegularExpressionMatch m = request.match(line);
        if (!m.hasMatch())
            continue;
        if (const QRegularExpressionMatch created = newToplevel.match(m.captured(4)); created.hasMatch()) {
            byObject[created.captured(1).toInt()] = Toplevel();
            continue;
        }
        if (m.captured(1) != QLatin1String("toplevel"))
            continue;
        Toplevel &t = byObject[m.captured(2).toInt()];
        const QString name = m.captured(3), args = m.captured(4);
        const QStringList numbers = args.split(QLatin1Char(','));
        if (name == QLatin1String("set_title"))
            t.title = args.mid(1, args.size() - 2); // the quotes
        else if (name == QLatin1String("set_min_size") && numbers.size() == 2)
            t.minSize = QSize(numbers[0].trimmed().toInt(), numbers[1].trimmed().toInt());
        else if (name == QLatin1String("set_max_size") && numbers.size() == 2)
            t.maxSize = QSize(numbers[0].trimmed().toInt(), numbers[1].trimmed().toInt());
        else if (name == QLatin1String("set_parent"))
            t.hasParent = args.trimmed() != QLatin1String("nil");
        if (!t.title.isEmpty())
            byTitle[t.title] = t;
    }
    return byTitle;
}

// Sends one request without arguments to the window's xdg_toplevel, behind
// Qt's back: what the compositor then does is what it does for its own
// shortcuts.
bool sendToplevelRequest(QWindow *window, uint32_t opcode)
{
    using Marshal = void (*)(void *proxy, uint32_t opcode, ...);
    void *client = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_NOLOAD);
    auto marshal = client ? reinterpret_cast<Marshal>(dlsym(client, "wl_proxy_marshal")) : nullptr;
    void *toplevel = QGuiApplication::platformNativeInterface()->nativeResourceForWindow("xdg_toplevel", window);
    if (!marshal || !toplevel)
        return false;
    marshal(toplevel, opcode);
    return true;
}

constexpr uint32_t kSetMaximized = 9; // xdg_toplevel.set_maximized

std::thread::id g_guiThread;

// Holds Qt's Wayland frame thread inside its handler of a frame's "done",
// just before that handler destroys the frame's callback, until released:
// what the GUI thread does meanwhile meets the handler mid-way, as it does
// by chance when the compositor's events come at the wrong moment.
class FrameDoneHold
{
public:
    FrameDoneHold()
    {
        std::lock_guard lock(s_mutex);
        s_armed = true;
        s_held = s_released = false;
    }
    ~FrameDoneHold() { release(); }

    // Runs the GUI thread's events until the next frame's handler is held.
    static bool waitUntilHeld()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(s_mutex);
                if (s_held)
                    return true;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        return false;
    }
    static void release()
    {
        std::lock_guard lock(s_mutex);
        s_armed = false;
        s_released = true;
        s_changed.notify_all();
    }
    // Called for every proxy the program destroys.
    static void onDestroy(const char *className)
    {
        if (std::this_thread::get_id() == g_guiThread || std::strcmp(className, "wl_callback") != 0)
            return;
        std::unique_lock lock(s_mutex);
        if (!s_armed)
            return;
        s_armed = false;
        s_held = true;
        s_changed.wait_for(lock, std::chrono::seconds(5), [] { return s_released; });
    }

private:
    static inline std::mutex s_mutex;
    static inline std::condition_variable s_changed;
    static inline bool s_armed = false, s_held = false, s_released = false;
};

} // namespace

// libwayland's own, with FrameDoneHold in front (the test exports it, so
// Qt's Wayland client calls this one).
extern "C" Q_DECL_EXPORT void wl_proxy_destroy(struct wl_proxy *proxy)
{
    using Destroy = void (*)(struct wl_proxy *);
    using ClassOf = const char *(*)(struct wl_proxy *);
    // Loaded by Qt's Wayland plugin by then, but not into the global scope.
    static void *const client = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_NOLOAD);
    static const auto destroy = reinterpret_cast<Destroy>(dlsym(client, "wl_proxy_destroy"));
    static const auto classOf = reinterpret_cast<ClassOf>(dlsym(client, "wl_proxy_get_class"));
    FrameDoneHold::onDestroy(classOf(proxy));
    destroy(proxy);
}

class TestWayland : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startsWithTheFirstLine();
    void fixedWindowsOfferNoMaximise_data();
    void fixedWindowsOfferNoMaximise();
    void logWindowIsNoChildOfTheDialog();
    void maximisedOrMinimisedWindowStaysNormal_data();
    void maximisedOrMinimisedWindowStaysNormal();
    void enterInTheLog_data();
    void enterInTheLog();

private:
    QWidget *window(const QString &which);

    std::unique_ptr<CpomvaleDlg> m_dlg;
    std::unique_ptr<CAboutDlg> m_about;
};

void TestWayland::initTestCase()
{
    if (!WindowSystem::isWayland())
        QSKIP("needs a Wayland compositor: run through tools/under-weston");
    if (g_tracePath.isEmpty())
        QSKIP("WAYLAND_DEBUG was set outside the test, so its trace is not in a file");
}

void TestWayland::init()
{
    resetFakeDriver();
    m_dlg = std::make_unique<CpomvaleDlg>();
    m_dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
    QVERIFY(logHistory());
    QVERIFY(QTest::qWaitForWindowExposed(logHistory()->window()));
}

void TestWayland::cleanup()
{
    m_about.reset();
    m_dlg.reset();
}

QWidget *TestWayland::window(const QString &which)
{
    if (which == QLatin1String("About pomvale")) {
        if (!m_about) {
            m_about = std::make_unique<CAboutDlg>(m_dlg.get());
            m_about->show();
            if (!QTest::qWaitForWindowExposed(m_about.get()))
                return nullptr;
        }
        return m_about.get();
    }
    return m_dlg.get();
}

void TestWayland::startsWithTheFirstLine()
{
    QCOMPARE(logLines(), QStringList({"dlgMain: 0x1"}));
    QVERIFY(logHistory()->window()->isVisible());
}

void TestWayland::fixedWindowsOfferNoMaximise_data()
{
    QTest::addColumn<QString>("title");
    QTest::newRow("main dialog") << "POMVALE";
    QTest::newRow("About box") << "About pomvale";
}

void TestWayland::fixedWindowsOfferNoMaximise()
{
    QFETCH(QString, title);
    QWidget *w = window(title);
    QVERIFY(w);
    QCOMPARE(w->windowTitle(), title);
    QVERIFY(!(w->windowFlags() & (Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint)));
    QVERIFY(w->windowFlags() & Qt::WindowCloseButtonHint);
    // The compositor is told the window has one size: no maximising it.
    QTRY_VERIFY(tracedToplevels().count(title));
    const Toplevel toplevel = tracedToplevels().at(title);
    QVERIFY(!toplevel.minSize.isEmpty());
    QCOMPARE(toplevel.maxSize, toplevel.minSize);
}

void TestWayland::logWindowIsNoChildOfTheDialog()
{
    // A compositor may give a window's keyboard to the last window it owns:
    // the log window is told to be no child of the main dialog, so that a
    // click on the dialog gives the keys to the dialog. Its size is the
    // user's: the compositor is told no limits.
    QTRY_VERIFY(tracedToplevels().count("Log "));
    const Toplevel log = tracedToplevels().at("Log ");
    QVERIFY(!log.hasParent);
    QCOMPARE(log.maxSize, QSize(0, 0));
    // Still owned by the dialog in the program, and destroyed with it.
    QCOMPARE(logHistory()->window()->parentWidget(), m_dlg.get());
}

void TestWayland::maximisedOrMinimisedWindowStaysNormal_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("how");
    for (const char *title : {"POMVALE", "About pomvale"}) {
        // What the compositor does for its shortcut or a double click on
        // the title, and what Qt's title bar asks for.
        QTest::addRow("%s, compositor maximises", title) << title << "compositor";
        QTest::addRow("%s, compositor maximises while a frame is done", title) << title << "during frame";
        QTest::addRow("%s, title bar maximise", title) << title << "maximise";
        QTest::addRow("%s, title bar minimise", title) << title << "minimise";
    }
}

void TestWayland::maximisedOrMinimisedWindowStaysNormal()
{
    QFETCH(QString, title);
    QFETCH(QString, how);
    QWidget *w = window(title);
    QVERIFY(w);
    const QSize size = w->size();
    if (how == QLatin1String("compositor")) {
        QVERIFY(sendToplevelRequest(w->windowHandle(), kSetMaximized));
    } else if (how == QLatin1String("during frame")) {
        // The compositor's answer is handled while Qt's frame thread is in
        // the middle of a frame's "done": replacing the window then would
        // destroy that frame's callback twice, and end the program.
        QTest::qWait(100); // no frame of any window is on its way
        FrameDoneHold hold;
        for (QWidget *control : w->findChildren<QWidget *>()) // a new frame
            control->update();
        QVERIFY(hold.waitUntilHeld());
        QSignalSpy states(w->windowHandle(), &QWindow::windowStateChanged);
        QVERIFY(sendToplevelRequest(w->windowHandle(), kSetMaximized));
        QTRY_VERIFY(!states.isEmpty());
    } else if (how == QLatin1String("maximise")) {
        w->windowHandle()->setWindowStates(Qt::WindowMaximized);
    } else {
        w->windowHandle()->setWindowStates(Qt::WindowMinimized);
        // A compositor with a keyboard then takes it from the window, and Qt
        // reports that state as normal: the minimise is not undone by it.
        QWindowSystemInterface::handleWindowStateChanged<QWindowSystemInterface::SynchronousDelivery>(
            w->windowHandle(), Qt::WindowNoState);
    }

    // The compositor's answer, then a button pressed as the user would:
    // its frame, of the wrong size for an acknowledged maximised state,
    // would end the connection.
    QTest::qWait(300);
    QTRY_VERIFY(w->isVisible() && w->windowHandle()->isExposed());
    QPushButton *press = title == QLatin1String("POMVALE")
                             ? findControl<QPushButton>(m_dlg.get(), CpomvaleDlg::IDC_WRITE_ONCE)
                             : findControl<QPushButton>(m_about.get(), 1);
    QVERIFY(press);
    QTest::mouseClick(press, Qt::LeftButton);
    QTest::qWait(300);
    // The program goes on, with its windows as they were.
    QVERIFY(m_dlg->windowHandle()->isExposed());
    QVERIFY(logHistory()->window()->isVisible());
    if (title == QLatin1String("POMVALE"))
        QCOMPARE(logLines().value(1), QString("Write Data:"));
    else
        QVERIFY(!m_about->isVisible()); // its OK closed it
    QCOMPARE(w->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized), Qt::WindowNoState);
    QCOMPARE(w->windowHandle()->windowStates() & (Qt::WindowMaximized | Qt::WindowMinimized), Qt::WindowNoState);
    QCOMPARE(w->size(), size);
}

void TestWayland::enterInTheLog_data()
{
    // The windows in the order the compositor gave them the keyboard; the
    // headless compositor itself gives it to none.
    QTest::addColumn<QStringList>("keyboard");
    QTest::addColumn<bool>("hides");
    QTest::newRow("to no window") << QStringList() << false;
    QTest::newRow("dialog, then log (weston's start)") << QStringList({"dialog", "log"}) << false;
    QTest::newRow("log, a click on the dialog, log") << QStringList({"log", "dialog", "log"}) << true;
}

void TestWayland::enterInTheLog()
{
    // Enter in the log hides it (it comes back only with the next start),
    // but not while the log has the keyboard only because the compositor
    // would not give it to the dialog: that Enter was meant for the dialog.
    QFETCH(QStringList, keyboard);
    QFETCH(bool, hides);
    QWidget *logWindow = logHistory()->window();
    for (const QString &to : keyboard) {
        QWindow *w = (to == QLatin1String("log") ? logWindow : m_dlg.get())->windowHandle();
        QWindowSystemInterface::handleWindowActivated<QWindowSystemInterface::SynchronousDelivery>(w);
        QCOMPARE(QGuiApplication::focusWindow(), w);
    }
    QTest::keyClick(logHistory(), Qt::Key_Return);
    QCOMPARE(logWindow->isVisible(), !hides);
    QCOMPARE(logLines(), QStringList({"dlgMain: 0x1"}));
}

int main(int argc, char **argv)
{
    g_guiThread = std::this_thread::get_id();
    // libwayland traces the program's requests to stderr: into a file,
    // which the cases read back. The test's own report goes to stdout.
    if (qEnvironmentVariableIsEmpty("WAYLAND_DEBUG") && !qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QByteArray path = qgetenv("XDG_RUNTIME_DIR") + "/tst_wayland-trace.log";
        if (std::freopen(path.constData(), "w", stderr)) {
            std::setvbuf(stderr, nullptr, _IONBF, 0);
            qputenv("WAYLAND_DEBUG", "client");
            g_tracePath = QString::fromLocal8Bit(path);
        }
    }
    // No input method: Qt's Wayland text input assumes a keyboard, which the
    // headless compositor has none of, once the cases move the keyboard.
    qputenv("QT_IM_MODULE", "none");
    QApplication app(argc, argv);
    TestWayland test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wayland.moc"
