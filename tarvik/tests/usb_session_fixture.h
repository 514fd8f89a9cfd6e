// SPDX-License-Identifier: MIT
#pragma once
// What the tests of pomvale's session on an emulated USB adapter share: a
// fresh bench per test, the driver started on it with the backend under
// test, the main dialog's buttons pressed as a user presses them, and the
// two sessions each USB backend is run through (a scan with no adapter, the
// bench session on a blank 24C02). The test class derives from QObject and
// from this; its init() calls newBench(), its cleanup() closeAll().

#include "benchsession.h"
#include "controls.h"
#include "logwindow.h"
#include "pomvaledlg.h"
#include "sessionlog.h"
#include "tarvik_testing.h"

#include <QByteArray>
#include <QPushButton>
#include <QStringList>
#include <QTest>

#include <memory>

namespace tarvik::testing {

template<typename Bench>
class UsbSessionFixture
{
protected:
    // backend: the TARVIK_BACKEND value the driver is started with.
    explicit UsbSessionFixture(const char *backend) : m_backend(backend) {}

    std::unique_ptr<Bench> m_bench;
    std::unique_ptr<CpomvaleDlg> m_dlg;

    void newBench() { m_bench = std::make_unique<Bench>(); }

    // The dialog closes first, while the adapters it opened are still on
    // the bench.
    void closeAll()
    {
        m_dlg.reset();
        m_bench.reset();
    }

    // The driver started afresh on the bench, and a new main dialog.
    void start()
    {
        startBench({{"TARVIK_BACKEND", m_backend}});
        m_dlg = std::make_unique<CpomvaleDlg>();
        m_dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
    }

    void press(int id) { QTest::mouseClick(findControl<QPushButton>(m_dlg.get(), id), Qt::LeftButton); }

    // On a bench with none of the backend's adapters: the scan logs "No
    // device connect!" and stderr says `diagnostic`.
    void scanWithoutAnAdapter(const QByteArray &diagnostic)
    {
        start();
        const QByteArray output = stderrOf([&] { press(CpomvaleDlg::IDC_SCAN_OPEN_DEVICE); });
        QCOMPARE(logLines(), (QStringList{"dlgMain: 0x1", "No device connect!"}));
        QCOMPARE(output, diagnostic);
    }

    // Scan, Init, then the transfers, on the bench's adapter with a blank
    // 24C02: nothing on stderr, and the bench session's log with the
    // adapter's `boardInformation`.
    void runBenchSession(const QStringList &boardInformation)
    {
        start();
        const QByteArray output = stderrOf([&] { pressBenchSession(*m_dlg); });
        QCOMPARE(output, QByteArray());
        QCOMPARE(logLines(), benchSessionLog(boardInformation));
    }

private:
    const QByteArray m_backend;
};

} // namespace tarvik::testing
