#include "pomvale.h"

#include "pomvaledlg.h"

#include <QApplication>

CpomvaleApp theApp;

CpomvaleApp::CpomvaleApp() = default;

int CpomvaleApp::Run(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pomvale"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0.1"));
    QApplication::setDesktopFileName(QStringLiteral("io.github.pomvale.pomvale"));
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
