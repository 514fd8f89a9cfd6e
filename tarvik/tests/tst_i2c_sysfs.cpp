// SPDX-License-Identifier: MIT
// The linux backend's view of sysfs, on a tree built in a temporary
// directory: which buses sit on a USB-to-I2C adapter, what each adapter
// says about itself, and where a settable bus clock is.

#include "linux/sysfs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <initializer_list>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

using tarvik::i2cdev::Sysfs;

namespace {

// root/devices/... with attribute files, and root/bus/i2c/devices/i2c-N
// links to the adapters, as the kernel lays them out.
class Tree
{
public:
    Tree()
    {
        const QString pci = "devices/pci0000:00";
        adapter(0, pci + "/0000:00:1f.4", "SMBus I801 adapter at efa0");

        const QString ft260 = pci + "/usb1/1-3";
        attributes(ft260, {{"idVendor", "0403"}, {"product", "FT260"}, {"bcdDevice", "0123"}, {"serial", "FT5XYZ"}});
        const QString hid = ft260 + "/1-3:1.0/0003:0403:6030.0001";
        attributes(hid, {{"clock", "100\n"}});
        adapter(5, hid, "FT260 usb-i2c bridge");
        driver(hid, "hid", "ft260");

        // No product string; a read-only clock is no settable clock.
        const QString tiny = pci + "/usb1/1-4";
        attributes(tiny, {{"idVendor", "1c40"}, {"bcdDevice", "1004\n"}, {"serial", "0123456789ABCDEF"}});
        attributes(tiny + "/1-4:1.0", {{"clock", "100\n"}});
        ::chmod(path(tiny + "/1-4:1.0/clock"), 0444);
        adapter(12, tiny + "/1-4:1.0", "i2c-tiny-usb at bus 001 device 004");
        driver(tiny + "/1-4:1.0", "usb", "i2c-tiny-usb");
        // A device on that bus is no bus.
        link("12-0050", tiny + "/1-4:1.0/i2c-12/12-0050");

        // Neither a product string nor a bus name; a release that is no number.
        const QString bare = pci + "/usb1/1-5";
        attributes(bare, {{"idVendor", "04d8"}, {"bcdDevice", "01x0"}});
        adapter(100, bare + "/1-5:1.0", "");
        driver(bare + "/1-5:1.0", "hid", "mcp2221");

        // A TV tuner on USB, its own configuration EEPROM at 0x50 on its bus.
        const QString tuner = pci + "/usb1/1-6";
        attributes(tuner, {{"idVendor", "eb1a"}, {"product", "USB 2861 Device"}});
        adapter(9, tuner + "/1-6:1.0", "em28xx #0 bus 0");
        driver(tuner + "/1-6:1.0", "usb", "em28xx");

        // The link of a bus whose adapter went away.
        link("i2c-7", pci + "/gone/i2c-7");
    }

    const QByteArray &root() const { return m_root; }

    // A PCA9548 mux on the i2c-tiny-usb's bus, its first channel bus 13, as
    // the kernel lays out a mux that new_device made.
    void addMux()
    {
        const QString mux = "devices/pci0000:00/usb1/1-4/1-4:1.0/i2c-12/12-0070";
        attributes(mux, {{"name", "pca9548"}});
        driver(mux, "i2c", "pca954x");
        adapter(13, mux, "i2c-12-mux (chan_id 0)");
    }

private:
    QByteArray path(const QString &relative) const { return m_root + "/" + relative.toLocal8Bit(); }

    void attributes(const QString &dir, std::initializer_list<std::pair<const char *, const char *>> values)
    {
        QDir().mkpath(QString::fromLocal8Bit(path(dir)));
        for (const auto &[name, value] : values) {
            QFile file(QString::fromLocal8Bit(path(dir + "/" + name)));
            if (file.open(QIODevice::WriteOnly))
                file.write(value);
        }
    }

    void adapter(int bus, const QString &parent, const char *name)
    {
        const QString dir = parent + "/i2c-" + QString::number(bus);
        attributes(dir, {{"name", name}});
        link("i2c-" + QString::number(bus), dir);
    }

