// SPDX-License-Identifier: MIT
#include <QLibrary>
#include <QTest>

// Loading the library into a process and unloading it each leave one line
// on the debug output.
class TestZemloLoad : public QObject
{
    Q_OBJECT

private slots:
    void loadAndUnloadAreTraced();
};

static QStringList g_messages;

static void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_messages << message;
}

void TestZemloLoad::loadAndUnloadAreTraced()
{
    QLibrary library(QStringLiteral(ZEMLO_PATH));
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    const bool loaded = library.load();
    const QStringList afterLoad = g_messages;
    const bool unloaded = loaded && library.unload();
    qInstallMessageHandler(previous);

    QVERIFY2(loaded, qPrintable(library.errorString()));
    QCOMPARE(afterLoad, QStringList{"ZEMLO.DLL Initializing!"});
    QVERIFY2(unloaded, qPrintable(library.errorString()));
    QCOMPARE(g_messages, QStringList({"ZEMLO.DLL Initializing!", "ZEMLO.DLL Terminating!"}));
}

QTEST_GUILESS_MAIN(TestZemloLoad)
#include "tst_zemlo_load.moc"
