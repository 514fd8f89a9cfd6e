// SPDX-License-Identifier: MIT
// Preloaded into the installed program by tools/package-smoke, which builds
// it; never part of the package. From inside the running program it prints
//   library: <path>   for each of our libraries the loader picked,
//   log: <line>       the log window's first line, once it is there,
// and then ends the program through its event loop, as closing it would.
// It reads the log window as a user sees it, so the program needs no
// test-only hooks.

#include "controls.h"

#include <QApplication>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTextBlock>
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
        // The log window's history control: the only plain-text edit with the
        // log's control identifier.
        QPlainTextEdit *edit = findWidget<QPlainTextEdit>(6000);
        if (!edit || edit->document()->isEmpty())
            return;
        timer->stop();
        std::printf("log: %s\n", qPrintable(edit->document()->firstBlock().text()));
        std::fflush(stdout);
        QCoreApplication::exit(0); // leaves the main dialog's loop too
    });
    timer->start(50);
}

} // namespace

// Runs when the program constructs its QApplication.
Q_COREAPP_STARTUP_FUNCTION(watch)
