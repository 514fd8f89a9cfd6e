// SPDX-License-Identifier: MIT
// The Linux backend: real USB-to-I2C adapters through the kernel's i2c-dev
// interface. An adapter is an I2C bus N, found in sysfs as
// /sys/bus/i2c/devices/i2c-N and driven through /dev/i2c-N. Plain I2C
// transfers (I2C_RDWR) are used where the adapter has them, SMBus I2C-block
// transfers (I2C_SMBUS) where it has only those.
//
// Only sysfs and /dev are read, through the ordinary libc calls, so that a
// test bed that fakes both (umockdev) sees every access.

#include "backend.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvik {

namespace {

constexpr unsigned kDefaultPageSize = 8; // a 24C02's
constexpr unsigned kMaxPageSize = 256;
constexpr char kBusDirectory[] = "/sys/bus/i2c/devices";

std::string_view environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::optional<int> wholeNumber(std::string_view text, int base = 10)
{
    int value = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

std::string busName(int bus)
{
    return format("i2c-%d", bus);
}

// A sysfs attribute's text without the trailing line feed; nullopt when it
// cannot be read.
std::optional<std::string> attribute(const std::string& path)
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

bool exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// The adapter's own directory under /sys/devices, or "" if there is none.
std::string adapterDirectory(int bus)
{
    const std::string link = std::string(kBusDirectory) + "/" + busName(bus);
    char* resolved = ::realpath(link.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string path(resolved);
    std::free(resolved);
    return path;
}

std::string parentOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// The first ancestor of the adapter that is a USB device (it has idVendor),
// or "" when the adapter is not on USB.
std::string usbDeviceOf(const std::string& adapterDir)
{
    for (std::string dir = parentOf(adapterDir); dir.size() > std::strlen("/sys/devices");
         dir = parentOf(dir)) {
        if (exists(dir + "/idVendor"))
            return dir;
    }
    return {};
}

// A writable bus clock in kHz, such as the FT260 driver's `clock` on its HID
// device: looked for from the adapter up to the USB device.
std::string clockAttributeOf(const std::string& adapterDir)
{
    const std::string usb = usbDeviceOf(adapterDir);
    if (usb.empty())
        return {};
    for (std::string dir = adapterDir; dir.size() > usb.size(); dir = parentOf(dir)) {
        const std::string path = dir + "/clock";
        struct stat info;
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)
            && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)))
            return path;
    }
    return {};
}

// The buses in /sys/bus/i2c/devices that sit on a USB device, rising; the
// others are collected in skipped.
std::vector<int> usbBuses(std::vector<int>& skipped)
{
    std::vector<int> buses;
    DIR* dir = ::opendir(kBusDirectory);
    if (!dir)
        return buses;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with("i2c-"))
            continue; // devices on a bus, such as 3-0050
        const std::optional<int> bus = wholeNumber(name.substr(4));
        if (!bus)
            continue;
        const std::string adapter = adapterDirectory(*bus);
        (!adapter.empty() && !usbDeviceOf(adapter).empty() ? buses : skipped).push_back(*bus);
    }
    ::closedir(dir);
    std::sort(buses.begin(), buses.end());
    std::sort(skipped.begin(), skipped.end());
    return buses;
}

int ioctlRetrying(int fd, unsigned long request, void* arg)
{
    int result;
    do
        result = ::ioctl(fd, request, arg);
    while (result < 0 && errno == EINTR);
    return result;
}

// How the kernel's adapter drivers report a missing acknowledge.
bool isNoAcknowledge(int error)
{
    return error == ENXIO || error == EREMOTEIO || error == ETIMEDOUT || error == EIO;
}

// The adapter itself is gone, typically unplugged.
bool isGone(int error)
{
    return error == ENODEV || error == ESHUTDOWN;
}

struct Channel {
    int fd = -1;
    unsigned long funcs = 0;
    bool clockNoted = false;

    bool plainI2C() const { return funcs & I2C_FUNC_I2C; }
    bool smbusBlock() const
    {
        return (funcs & I2C_FUNC_SMBUS_I2C_BLOCK) == I2C_FUNC_SMBUS_I2C_BLOCK;
    }
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

class LinuxBackend final : public Backend {
public:
    LinuxBackend() : m_pageSize(pageSizeFromEnvironment()) { busesFromEnvironment(); }

