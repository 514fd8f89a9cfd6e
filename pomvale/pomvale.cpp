// SPDX-License-Identifier: MIT
#include "pomvale.h"

#include "pomvaledlg.h"

#include <QApplication>

#include <cstdio>

CpomvaleApp theApp;

namespace {

// Without a display Qt's default platform aborts with a message about xcb;
// say what is missing instead. A platform chosen with QT_QPA_PLATFORM or
// -platform (offscreen, vnc, ...) is the user's call and needs no display.
bool displayMissing(int argc, char **argv)
{
#ifdef Q_OS_LINUX
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
        || !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return false;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "-platform") == 0 || qstrcmp(argv[i], "--platform") == 0)
            return false;
    }
    return true;
#else
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    return false;
#endif
}

} // namespace

CpomvaleApp::CpomvaleApp() = default;

int CpomvaleApp::Run(int argc, char **argv)
{
    if (displayMissing(argc, argv)) {
        const char *program = argc > 0 && argv[0] && *argv[0] ? argv[0] : "pomvale";
        std::fprintf(stderr,
                     "pomvale needs a display: neither DISPLAY nor WAYLAND_DISPLAY is set. "
                     "Start it from a desktop session, or without one under Xvfb: xvfb-run -a %s\n",
                     program);
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pomvale"));
    QApplication::setApplicationVersion(QStringLiteral(POMVALE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("org.pomvale.Pomvale"));
    InitInstance();
    return 0;
}

bool CpomvaleApp::InitInstance()
{
    // The settings key; the program itself reads and writes no settings.
    QApplication::setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));

    CpomvaleDlg dlg;
    dlg.exec(); // OK, Cancel or a failure: the result changes nothing
    return false;
}
