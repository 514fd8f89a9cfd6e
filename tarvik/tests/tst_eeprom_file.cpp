// SPDX-License-Identifier: MIT
// The simulated EEPROMs' file when a save fails part-way: the file keeps its
// bytes, nothing of the new content stays beside it (in the link's target's
// directory either), and the reason names the file.

#include "sim/eeprom_file.h"
#include "systemcalls.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <unistd.h>

using tarvik::EepromFile;

namespace {

// An unreadable file gives a marker text rather than an empty array, so the comparison fails with
// a visible reason.
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// Hidden entries count, so a leftover under a dot name is found, and System includes a link whose
// target is missing.
QStringList entriesOf(const QString &directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

} // namespace

// Each row makes one system call of the save fail and then compares the disk with what was there
// before. The rows cross two ways to create the new file, with and without a link, and three
// failing calls: twelve in all.
class TestEepromFile : public QObject
{
    Q_OBJECT

private slots:
    void failedSaveLeavesNothing_data()
    {
        QTest::addColumn<bool>("unnamed");     // the file system offers unnamed files
        QTest::addColumn<bool>("throughLink"); // TARVIK_SIM_EEPROM is a link to the file
        QTest::addColumn<QString>("failing");
        QTest::addColumn<int>("error");
        for (const bool unnamed : {true, false}) {
            for (const bool link : {false, true}) {
                const char *route = unnamed ? "unnamed" : "named";
                const char *how = link ? ", through a link" : "";
                // The three failures follow a save's course, from writing the new bytes through
                // syncing them to renaming. Each has its own error number, so the reason can be
                // traced to the call that failed.
                QTest::addRow("%s%s, write", route, how) << unnamed << link << "write" << ENOSPC;
                QTest::addRow("%s%s, sync", route, how) << unnamed << link << "fsync" << EIO;
                QTest::addRow("%s%s, rename", route, how) << unnamed << link << "rename" << EXDEV;
            }
        }
    }

    void failedSaveLeavesNothing()
    {
        QFETCH(bool, unnamed);
        QFETCH(bool, throughLink);
        QFETCH(QString, failing);
        QFETCH(int, error);
        QTemporaryDir dir;
        QVERIFY(dir.isValid() && QDir(dir.path()).mkdir("data"));
        const QString file = dir.filePath(throughLink ? "data/real.bin" : "eeprom.bin");
        const QString path = dir.filePath("eeprom.bin");
        // The old bytes are 0x5A and the new ones 0xA5, so even a single byte replaced would show
        // in the comparison.
        const QByteArray stored(256, '\x5a');
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(stored) == stored.size());
        }
        // The link's target is relative, so it resolves from the temporary directory that holds
        // the link.
        if (throughLink)
            QCOMPARE(::symlink("data/real.bin", QFile::encodeName(path).constData()), 0);
        // Listed once the file and any link exist but before the EepromFile does, so an extra
        // entry later can only be the save's.
        const QStringList top = entriesOf(dir.path());

        EepromFile eeprom(QFile::encodeName(path).toStdString());
        // A failed load becomes an empty vector and fails on its size.
        QCOMPARE(eeprom.load(256).value_or(std::vector<uint8_t>()).size(), size_t(256));
        std::string why;
        bool saved = true;
        {
            SystemCalls::Recorder recorder;
            // Refusing the unnamed open pushes the save onto its named route. It must carry on
            // from there, since the reason checked below is the later call's error and not
            // EOPNOTSUPP.
            if (!unnamed)
                recorder.fail("open-unnamed", EOPNOTSUPP);
            recorder.fail(failing.toStdString(), error);
            saved = eeprom.save(std::vector<uint8_t>(256, 0xA5), &why);
        }
        QVERIFY(!saved);
        // The reason names the real file, data/real.bin in the link rows, although the EepromFile
        // was given the link's path.
        QCOMPARE(QString::fromStdString(why),
                 "cannot save " + file + ": " + QString::fromLocal8Bit(std::strerror(error)));
        QCOMPARE(contentsOf(file), stored);
        QCOMPARE(entriesOf(dir.path()), top);
        // The directory exists in the rows without a link too, and there it must stay empty.
        QCOMPARE(entriesOf(dir.filePath("data")), throughLink ? QStringList{"real.bin"} : QStringList());
    }
};

QTEST_GUILESS_MAIN(TestEepromFile)
#include "tst_eeprom_file.moc"
