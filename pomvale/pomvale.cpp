// SPDX-License-Identifier: MIT
#include "pomvale.h"

#include "displaycheck.h"
#include "fontpreload.h"
#include "pomvaledlg.h"
#include "quitonsignal.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <optional>

CpomvaleApp theApp;

CpomvaleApp::CpomvaleApp() = default;

int CpomvaleApp::Run(int argc, char **argv)
{
    // A write beyond the file-size limit (ulimit -f), saving the log or the
    // simulated EEPROM, fails with EFBIG like any failed write instead of
    // ending the program and losing the log on screen.
    std::signal(SIGXFSZ, SIG_IGN);

    if (const std::string missing = CDisplayCheck::MissingDisplay(argc, argv); !missing.empty()) {
        std::fprintf(stderr, "%s\n", missing.c_str());
        return 1;
    }
    CFontPreload fonts;
    std::optional<CDisplayCheck> displayCheck(std::in_place, argc, argv);
    QApplication app(argc, argv);
    displayCheck.reset();
    fonts.wait();
    QApplication::setApplicationName(QStringLiteral("pomvale"));
    QApplication::setApplicationVersion(QStringLiteral(POMVALE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("org.pomvale.Pomvale"));
    const CQuitOnSignal quitOnSignal;
    InitInstance();
    // Ended by a signal: the status a shell shows for one.
    return quitOnSignal.Received() ? 128 + quitOnSignal.Received() : 0;
}

bool CpomvaleApp::InitInstance()
{
    // The settings key; the program itself reads and writes no settings.
    QApplication::setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));

    CpomvaleDlg dlg;
    dlg.exec(); // OK, Cancel or a failure: the result changes nothing
    return false;
}