    ~LinuxBackend() override
    {
        for (auto& [bus, channel] : m_channels)
            channel.close();
    }

    int32_t count() override
    {
        std::vector<int> skipped;
        if (m_named)
            m_buses = *m_named;
        else if (m_refused)
            m_buses.clear();
        else
            m_buses = usbBuses(skipped);
        // Buses no longer listed are released; the others stay open.
        for (auto it = m_channels.begin(); it != m_channels.end();) {
            if (std::find(m_buses.begin(), m_buses.end(), it->first) == m_buses.end()) {
                it->second.close();
                it = m_channels.erase(it);
            } else {
                ++it;
            }
        }
        if (m_buses.empty() && !m_named && !m_refused)
            reportNoneFound(skipped);
        return int32_t(m_buses.size());
    }

    Status open(int index) override
    {
        Channel* channel = nullptr;
        return openChannel(index, channel);
    }

    Status configure(int index, const I2CSettings& settings) override
    {
        Channel* channel = nullptr;
        if (Status status = openChannel(index, channel); !status.ok())
            return status;
        const int bus = m_buses[size_t(index)];
        if (!channel->plainI2C() && !channel->smbusBlock())
            return Status::failure(format(
                "%s offers neither plain I2C transfers nor SMBus I2C-block reads and writes "
                "(I2C_FUNCS 0x%08lx)",
                busName(bus).c_str(), channel->funcs));
        return setClock(bus, *channel, settings.clockHz);
    }

    Status boardInfo(int index, QXI_BoardInfo& info) override
    {
        if (!known(index))
            return noSuchAdapter();
        const int bus = m_buses[size_t(index)];
        const std::string adapter = adapterDirectory(bus);
        if (adapter.empty())
            return Status::failure(format("there is no I2C bus %d (i2cdetect -l lists the buses)", bus));
        const std::string usb = usbDeviceOf(adapter);
        auto usbAttribute = [&](const char* name) {
            return usb.empty() ? std::nullopt : attribute(usb + "/" + name);
        };

        std::string product = usbAttribute("product").value_or("");
        if (product.empty())
            product = attribute(adapter + "/name").value_or("");
        if (product.empty())
            product = busName(bus);
        std::snprintf(info.productName, sizeof info.productName, "%s", product.c_str());

        // bcdDevice JJMN reads as VJJ.M.N, the USB way of writing it.
        if (const std::optional<std::string> bcd = usbAttribute("bcdDevice")) {
            if (const std::optional<int> release = wholeNumber(*bcd, 16); release && *release <= 0xFFFF) {
                info.firmwareVersion[1] = uint8_t((*release >> 12 & 0xF) * 10 + (*release >> 8 & 0xF));
                info.firmwareVersion[2] = uint8_t(*release >> 4 & 0xF);
                info.firmwareVersion[3] = uint8_t(*release & 0xF);
            }
        }
        // The kernel reports no hardware revision: the hardware version stays
        // V0.0.0.
        const std::string serial = usbAttribute("serial").value_or("");
        std::memcpy(info.serialNumber, serial.data(), std::min(serial.size(), sizeof info.serialNumber));
        return Status::success();
    }

    Status write(int index, uint8_t devAddr, uint8_t memAddr,
                 std::span<const uint8_t> data) override
    {
        Channel* channel = nullptr;
        if (Status status = openChannel(index, channel); !status.ok())
            return status;
        const Target target{m_buses[size_t(index)], devAddr};
        const bool plain = channel->plainI2C();
        if (!plain) {
            if (Status status = selectDevice(*channel, target); !status.ok())
                return status;
        }
        // An SMBus block holds 32 bytes at most; pieces stay inside a page.
        const unsigned piece = plain ? m_pageSize : std::min<unsigned>(m_pageSize, I2C_SMBUS_BLOCK_MAX);
        return forEachPage(memAddr, data, piece, [&](uint8_t address, std::span<const uint8_t> bytes) {
            const int error = plain ? writeMessage(*channel, target, address, bytes)
                                    : smbusWrite(*channel, address, bytes);
            if (error)
                return transferFailed(*channel, target, error,
                                      format("writing %zu bytes at 0x%02X", bytes.size(), address));
            return awaitWriteCycle(*channel, target, address, plain);
        });
    }

