// SPDX-License-Identifier: MIT
#include "fontpreload.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <thread>

#ifdef POMVALE_FONTCONFIG
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>

namespace {
std::atomic<int> g_calls{0};
std::atomic<bool> g_onGuiThread{false};
std::atomic<bool> g_done{false};
} // namespace

// Stands in for fontconfig's FcInit: records where it runs and when it is
// done, and takes a while first, as loading a configuration does, so that a
// wait that does not wait returns before it is done.
extern "C" FcBool FcInit()
{
    ++g_calls;
    g_onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // This executable's own FcInit hides the library's, which may not even
    // be loaded yet: it is found in the library itself.
    static const auto real =
        reinterpret_cast<FcBool (*)()>(dlsym(dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_LOCAL), "FcInit"));
    if (!real)
        return FcFalse;
    const FcBool loaded = real();
    g_done = true;
    return loaded;
}
#endif

class TestFontPreload : public QObject
{
    Q_OBJECT

private slots:
    void loadsBesideTheGuiThreadAndIsDoneWhenWaitedFor_data();
    void loadsBesideTheGuiThreadAndIsDoneWhenWaitedFor();
    void cleanupTestCase();
};

void TestFontPreload::loadsBesideTheGuiThreadAndIsDoneWhenWaitedFor_data()
{
    QTest::addColumn<bool>("callWait");
    QTest::newRow("wait()") << true;
    QTest::newRow("destroyed without wait()") << false;
}

void TestFontPreload::loadsBesideTheGuiThreadAndIsDoneWhenWaitedFor()
{
#ifndef POMVALE_FONTCONFIG
    QSKIP("built without fontconfig: the preload starts no thread");
#else
    QFETCH(bool, callWait);
    g_calls = 0;
    g_done = false;
    {
        CFontPreload preload;
        if (callWait) {
            preload.wait();
            QVERIFY(g_done);
            preload.wait(); // a second wait returns at once
        }
    }
    QVERIFY(g_done);
    QCOMPARE(g_calls.load(), 1);
    QVERIFY(!g_onGuiThread);
#endif
}

void TestFontPreload::cleanupTestCase()
{
#ifdef POMVALE_FONTCONFIG
    // The configuration goes, as Qt's font database lets it go at exit, so
    // that the leak check does not take the parts it holds for leaks.
    FcFini();
#endif
}

QTEST_GUILESS_MAIN(TestFontPreload)
#include "tst_fontpreload.moc"