    // dir/driver, a link to the driver of that bus type, as the kernel makes it.
    void driver(const QString &dir, const char *type, const char *name)
    {
        const QByteArray target = QByteArray("/bus/") + type + "/drivers/" + name;
        QDir().mkpath(QString::fromLocal8Bit(path(target.mid(1))));
        QVERIFY(::symlink(m_root + target, path(dir + "/driver")) == 0);
    }

    void link(const QString &name, const QString &target)
    {
        QDir().mkpath(QString::fromLocal8Bit(path("bus/i2c/devices")));
        // A tree without the link would test discovery on a bus that is not there.
        QVERIFY2(::symlink(QByteArray("../../../" + target.toLocal8Bit()), path("bus/i2c/devices/" + name)) == 0,
                 qPrintable("symlink " + name + ": " + qt_error_string(errno)));
    }

    QTemporaryDir m_dir;
    QByteArray m_root = m_dir.path().toLocal8Bit();
};

} // namespace

class TestI2CSysfs : public QObject
{
    Q_OBJECT

    Tree m_tree;

private slots:
    void sortsTheBuses()
    {
        const Sysfs::Buses buses = Sysfs(m_tree.root().toStdString()).buses();
        QCOMPARE(buses.onUsb, (std::vector<int>{5, 12, 100}));
        QCOMPARE(buses.others, (std::vector<int>{0, 7}));
        QCOMPARE(buses.otherUsb, (std::vector<Sysfs::OtherUsbBus>{{9, "em28xx"}}));
    }

    // A mux's channel on a USB-to-I2C adapter's bus is that adapter's, as
    // udev's DRIVERS, which matches any device above, finds it.
    void takesAMuxOnAnAdaptersBus()
    {
        Tree tree;
        tree.addMux();
        const Sysfs sysfs(tree.root().toStdString());
        QCOMPARE(sysfs.buses().onUsb, (std::vector<int>{5, 12, 13, 100}));
        QVERIFY(sysfs.isBridgeBus(13));
    }

    void describesTheAdapter_data()
    {
        QTest::addColumn<int>("bus");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("product");
        QTest::addColumn<int>("release"); // -1: none
        QTest::addColumn<QByteArray>("serial");
        QTest::addColumn<bool>("settableClock");
        QTest::newRow("FT260") << 5 << true << QByteArray("FT260") << 0x0123 << QByteArray("FT5XYZ") << true;
        QTest::newRow("i2c-tiny-usb: the bus's name") << 12 << true << QByteArray("i2c-tiny-usb at bus 001 device 004")
                                                      << 0x1004 << QByteArray("0123456789ABCDEF") << false;
        QTest::newRow("no names at all") << 100 << true << QByteArray("i2c-100") << -1 << QByteArray() << false;
        QTest::newRow("not on USB") << 0 << true << QByteArray("SMBus I801 adapter at efa0") << -1 << QByteArray()
                                    << false;
        QTest::newRow("adapter gone") << 7 << false << QByteArray() << -1 << QByteArray() << false;
        QTest::newRow("no such bus") << 3 << false << QByteArray() << -1 << QByteArray() << false;
    }

    void describesTheAdapter()
    {
        QFETCH(int, bus);
        QFETCH(bool, exists);
        QFETCH(QByteArray, product);
        QFETCH(int, release);
        QFETCH(QByteArray, serial);
        QFETCH(bool, settableClock);
        const Sysfs sysfs(m_tree.root().toStdString());

        QCOMPARE(sysfs.hasBus(bus), exists);
        const std::optional<Sysfs::Description> description = sysfs.describe(bus);
        QCOMPARE(description.has_value(), exists);
        if (!exists)
            return;
        QCOMPARE(QByteArray::fromStdString(description->product), product);
        QCOMPARE(description->release ? int(*description->release) : -1, release);
        QCOMPARE(QByteArray::fromStdString(description->serial), serial);

        const std::string clock = sysfs.clockAttributeOf(sysfs.adapterDirectory(bus));
        QCOMPARE(!clock.empty(), settableClock);
        if (settableClock)
            QVERIFY2(QByteArray::fromStdString(clock).endsWith("/0003:0403:6030.0001/clock"), clock.c_str());
    }
};

QTEST_GUILESS_MAIN(TestI2CSysfs)
#include "tst_i2c_sysfs.moc"
