// SPDX-License-Identifier: MIT
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The program started without a display it can use: one line on stderr
// saying what is wrong and exit status 1, never Qt's abort.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void withoutAUsableDisplay_data();
    void withoutAUsableDisplay();
};

// An X display number nothing listens on (no socket, no lock file).
static QString freeXDisplay()
{
    for (int n = 4321; n < 4400; ++n) {
        if (!QFile::exists(QString("/tmp/.X11-unix/X%1").arg(n)) && !QFile::exists(QString("/tmp/.X%1-lock").arg(n)))
            return QString(":%1").arg(n);
    }
    return QString();
}

void TestStartup::withoutAUsableDisplay_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("line"); // how the one line starts
    const QString x = freeXDisplay();
    QVERIFY(!x.isEmpty());
    const QString noX = "pomvale cannot open its display: no X server answers at DISPLAY=" + x;
    QTest::newRow("nothing set") << QStringList()
                                 << "pomvale needs a display: neither DISPLAY nor WAYLAND_DISPLAY is set. Start it";
    QTest::newRow("no X server") << QStringList{"DISPLAY=" + x} << noX + ". Start it";
    QTest::newRow("no X server, xcb chosen")
        << QStringList{"DISPLAY=" + x, "QT_QPA_PLATFORM=xcb"} << noX + ". Start it";
    QTest::newRow("no compositor")
        << QStringList{"WAYLAND_DISPLAY=pomvale-no-such-compositor"}
        << "pomvale cannot open its display: DISPLAY is not set, and WAYLAND_DISPLAY=pomvale-no-such-compositor "
           "cannot be used";
    // Only what Qt was told to try is named.
    QTest::newRow("no X server, xcb chosen on Wayland")
        << QStringList{"DISPLAY=" + x, "QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY=pomvale-no-such-compositor"}
        << noX + ". Start it";
    QTest::newRow("no compositor, wayland chosen")
        << QStringList{"DISPLAY=" + x, "QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=pomvale-no-such-compositor"}
        << "pomvale cannot open its display: WAYLAND_DISPLAY=pomvale-no-such-compositor cannot be used";
    QTest::newRow("neither") << QStringList{"DISPLAY=" + x, "WAYLAND_DISPLAY=pomvale-no-such-compositor"}
                             << noX + ", and WAYLAND_DISPLAY=pomvale-no-such-compositor cannot be used";
    QTest::newRow("control bytes in the value")
        << QStringList{"DISPLAY=" + x + "\n\x1b[2J"} << noX + "\\n\\x1b[2J. Start it";
}

void TestStartup::withoutAUsableDisplay()
{
    QFETCH(QStringList, environment);
    QFETCH(QString, line);
    QTemporaryDir runtime; // Qt's runtime directory, so that it has nothing to say about one
    QVERIFY(runtime.isValid());
    QProcessEnvironment env;
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    for (const QString &entry : environment)
        env.insert(entry.section('=', 0, 0), entry.section('=', 1));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(POMVALE_PROGRAM, {});
    QVERIFY2(program.waitForFinished(30000), "the program did not end");

    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    QStringList lines;
    for (const QString &l : err.split('\n', Qt::SkipEmptyParts)) {
        if (!l.startsWith("ZEMLO.DLL ")) // the log library's load and unload trace
            lines << l;
    }
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    QVERIFY2(lines.size() == 1, qPrintable(err));
    QVERIFY2(lines[0].startsWith(line), qPrintable(lines[0]));
    QVERIFY2(lines[0].endsWith("xvfb-run -a " POMVALE_PROGRAM), qPrintable(lines[0]));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
