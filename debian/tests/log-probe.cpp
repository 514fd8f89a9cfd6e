// SPDX-License-Identifier: MIT
// Preloaded into the installed program by the autopkgtest program-starts,
// which builds it; never part of the package. From inside the running
// program it prints
//   library: <path>   for each of our libraries the loader picked,
//   log: <line>       the log window's first line, once it is there,
// and then ends the program through its event loop, as closing it would.
// It reads the log window as a user sees it, so the program needs no
// test-only hooks.

#include "controls.h"

#include <QApplication>
#include <QFileInfo>
#include <QAbstractScrollArea>
#include <QTimer>

#include <cstdio>
#include <link.h>

namespace {

int printOurLibrary(dl_phdr_info *info, size_t, void *)
{
    const QString name = QFileInfo(QString::fromLocal8Bit(info->dlpi_name)).fileName();
    if (name == u"libzemlo.so" || name == u"libTarvik_Driver.so") {
        const QString path = QFileInfo(QString::fromLocal8Bit(info->dlpi_name)).canonicalFilePath();
        std::printf("library: %s\n", qPrintable(path));
    }
    return 0;
}

void watch()
{
    dl_iterate_phdr(printOurLibrary, nullptr);
    std::fflush(stdout);
    auto *timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, timer, [timer] {
        QAbstractScrollArea *edit = findWidget<QAbstractScrollArea>(6000);
        const QByteArray text = edit ? edit->property("logText").toByteArray() : QByteArray();
        if (text.isEmpty())
            return;
        timer->stop();
        const qsizetype firstBreak = text.indexOf("\r\n");
        std::printf("log: %s\n", (firstBreak < 0 ? text : text.left(firstBreak)).constData());
        std::fflush(stdout);
        QCoreApplication::exit(0); // leaves the main dialog's loop too
    });
    timer->start(50);
}

} // namespace

// Runs when the program constructs its QApplication.
Q_COREAPP_STARTUP_FUNCTION(watch)
