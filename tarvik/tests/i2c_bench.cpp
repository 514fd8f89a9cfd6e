// SPDX-License-Identifier: MIT
#include "i2c_bench.h"

#include "frontend.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <unistd.h>

namespace tarvik::testing {

// Takes over the reference that umockdev_testbed_new() returns.
I2cBench::I2cBench(bool withUsb) : m_testbed(umockdev_testbed_new())
{
    build(withUsb);
}

I2cBench::I2cBench(UMockdevTestbed *testbed, bool withUsb) : m_testbed(testbed)
{
    // The extra reference balances the destructor's unref, so the bench that made the test bed
    // keeps its own.
    g_object_ref(m_testbed);
    build(withUsb);
}

I2cBench::~I2cBench()
{
    // The backend lets go of its nodes before they vanish.
    tarvik::resetForTests();
    // Signals of these handlers carry bare pointers to the buses in m_buses. Members are destroyed
    // after this body, so the buses outlive the references dropped here.
    for (UMockdevIoctlBase *handler : m_handlers)
        g_object_unref(handler);
    g_object_unref(m_testbed);
}

void I2cBench::build(bool withUsb)
{
    // The string belongs to the caller: it is copied, then freed. m_root must be set before the
    // first addAdapter(), which builds the node's path with real().
    gchar *root = umockdev_testbed_get_root_dir(m_testbed);
    m_root = root;
    g_free(root);

    // add() returns the new device's sysfs path, which serves as parent of the next one; this
    // chain gives bus 0 no USB device above it.
    const QByteArray pci = add("pci", "pci0000:00", {}, {});
    const QByteArray smbus = add("pci", "0000:00:1f.4", pci, {"vendor", "0x8086"});
    addAdapter(0, smbus, "SMBus I801 adapter at efa0");
    if (!withUsb)
        return;

    const QByteArray ft260 =
        add("usb", "1-3", {},
            {"idVendor", "0403", "idProduct", "6030", "product", "FT260", "bcdDevice", "0123", "serial", "FT5XYZ"});
    const QByteArray ftInterface = add("usb", "1-3:1.0", ft260, {"bInterfaceClass", "03"});
    // ft260Usb() climbs two directories from this path to reach the USB device, so the nesting of
    // device, interface and HID device must stay as it is.
    m_ft260Hid = add("hid", "0003:0403:6030.0001", ftInterface, {"clock", "100\n"});
    addAdapter(5, m_ft260Hid, "FT260 usb-i2c bridge");
    linkDriver(5, "ft260");
    bus(5).noAckErrno = EIO; // as hid-ft260 reports a missing acknowledge

    const QByteArray tiny = add(
        "usb", "1-4", {}, {"idVendor", "1c40", "idProduct", "0534", "bcdDevice", "1004", "serial", "0123456789ABCDEF"});
    const QByteArray tinyInterface = add("usb", "1-4:1.0", tiny, {"bInterfaceClass", "ff"});
    addAdapter(12, tinyInterface, "i2c-tiny-usb at bus 001 device 004");
    linkDriver(12, "i2c-tiny-usb", "usb");
    // The adapter's path is put together by hand, as addAdapter() returns none; the adapter must
    // exist before it can be a parent.
    add("i2c", "12-0050", tinyInterface + "/i2c-12", {"name", "24c02"});

    const QByteArray mcp =
        add("usb", "1-5", {},
            {"idVendor", "04d8", "idProduct", "00dd", "product", "MCP2221 USB-I2C/UART Combo", "bcdDevice", "0100"});
    const QByteArray mcpInterface = add("usb", "1-5:1.2", mcp, {"bInterfaceClass", "03"});
    const QByteArray mcpHid = add("hid", "0003:04D8:00DD.0002", mcpInterface, {});
    addAdapter(100, mcpHid, "MCP2221 usb-i2c bridge");
    linkDriver(100, "mcp2221");
}

EmulatedBus &I2cBench::addCp2112(int number, const char *place, int revision)
{
    const QByteArray device = add("usb", place, {},
                                  {"idVendor", "10c4", "idProduct", "ea90", "product", "CP2112 HID USB-to-SMBus Bridge",
                                   "bcdDevice", "0002", "serial", "00A1B2C3"});
    const QByteArray interface = add("usb", QByteArray(place) + ":1.0", device, {"bInterfaceClass", "03"});
    // The bus number, padded to four digits, ends the HID name: 7 gives 0007, so adapters with
    // different numbers do not collide.
    const QByteArray hid =
        add("hid", "0003:10C4:EA90." + QByteArray::number(number).rightJustified(4, '0'), interface, {});
    addAdapter(number, hid, "CP2112 SMBus Bridge on hidraw0");
    linkDriver(number, "cp2112");
    EmulatedBus &emulated = bus(number);
    emulated.behaveAsCp2112(revision);
    return emulated;
}

EmulatedBus &I2cBench::addTuner(int number, const char *place)
{
    const QByteArray device = add(
        "usb", place, {}, {"idVendor", "eb1a", "idProduct", "2861", "product", "USB 2861 Device", "bcdDevice", "0100"});
    const QByteArray interface = add("usb", QByteArray(place) + ":1.0", device, {"bInterfaceClass", "ff"});
    addAdapter(number, interface, "em28xx #0 bus 0");
    linkDriver(number, "em28xx", "usb");
    return bus(number);
}

void I2cBench::linkDriver(int number, const QByteArray &driver, const char *type)
{
    // at() throws for a number that addAdapter() has not recorded. The link goes on the device
    // above the adapter, not on the adapter itself.
    const QByteArray &parent = m_buses.at(number).parent;
    ::unlink(real(parent + "/driver")); // umockdev makes a link only where there is none
    umockdev_testbed_set_attribute_link(m_testbed, parent, "driver",
                                        "../../../../bus/" + QByteArray(type) + "/drivers/" + driver);
}

void I2cBench::removeNode(int number)
{
    const QByteArray node = real("/dev/i2c-" + QByteArray::number(number));
    // Opening the dangling link fails with ENOENT, as for a missing node. A failed QVERIFY returns
    // from this helper only, not from the calling test.
    QVERIFY(::unlink(node) == 0 && ::symlink("/nonexistent", node) == 0);
}

void I2cBench::restoreNode(int number)
{
    const QByteArray node = real("/dev/i2c-" + QByteArray::number(number));
    // The link must go first: creating the file through it would create the link's target instead
    // of the node.
    QVERIFY(::unlink(node) == 0);
    QFile file(QString::fromLocal8Bit(node));
    QVERIFY(file.open(QIODevice::WriteOnly));
}

void I2cBench::unplug(int number, bool unplugged)
{
    const QByteArray link = real("/sys/bus/i2c/devices/i2c-" + QByteArray::number(number));
    bus(number).unplug(unplugged);
    if (unplugged) {
        char target[4096];
        const ssize_t n = ::readlink(link, target, sizeof target);
        QVERIFY(n > 0 && ::unlink(link) == 0);
        // readlink() writes no terminating null, so the length comes from n. Unplugging twice in a
        // row fails at the check above and keeps the target saved first.
        m_unpluggedLinks[number] = QByteArray(target, n);
    } else {
        QVERIFY(::symlink(m_unpluggedLinks.at(number), link) == 0);
        m_unpluggedLinks.erase(number);
    }
}

QByteArray I2cBench::add(const char *subsystem, const char *name, const QByteArray &parent,
                         std::initializer_list<const char *> attributes)
{
    // Names and values alternate, and umockdev finds the end by a null pointer: {"name", "24c02"}
    // is passed as "name", "24c02", null. An empty parent becomes null, which puts the device at
    // the top level.
    std::vector<const char *> list(attributes);
    list.push_back(nullptr);
    const char *noProperties[] = {nullptr};
    gchar *path =
        umockdev_testbed_add_devicev(m_testbed, subsystem, name, parent.isEmpty() ? nullptr : parent.constData(),
                                     const_cast<gchar **>(list.data()), const_cast<gchar **>(noProperties));
    const QByteArray result(path);
    g_free(path);
    return result;
}

void I2cBench::addAdapter(int number, const QByteArray &parent, const char *name)
{
    const QByteArray bus = "i2c-" + QByteArray::number(number);
    add("i2c", bus, parent, {"name", name});
    const QByteArray node = "/dev/" + bus;
    QDir().mkpath(QString::fromLocal8Bit(real("/dev")));
    QFile file(QString::fromLocal8Bit(real(node)));
    if (!file.open(QIODevice::WriteOnly))
        qWarning("cannot create %s", real(node).constData());

    auto emulated = std::make_unique<EmulatedBus>();
    UMockdevIoctlBase *handler = umockdev_ioctl_base_new();
    // The handler gets the bus's bare address, which stays valid when the unique_ptr moves into
    // m_buses below.
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(&EmulatedBus::onIoctl), emulated.get());
    GError *error = nullptr;
    if (!umockdev_testbed_attach_ioctl(m_testbed, node, handler, &error)) {
        qWarning("cannot attach to %s: %s", node.constData(), error->message);
        g_error_free(error);
    }
    m_handlers.push_back(handler);
    // The number must be new to the bench: replacing an entry would destroy a bus that its handler
    // still points to.
    m_buses[number] = Adapter{std::move(emulated), parent};
}

} // namespace tarvik::testing
