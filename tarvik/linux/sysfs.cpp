// SPDX-License-Identifier: MIT
#include "sysfs.h"

#include "environment.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvik::i2cdev {

namespace {

bool exists(const std::string &path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

std::string parentOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// Attributes end in a line feed; some carry blanks too.
std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The kernel drivers of USB-to-I2C bridges, by the name of their driver in
// sysfs (the driver link's of any device above the adapter, up to its USB
// device; udev's DRIVERS matches the same, see 60-pomvale.rules, which lists
// them too). Only their buses are taken unless named: a bus on any other USB
// device may be a TV tuner's, a capture device's or a camera's (an em28xx
// keeps its configuration EEPROM at 0x50 on its bus 0), whose own EEPROM
// answers at the 24C02's address.
// Left out although they are bridges too: i2c-cp2615, the bus of a USB audio
// device's own chips, and i2c-ljca, a laptop's camera sensors'.
constexpr std::string_view kBridgeDrivers[] = {
    "i2c-tiny-usb",                          // i2c-tiny-usb
    "cp2112",                                // hid-cp2112
    "mcp2221",                               // hid-mcp2221
    "ft260",                                 // hid-ft260
    "i2c-diolan-u2c",                        // i2c-diolan-u2c
    "dln2-i2c",                              // i2c-dln2, on the DLN-2's dln2 device
    "RobotFuzz Open Source InterFace, OSIF", // i2c-robotfuzz-osif
};

// The name of the driver that dir/driver links to, "" when there is none.
std::string linkedDriver(const std::string &dir)
{
    char target[4096];
    const ssize_t n = ::readlink((dir + "/driver").c_str(), target, sizeof target - 1);
    if (n <= 0)
        return {};
    const std::string_view path(target, size_t(n));
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool isBridgeDriver(std::string_view driver)
{
    return std::find(std::begin(kBridgeDrivers), std::end(kBridgeDrivers), driver) != std::end(kBridgeDrivers);
}

} // namespace

std::string busName(int bus)
{
    return "i2c-" + std::to_string(bus);
}

std::optional<std::string> readAttribute(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char buffer[4096];
    ssize_t n;
    do
        n = ::read(fd, buffer, sizeof buffer);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n < 0)
        return std::nullopt;
    return std::string(trimmed(std::string_view(buffer, size_t(n))));
}

Sysfs::Buses Sysfs::buses() const
{
    Buses buses;
    const std::string directory = m_root + "/bus/i2c/devices";
    DIR *dir = ::opendir(directory.c_str());
    if (!dir)
        return buses;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with("i2c-"))
            continue; // devices on a bus, such as 3-0050
        const std::optional<int64_t> bus = wholeNumber(name.substr(4), 0, INT_MAX);
        if (!bus)
            continue;
        const std::string adapter = adapterDirectory(int(*bus));
        if (adapter.empty() || usbDeviceOf(adapter).empty())
            buses.others.push_back(int(*bus));
        else if (isBridge(adapter))
            buses.onUsb.push_back(int(*bus));
        else
            buses.otherUsb.push_back({int(*bus), driverOf(adapter)});
    }
    ::closedir(dir);
    std::sort(buses.onUsb.begin(), buses.onUsb.end());
    std::sort(buses.others.begin(), buses.others.end());
    std::sort(buses.otherUsb.begin(), buses.otherUsb.end(),
              [](const OtherUsbBus &a, const OtherUsbBus &b) { return a.bus < b.bus; });
    return buses;
}

bool Sysfs::isBridge(const std::string &adapterDir) const
{
    // Any device up to the USB device, as udev's DRIVERS looks: the channels
    // of a mux on a bridge's bus sit below the mux's own driver.
    const std::string usb = usbDeviceOf(adapterDir);
    if (usb.empty())
        return false;
    for (std::string dir = parentOf(adapterDir); dir.size() > usb.size(); dir = parentOf(dir)) {
        if (isBridgeDriver(linkedDriver(dir)))
            return true;
    }
    return false;
}

bool Sysfs::isBridgeBus(int bus) const
{
    const std::string adapter = adapterDirectory(bus);
    return !adapter.empty() && isBridge(adapter);
}

std::string Sysfs::adapterDirectory(int bus) const
{
    const std::string link = m_root + "/bus/i2c/devices/" + busName(bus);
    char *resolved = ::realpath(link.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string path(resolved);
    std::free(resolved);
    return path;
}

std::string Sysfs::usbDeviceOf(const std::string &adapterDir) const
{
    // The devices directory as its links resolve, so that the walk stops there.
    char *resolved = ::realpath((m_root + "/devices").c_str(), nullptr);
    const std::string devices = resolved ? resolved : m_root + "/devices";
    std::free(resolved);
    for (std::string dir = parentOf(adapterDir); dir.size() > devices.size(); dir = parentOf(dir)) {
        if (exists(dir + "/idVendor"))
            return dir;
    }
    return {};
}

std::string Sysfs::driverOf(const std::string &adapterDir) const
{
    const std::string usb = usbDeviceOf(adapterDir);
    if (usb.empty())
        return {};
    for (std::string dir = parentOf(adapterDir); dir.size() > usb.size(); dir = parentOf(dir)) {
        if (std::string driver = linkedDriver(dir); !driver.empty())
            return driver;
    }
    return {};
}

std::string Sysfs::clockAttributeOf(const std::string &adapterDir) const
{
    const std::string usb = usbDeviceOf(adapterDir);
    if (usb.empty())
        return {};
    for (std::string dir = adapterDir; dir.size() > usb.size(); dir = parentOf(dir)) {
        const std::string path = dir + "/clock";
        struct stat info;
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)))
            return path;
    }
    return {};
}

std::optional<Sysfs::Description> Sysfs::describe(int bus) const
{
    const std::string adapter = adapterDirectory(bus);
    if (adapter.empty())
        return std::nullopt;
    const std::string usb = usbDeviceOf(adapter);
    auto usbAttribute = [&](const char *name) { return usb.empty() ? std::nullopt : readAttribute(usb + "/" + name); };

    Description description;
    description.product = usbAttribute("product").value_or("");
    if (description.product.empty())
        description.product = readAttribute(adapter + "/name").value_or("");
    if (description.product.empty())
        description.product = busName(bus);
    if (const std::optional<std::string> bcd = usbAttribute("bcdDevice")) {
        unsigned value = 0;
        const char *end = bcd->data() + bcd->size();
        const auto [stop, ec] = std::from_chars(bcd->data(), end, value, 16);
        if (!bcd->empty() && ec == std::errc() && stop == end && value <= 0xFFFF)
            description.release = uint16_t(value);
    }
    description.serial = usbAttribute("serial").value_or("");
    return description;
}

} // namespace tarvik::i2cdev
