// SPDX-License-Identifier: MIT
#pragma once
// What the linux backend learns about I2C adapters from sysfs: which buses
// there are, which of them are a USB-to-I2C adapter's, what that device
// says about itself, and where a settable bus clock is. Plain reads of
// files and links below a root directory, "/sys" for the backend and a
// directory a test builds for its tests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvik::i2cdev {

// "i2c-N", as sysfs and /dev name bus N.
std::string busName(int bus);

// A sysfs attribute's text without the line feed after it; nothing when it
// cannot be read.
std::optional<std::string> readAttribute(const std::string &path);

class Sysfs
{
public:
    explicit Sysfs(std::string root = "/sys") : m_root(std::move(root)) {}

    // A bus on a USB device whose kernel driver is no USB-to-I2C bridge's.
    struct OtherUsbBus
    {
        int bus;
        std::string driver; // "" when there is none
        bool operator==(const OtherUsbBus &) const = default;
    };
    struct Buses
    {
        std::vector<int> onUsb;            // rising: a USB-to-I2C bridge's
        std::vector<int> others;           // rising: not on USB
        std::vector<OtherUsbBus> otherUsb; // rising: on another USB device, such as a TV tuner
    };
    // The buses in bus/i2c/devices, by whether they sit on a USB device and
    // whether its driver is a USB-to-I2C bridge's: only those are taken
    // without being named.
    Buses buses() const;

    // The adapter's own directory under devices/, or "" when there is no bus.
    std::string adapterDirectory(int bus) const;
    bool hasBus(int bus) const { return !adapterDirectory(bus).empty(); }
    // Whether the bus is a USB-to-I2C bridge's, one that buses() takes
    // without its being named (and the package's udev rule gives the user).
    bool isBridgeBus(int bus) const;

    // The first ancestor of the adapter that is a USB device (it has
    // idVendor), or "" when the adapter is not on USB.
    std::string usbDeviceOf(const std::string &adapterDir) const;

    // The kernel driver of the adapter: the name that the first ancestor
    // below its USB device with a driver link links to ("cp2112" for the
    // HID device of a CP2112, "i2c-tiny-usb" for a USB interface); "" when
    // there is none, or the adapter is not on USB.
    std::string driverOf(const std::string &adapterDir) const;

    // A writable bus clock in kHz, such as the FT260 driver's `clock` on its
    // HID device, looked for from the adapter up to the USB device; "" when
    // there is none.
    std::string clockAttributeOf(const std::string &adapterDir) const;

    // What the adapter says about itself: for a USB adapter its device's
    // product string (or else the bus's name), release number (bcdDevice)
    // and serial string; for another only the bus's name.
    struct Description
    {
        std::string product;             // never empty: at worst "i2c-N"
        std::optional<uint16_t> release; // bcdDevice
        std::string serial;
    };
    std::optional<Description> describe(int bus) const;

private:
    // Whether a USB-to-I2C bridge's kernel driver is above the adapter.
    bool isBridge(const std::string &adapterDir) const;

    std::string m_root;
};

} // namespace tarvik::i2cdev