    Status read(int index, uint8_t devAddr, uint8_t memAddr, std::span<uint8_t> data) override
    {
        Channel* channel = nullptr;
        if (Status status = openChannel(index, channel); !status.ok())
            return status;
        const Target target{m_buses[size_t(index)], devAddr};
        if (channel->plainI2C()) {
            if (const int error = randomRead(*channel, target, memAddr, data))
                return transferFailed(*channel, target, error,
                                      format("reading %zu bytes at 0x%02X", data.size(), memAddr));
            return Status::success();
        }
        if (Status status = selectDevice(*channel, target); !status.ok())
            return status;
        for (size_t done = 0; done < data.size(); done += I2C_SMBUS_BLOCK_MAX) {
            const size_t length = std::min<size_t>(I2C_SMBUS_BLOCK_MAX, data.size() - done);
            const uint8_t address = uint8_t(memAddr + done);
            if (const int error = smbusRead(*channel, address, data.subspan(done, length)))
                return transferFailed(*channel, target, error,
                                      format("reading %zu bytes at 0x%02X", length, address));
        }
        return Status::success();
    }

    Status postConfigure(int index, int32_t) override
    {
        // Nothing left to do once the channel is configured.
        return known(index) ? Status::success() : noSuchAdapter();
    }

private:
    struct Target {
        int bus;
        uint8_t devAddr; // 8-bit form, as the caller gives it

        uint16_t address() const { return devAddr >> 1; } // what i2c-dev wants
    };

    static unsigned pageSizeFromEnvironment()
    {
        const std::string_view text = environment("TARVIK_PAGE_SIZE");
        if (text.empty())
            return kDefaultPageSize;
        const std::optional<int> value = wholeNumber(trimmed(text));
        if (!value || *value < 1 || unsigned(*value) > kMaxPageSize || (*value & (*value - 1))) {
            diagnose(format("TARVIK_PAGE_SIZE=\"%.*s\" is not a power of two from 1 to %u; "
                            "using %u",
                            int(text.size()), text.data(), kMaxPageSize, kDefaultPageSize));
            return kDefaultPageSize;
        }
        return unsigned(*value);
    }

