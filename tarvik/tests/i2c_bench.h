// SPDX-License-Identifier: MIT
#pragma once
// The umockdev test bed of the linux backend's tests: I2C adapters in a
// faked sysfs, each /dev/i2c-N answered by an emulated bus with a 24C02 at
// 0x50 (emulated_i2c_bus.h). Made before the driver's first call; the
// driver lets go of the nodes when the bench goes.
//
// The usual bench:
//   i2c-0   the mainboard's SMBus, not on USB
//   i2c-5   an FT260: USB device, interface, HID device with its clock, adapter
//   i2c-12  an i2c-tiny-usb without a product string, with 12-0050 bound
//   i2c-100 an MCP2221 without a serial number
// each with its kernel driver's link in sysfs (ft260, i2c-tiny-usb,
// mcp2221), which a test may replace (linkDriver); a CP2112 (addCp2112) has
// its own, and so has a TV tuner (addTuner).

#include "emulated_i2c_bus.h"

#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

namespace tarvik::testing {

class I2cBench
{
public:
    // On a test bed of its own; without USB, only the mainboard's SMBus.
    explicit I2cBench(bool withUsb = true);
    // On a test bed that another bench made, such as the ch341 tests'.
    I2cBench(UMockdevTestbed *testbed, bool withUsb);
    ~I2cBench();
    I2cBench(const I2cBench &) = delete;
    I2cBench &operator=(const I2cBench &) = delete;

    EmulatedBus &bus(int number) { return *m_buses.at(number).bus; }

    // Where the test bed keeps a path of the faked file system.
    QByteArray real(const QByteArray &path) const { return m_root + path; }
    QByteArray ft260Clock() const { return real(m_ft260Hid + "/clock"); }
    // An attribute of the FT260's USB device, such as "product".
    QByteArray ft260Usb(const QByteArray &attribute) const { return real(m_ft260Hid + "/../../" + attribute); }

    // A CP2112 of the given silicon revision on USB at place ("1-6"), its
    // bus behaving as hid-cp2112 makes it.
    EmulatedBus &addCp2112(int number, const char *place, int revision);
    // An em28xx TV tuner on USB at place, whose bus carries the tuner's own
    // configuration EEPROM at 0x50.
    EmulatedBus &addTuner(int number, const char *place);
    // The kernel driver of the bus's adapter, linked from the device above it
    // (a driver of the given bus type: "hid", "usb"); replaces any link there.
    void linkDriver(int number, const QByteArray &driver, const char *type = "hid");

    // Without /dev/i2c-N, as if i2c-dev were not loaded; and back.
    void removeNode(int number);
    void restoreNode(int number);
    // Unplugged, the bus is gone from sysfs and its node fails every call;
    // plugged in again, it is back under its number.
    void unplug(int number, bool unplugged);

private:
    struct Adapter
    {
        std::unique_ptr<EmulatedBus> bus;
        QByteArray parent; // the sysfs path of the device above it
    };

    void build(bool withUsb);
    QByteArray add(const char *subsystem, const char *name, const QByteArray &parent,
                   std::initializer_list<const char *> attributes);
    void addAdapter(int number, const QByteArray &parent, const char *name);

    UMockdevTestbed *m_testbed;
    QByteArray m_root;
    QByteArray m_ft260Hid;
    std::map<int, Adapter> m_buses;
    std::map<int, QByteArray> m_unpluggedLinks; // bus -> where its sysfs link led
    std::vector<UMockdevIoctlBase *> m_handlers;
};

} // namespace tarvik::testing
