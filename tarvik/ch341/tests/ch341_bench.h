// SPDX-License-Identifier: MIT
#pragma once
// The umockdev test bed of the ch341 tests: CH341A adapters (and other USB
// devices) in a faked sysfs, with their /dev/bus/usb nodes answered by
// emulated chips. Made before the driver's first call, so that libusb finds
// them all; the driver lets go of them when the bench goes.

#include "ch341/tests/emulated_ch341.h"

#include <memory>
#include <vector>

namespace tarvik::ch341 {

// CH341A adapters and USB devices that are not one.
class Bench {
public:
    Bench();

    ~Bench();

    EmulatedCh341& addAdapter(UsbIdentity identity);

    // A USB device the backend must leave alone.
    void addOtherDevice(UsbIdentity identity) { addDevice(identity); }

    EmulatedCh341& adapter(size_t i) { return *m_adapters.at(i); }

    // For a bench of other adapters on the same test bed.
    UMockdevTestbed* testbed() const { return m_testbed; }

    // Where the test bed keeps a path of the faked file system.
    QByteArray real(const QByteArray& path) const { return m_root + path; }
    static QByteArray node(const UsbIdentity& id)
    {
        return QByteArray("/dev/bus/usb/") + QByteArray::number(id.bus).rightJustified(3, '0') + "/"
               + QByteArray::number(id.devnum).rightJustified(3, '0');
    }
    // The interface's sysfs link to its kernel driver.
    void linkDriver(const UsbIdentity& id, const QByteArray& driver);

private:
    static QByteArray devicePath(const UsbIdentity& id)
    {
        return "/sys/devices/usb" + QByteArray::number(id.bus) + "/" + id.place;
    }
    static QByteArray interfacePath(const UsbIdentity& id)
    {
        return devicePath(id) + "/" + id.place + ":1.0";
    }

    void addDevice(const UsbIdentity& id);

    UMockdevTestbed* m_testbed;
    QByteArray m_root;
    std::vector<std::unique_ptr<EmulatedCh341>> m_adapters;
    std::vector<UMockdevIoctlBase*> m_handlers;
};

// The three adapters of the usual bench, added out of their order.
inline const UsbIdentity kOnBus2{"2-1", 2, 2, tarvik::ch341::kProductId, 0x1004, {}, {}};
inline const UsbIdentity kPort3{"1-3", 1, 4, tarvik::ch341::kProductId, 0x0304, "USB-I2C programmer", "CH341A12345678"};
inline const UsbIdentity kPort1{"1-1", 1, 2, tarvik::ch341::kProductId, 0x0304, {}, "A7"};
inline const UsbIdentity kSerialMode{"1-2", 1, 3, 0x5523, 0x0304, {}, {}};

} // namespace tarvik::ch341
