// SPDX-License-Identifier: MIT
#include "controls.h"
#include "filesizelimit.h"
#include "logwindow.h"
#include "pomvale.h"
#include "pomvaledlg.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

#include <sys/resource.h>

// The program under a file-size limit (ulimit -f): saving the log, or the
// simulated EEPROM, beyond it fails like any other failed write; the program
// goes on with its log on screen. The checks run inside the program's own
// start-up (CpomvaleApp::Run), where the program sets what this relies on.
class TestFileSizeLimit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void saveBeyondTheLimit();
    void eepromWriteBeyondTheLimit();

private:
    QTemporaryDir m_dir;
};

namespace {

constexpr rlim_t kLimit = 16; // bytes: less than any saved log or EEPROM file
QString g_eepromFile;

// Runs `action` with the soft file-size limit lowered to kLimit, leaving the
// signal the limit raises as the program set it. False if the limit cannot
// be lowered.
bool underFileSizeLimit(const std::function<void()> &action)
{
    const FileSizeLimit limit(kLimit, FileSizeLimit::Signal::AsSet);
    if (!limit.isSet())
        return false;
    action();
    return true;
}
int g_result = -1;

// Runs when the program's QApplication exists: the simulated EEPROM file is
// named before the first driver call, and the checks run once the main
// dialog's modal run has begun. Then the dialog is closed and Run returns.
void startChecks()
{
    static QTemporaryDir eepromDir;
    g_eepromFile = eepromDir.filePath("eeprom.bin");
    qputenv("TARVIK_BACKEND", "sim");
    qputenv("TARVIK_SIM_ADAPTERS", "1");
    qputenv("TARVIK_SIM_FAULTS", "");
    qputenv("TARVIK_SIM_EEPROM", g_eepromFile.toLocal8Bit());
    QTimer::singleShot(0, [] {
        TestFileSizeLimit test;
        g_result = QTest::qExec(&test);
        if (g_pMainDlg)
            g_pMainDlg->OnOK();
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startChecks)

void TestFileSizeLimit::initTestCase()
{
    QVERIFY(g_pMainDlg);
    QTRY_VERIFY(logHistory() && logHistory()->isVisible());
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir::setCurrent(m_dir.path())); // Save writes into the current directory
    if (!underFileSizeLimit([] {}))
        QSKIP("the file-size limit cannot be lowered here");
}

void TestFileSizeLimit::saveBeyondTheLimit()
{
    LogLine("=== RER_limit ===");
    QFile earlier("RER_limit.txt");
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier");
    earlier.close();
    auto *save = findControl<QPushButton>(logHistory()->window(), 6003);
    QVERIFY(save);
    QVERIFY(underFileSizeLimit([save] { QTest::mouseClick(save, Qt::LeftButton); }));
    // Still here, with the log on screen and no confirmation; the file as it was.
    QVERIFY(logHistory()->isVisible());
    for (const QString &line : logLines())
        QVERIFY2(!line.startsWith("Successfully wrote to file"), qPrintable(line));
    QVERIFY(logText().startsWith("dlgMain: 0x1\r\n=== RER_limit ==="));
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    QCOMPARE(earlier.readAll(), QByteArray("earlier"));

    // Without the limit the same save succeeds.
    QTest::mouseClick(save, Qt::LeftButton);
    QVERIFY2(logLines().last().startsWith("Successfully wrote to file: RER_limit.txt"), qPrintable(logLines().last()));
}

void TestFileSizeLimit::eepromWriteBeyondTheLimit()
{
    CDeviceCommands &commands = g_pMainDlg->Commands();
    commands.OnScanOpenDevice();
    commands.OnInitDevice();
    QCOMPARE(logLines().last(), QStringLiteral("Initialize device sucessfully!"));
    QVERIFY(underFileSizeLimit([&] { commands.OnWriteOnce(); })); // the file of 256 bytes cannot be written
    QCOMPARE(logLines().last(), QStringLiteral("Write data error!"));
    QVERIFY(logHistory()->isVisible());
    commands.OnWriteOnce();
    QCOMPARE(logLines().last(), QStringLiteral("00 03 06 09 0C 0F 12 15 "));
    QCOMPARE(QFile(g_eepromFile).size(), 256);
}

int main(int argc, char **argv)
{
    theApp.Run(argc, argv);
    return g_result < 0 ? 1 : g_result;
}

#include "tst_filesizelimit.moc"