    // An unusable list gives no adapters rather than the discovered ones: a
    // guessed bus could hold another EEPROM at 0x50, such as a memory
    // module's.
    void busesFromEnvironment()
    {
        const std::string_view text = environment("TARVIK_I2C_BUSES");
        if (text.empty())
            return;
        std::vector<int> buses;
        std::string why;
        std::string_view rest = text;
        while (why.empty()) {
            const size_t comma = rest.find(',');
            const std::string_view entry = trimmed(rest.substr(0, comma));
            const std::optional<int> bus = wholeNumber(entry);
            if (!bus)
                why = format("\"%.*s\" is not a bus number", int(entry.size()), entry.data());
            else if (std::find(buses.begin(), buses.end(), *bus) != buses.end())
                why = format("bus %d is named twice", *bus);
            else
                buses.push_back(*bus);
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
        if (!why.empty()) {
            diagnose(format("TARVIK_I2C_BUSES=\"%.*s\" refused: %s (give bus numbers such as "
                            "3,7); no adapters are reported",
                            int(text.size()), text.data(), why.c_str()));
            m_refused = true;
            return;
        }
        m_named = std::move(buses);
    }

    void reportNoneFound(const std::vector<int>& skipped) const
    {
        std::string others;
        for (int bus : skipped)
            others += (others.empty() ? "" : ", ") + busName(bus);
        diagnose(others.empty()
                     ? std::string("no I2C adapter on USB found (i2cdetect -l lists the buses)")
                     : format("no I2C adapter on USB found; not on USB: %s (name buses with "
                              "TARVIK_I2C_BUSES to use them)",
                              others.c_str()));
    }

    bool known(int index) const { return index >= 0 && size_t(index) < m_buses.size(); }

    Status noSuchAdapter() const
    {
        return Status::failure(format("no such adapter (the last count found %zu)", m_buses.size()));
    }

    // The channel of the adapter at index, opened if it is not (again) yet:
    // after an unplug, or when a new count put another bus at this index.
    Status openChannel(int index, Channel*& channel)
    {
        if (!known(index))
            return noSuchAdapter();
        const int bus = m_buses[size_t(index)];
        channel = &m_channels[bus];
        if (channel->fd >= 0)
            return Status::success();

        const std::string node = "/dev/" + busName(bus);
        const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return Status::failure(openFailure(bus, node, errno));
        unsigned long funcs = 0;
        if (ioctlRetrying(fd, I2C_FUNCS, &funcs) < 0) {
            const int error = errno;
            ::close(fd);
            return Status::failure(format("cannot read the capabilities of %s (I2C_FUNCS): %s",
                                          node.c_str(), std::strerror(error)));
        }
        channel->fd = fd;
        channel->funcs = funcs;
        return Status::success();
    }

    static std::string openFailure(int bus, const std::string& node, int error)
    {
        std::string text = format("cannot open %s: %s", node.c_str(), std::strerror(error));
        if (error == ENOENT && adapterDirectory(bus).empty())
            return text + format(" (there is no I2C bus %d; i2cdetect -l lists the buses)", bus);
        if (error == ENOENT)
            return text + " (is the i2c-dev module loaded? sudo modprobe i2c-dev)";
        if (error == EACCES || error == EPERM)
            return text + " (is the user in the i2c group, or is a udev rule needed? see "
                          "\"Real adapters on Linux\" in pomvale's README)";
        return text;
    }

    Status setClock(int bus, Channel& channel, uint32_t clockHz)
    {
        const std::string adapter = adapterDirectory(bus);
        const std::string path = adapter.empty() ? std::string() : clockAttributeOf(adapter);
        if (path.empty()) {
            if (!channel.clockNoted)
                diagnose(format("%s: the bus clock is fixed by its kernel driver; %u Hz is not "
                                "set (the driver's own rate applies)",
                                busName(bus).c_str(), unsigned(clockHz)));
            channel.clockNoted = true;
            return Status::success();
        }
        const unsigned kHz = clockHz / 1000;
        const std::string text = format("%u\n", kHz);
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) {
            // The rate stays whatever it was; the EEPROM works at any of them.
            if (!channel.clockNoted)
                diagnose(format("%s: cannot set the bus clock to %u kHz: %s: %s (the current rate "
                                "applies)",
                                busName(bus).c_str(), kHz, path.c_str(), std::strerror(errno)));
            channel.clockNoted = true;
            return Status::success();
        }
        ssize_t n;
        do
            n = ::write(fd, text.data(), text.size());
        while (n < 0 && errno == EINTR);
        const int error = n < 0 ? errno : n != ssize_t(text.size()) ? EIO : 0;
        ::close(fd);
        if (error)
            return Status::failure(format("the adapter refused a bus clock of %u kHz (%s: %s)",
                                          kHz, path.c_str(), std::strerror(error)));
        return Status::success();
    }

    // SMBus transfers go to the address set with I2C_SLAVE.
    static Status selectDevice(Channel& channel, const Target& target)
    {
        if (ioctlRetrying(channel.fd, I2C_SLAVE, reinterpret_cast<void*>(uintptr_t(target.address()))) == 0)
            return Status::success();
        const int error = errno;
        if (error == EBUSY)
            return Status::failure(format(
                "device 0x%02X (0x%02X on %s) is claimed by a kernel driver; unbind it first "
                "(see /sys/bus/i2c/devices/%d-%04x/driver)",
                target.devAddr, target.address(), busName(target.bus).c_str(), target.bus,
                target.address()));
        return transferFailed(channel, target, error, "choosing the device (I2C_SLAVE)");
    }

    // 0 or the errno of a failed transfer.
    static int transfer(Channel& channel, i2c_msg* messages, uint32_t count)
    {
        i2c_rdwr_ioctl_data request{messages, count};
        return ioctlRetrying(channel.fd, I2C_RDWR, &request) < 0 ? errno : 0;
    }

    // One message: the memory address, then the data (none for a probe).
    static int writeMessage(Channel& channel, const Target& target, uint8_t memAddr,
                            std::span<const uint8_t> data)
    {
        uint8_t buffer[1 + kMaxPageSize];
        buffer[0] = memAddr;
        if (!data.empty()) // a probe has none, and maybe no pointer
            std::memcpy(buffer + 1, data.data(), data.size());
        i2c_msg message{target.address(), 0, uint16_t(1 + data.size()), buffer};
        return transfer(channel, &message, 1);
    }

    // The memory address written, then data.size() bytes read after a
    // repeated start.
    static int randomRead(Channel& channel, const Target& target, uint8_t memAddr,
                          std::span<uint8_t> data)
    {
        i2c_msg messages[2] = {
            {target.address(), 0, 1, &memAddr},
            {target.address(), I2C_M_RD, uint16_t(data.size()), data.data()},
        };
        return transfer(channel, messages, 2);
    }

    // SMBus I2C-block transfers of up to 32 bytes at memAddr, to the device
    // chosen by selectDevice.
    static int smbusWrite(Channel& channel, uint8_t memAddr, std::span<const uint8_t> data)
    {
        i2c_smbus_data block{};
        block.block[0] = uint8_t(data.size());
        std::memcpy(block.block + 1, data.data(), data.size());
        i2c_smbus_ioctl_data request{I2C_SMBUS_WRITE, memAddr, I2C_SMBUS_I2C_BLOCK_DATA, &block};
        return ioctlRetrying(channel.fd, I2C_SMBUS, &request) < 0 ? errno : 0;
    }

    static int smbusRead(Channel& channel, uint8_t memAddr, std::span<uint8_t> data)
    {
        i2c_smbus_data block{};
        block.block[0] = uint8_t(data.size());
        i2c_smbus_ioctl_data request{I2C_SMBUS_READ, memAddr, I2C_SMBUS_I2C_BLOCK_DATA, &block};
        if (ioctlRetrying(channel.fd, I2C_SMBUS, &request) < 0)
            return errno;
        if (block.block[0] < data.size())
            return EIO; // a short block
        std::memcpy(data.data(), block.block + 1, data.size());
        return 0;
    }

    // Acknowledge polling: the chip ignores its address until its write
    // cycle is over. The probe sets the memory address only (or reads one
    // byte over SMBus), which changes nothing in the chip.
    static Status awaitWriteCycle(Channel& channel, const Target& target, uint8_t memAddr, bool plain)
    {
        int failure = 0;
        const bool ready = pollForAck([&] {
            uint8_t byte = 0;
            const int error = plain ? writeMessage(channel, target, memAddr, {})
                                    : smbusRead(channel, memAddr, {&byte, 1});
            if (error && !isNoAcknowledge(error))
                failure = error; // no use polling on
            return error == 0 || failure != 0;
        });
        if (failure)
            return transferFailed(channel, target, failure,
                                  format("polling for the acknowledge after writing at 0x%02X", memAddr));
        if (!ready)
            return Status::failure(format(
                "device 0x%02X (0x%02X on %s) still busy %lld ms after writing the page at 0x%02X",
                target.devAddr, target.address(), busName(target.bus).c_str(),
                static_cast<long long>(kAckPollTimeout.count()), memAddr));
        return Status::success();
    }

    // what: the transfer, such as "reading 8 bytes at 0x00".
    static Status transferFailed(Channel& channel, const Target& target, int error,
                                 const std::string& what)
    {
        const std::string bus = busName(target.bus);
        if (isNoAcknowledge(error))
            return Status::failure(format("%s: no acknowledge from device 0x%02X (0x%02X on %s): %s "
                                          "(is the EEPROM connected, powered and at this address?)",
                                          what.c_str(), target.devAddr, target.address(), bus.c_str(),
                                          std::strerror(error)));
        if (isGone(error)) {
            // Opened afresh by the next call, should the bus come back.
            channel.close();
            return Status::failure(format("%s: %s is gone (adapter unplugged?): %s", what.c_str(),
                                          bus.c_str(), std::strerror(error)));
        }
        return Status::failure(format("%s on %s failed: %s", what.c_str(), bus.c_str(), std::strerror(error)));
    }

    const unsigned m_pageSize;
    std::optional<std::vector<int>> m_named; // TARVIK_I2C_BUSES, when usable
    bool m_refused = false;                  // TARVIK_I2C_BUSES was unusable
    std::vector<int> m_buses;                // index -> bus, as last counted
    std::map<int, Channel> m_channels;       // by bus
};

} // namespace

std::unique_ptr<Backend> makeLinuxBackend()
{
    return std::make_unique<LinuxBackend>();
}

} // namespace tarvik
