// SPDX-License-Identifier: MIT
// The Linux backend: real USB-to-I2C adapters through the kernel's i2c-dev
// interface. An adapter is an I2C bus N, found in sysfs as
// /sys/bus/i2c/devices/i2c-N (sysfs.h) and driven through /dev/i2c-N
// (i2c_channel.h): plain I2C transfers where the adapter has them, SMBus
// I2C-block transfers where it has only those. This file maps the driver's
// operations onto them and says what a failure means.
//
// Only sysfs and /dev are read, through the ordinary libc calls, so that a
// test bed that fakes both (umockdev) sees every access.

#include "backend.h"
#include "environment.h"
#include "i2c_channel.h"
#include "sysfs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace tarvik {

namespace {

using i2cdev::busName;
using i2cdev::Channel;

static_assert(kMaxPageSize <= Channel::kMaxWrite);

// How the kernel drivers of USB adapters report a missing acknowledge, by
// the driver's name in sysfs. The same errno means something else with
// another driver: hid-ft260 gives ETIMEDOUT for a transfer that took too
// long, hid-mcp2221 EIO for any other failure.
struct DriverCodes
{
    std::string_view driver;
    int noAcknowledge;
};
constexpr DriverCodes kDriverCodes[] = {
    {"cp2112", ETIMEDOUT},     // hid-cp2112: for a NACK and a bus timeout alike
    {"ft260", EIO},            // hid-ft260: the chip's error status
    {"mcp2221", ENXIO},        // hid-mcp2221
    {"i2c-tiny-usb", ENXIO},   // the address's NACK
    {"i2c-diolan-u2c", ENXIO}, // the address's; EIO for a data byte's and for other failures
};

// Whether error is the driver's report of a missing acknowledge. For a
// driver not listed, any of the codes the kernel's drivers use for it.
bool isNoAcknowledgeError(int error, std::string_view driver)
{
    for (const DriverCodes &codes : kDriverCodes)
        if (codes.driver == driver)
            return error == codes.noAcknowledge;
    return error == ENXIO || error == EREMOTEIO || error == ETIMEDOUT || error == EIO;
}

// The longest read piece after a read timed out in the kernel driver:
// hid-cp2112 gives up polling for the transfer's status after a fixed number
// of tries, which a read of about a hundred bytes at 100 kHz outlasts.
constexpr size_t kTimeoutReadPiece = 32;

// How a random read goes, once the driver has refused the usual form.
enum class ReadForm {
    Combined,      // one transfer: address written, repeated start, bytes read
    SmbusBlock,    // SMBus I2C-block reads: the same, of 32 bytes at most
    SplitMessages, // the address written in one transfer, the bytes read in a second
};

// The adapter itself is gone, typically unplugged; unless its bus is still
// there, see LinuxBackend::noAcknowledge.
bool isGone(int error)
{
    return error == ENODEV || error == ESHUTDOWN;
}

// An adapter's channel, its kernel driver, what the backend said about it
// once, and how its driver wants reads made (found out once per bus).
struct Adapter
{
    Channel channel;
    std::string driver;
    bool clockNoted = false;
    ReadForm readForm = ReadForm::Combined;
    size_t readLimit = 0; // the longest read transfer; 0: no limit
};

// The device a transfer is for.
struct Target
{
    int bus;
    uint8_t devAddr;         // 8-bit form, as the caller gives it
    std::string_view driver; // the adapter's kernel driver, "" when not known

    uint16_t address() const { return devAddr >> 1; } // what i2c-dev wants
};

class LinuxBackend final : public Backend
{
public:
    LinuxBackend() : m_pageSize(pageSizeFromEnvironment()) { busesFromEnvironment(); }

    int32_t count() override
    {
        i2cdev::Sysfs::Buses found;
        if (m_named)
            m_buses = *m_named;
        else if (m_refused)
            m_buses.clear();
        else
            m_buses = (found = m_sysfs.buses()).onUsb;
        m_leftOut = std::move(found);
        // Buses no longer listed are released; the others stay open.
        std::erase_if(m_adapters, [&](const auto &entry) {
            return std::find(m_buses.begin(), m_buses.end(), entry.first) == m_buses.end();
        });
        if (m_buses.empty() && !m_named && !m_refused && !noneFoundIsCallers()) {
            const std::string others = leftOut();
            diagnose(others.empty() ? std::string("no I2C adapter on USB found (i2cdetect -l lists the buses)")
                                    : format("no I2C adapter on USB found; %s (name buses with "
                                             "TARVIK_I2C_BUSES to use them)",
                                             others.c_str()));
        }
        return int32_t(m_buses.size());
    }

    std::string adapterAt(int index) const override { return known(index) ? busName(m_buses[size_t(index)]) : ""; }

    std::string lookedFor() const override
    {
        const std::string others = leftOut();
        return others.empty() ? std::string("I2C adapters on USB")
                              : format("I2C adapters on USB (%s, which TARVIK_I2C_BUSES can name)", others.c_str());
    }

    bool settingsRefused() const override { return m_refused; }

    Status open(int index) override
    {
        Adapter *adapter = nullptr;
        return openAdapter(index, adapter);
    }

    Status configure(int index, const I2CSettings &settings) override
    {
        Adapter *adapter = nullptr;
        if (Status status = openAdapter(index, adapter); !status.ok())
            return status;
        const int bus = m_buses[size_t(index)];
        const Channel &channel = adapter->channel;
        if (!channel.plainI2C() && !channel.smbusBlock())
            return Status::failure(format("%s offers neither plain I2C transfers nor SMBus I2C-block reads and writes "
                                          "(I2C_FUNCS 0x%08lx)",
                                          busName(bus).c_str(), channel.functions()));
        return setClock(bus, *adapter, settings.clockHz);
    }

    Status boardInfo(int index, QXI_BoardInfo &info) override
    {
        if (!known(index))
            return noSuchAdapter(m_buses.size());
        const int bus = m_buses[size_t(index)];
        const std::optional<i2cdev::Sysfs::Description> description = m_sysfs.describe(bus);
        if (!description)
            return Status::failure(format("there is no I2C bus %d (i2cdetect -l lists the buses)", bus));
        setBoardStrings(info, description->product, description->serial);
        if (const std::optional<uint16_t> release = description->release)
            setFirmwareVersion(info, *release);
        // The kernel reports no hardware revision: the hardware version stays
        // V0.0.0.
        return Status::success();
    }

    Status write(int index, uint8_t devAddr, uint8_t memAddr, std::span<const uint8_t> data) override
    {
        Adapter *adapter = nullptr;
        Target target{};
        if (Status status = startTransfer(index, devAddr, adapter, target); !status.ok())
            return status;
        Channel &channel = adapter->channel;
        const bool plain = channel.plainI2C();
        // An SMBus block holds 32 bytes at most; pieces stay inside a page.
        const unsigned piece = plain ? m_pageSize : std::min<unsigned>(m_pageSize, Channel::kMaxBlock);
        return forEachPage(memAddr, data, piece, [&](uint8_t address, std::span<const uint8_t> bytes) {
            const int error =
                plain ? channel.writeMessage(target.address(), address, bytes) : channel.smbusWrite(address, bytes);
            if (error)
                return transferFailed(channel, target, error,
                                      format("writing %zu bytes at 0x%02X", bytes.size(), address));
            return awaitWriteCycle(channel, target, address, plain);
        });
    }

    // The bytes are read in pieces that never run past 0xFF: the address
    // wraps to 0x00 with a new transfer, as a write does at its page
    // boundary, rather than inside one, where a chip bigger than a 24C02
    // would go on into its next block. Over SMBus a piece is one block.
    //
    // Where the kernel driver refuses a read that a simpler or smaller one
    // would do, the read falls back to that, once per bus, and says so:
    // refused as a combined transfer (EOPNOTSUPP, as hid-cp2112 does on the
    // chip's first silicon revision), it goes as SMBus I2C-block reads or
    // else as two transfers; timed out when longer than a small piece, in
    // small pieces. A read can be tried again; a write never is, since a
    // page written twice is not the same as once.
    Status read(int index, uint8_t devAddr, uint8_t memAddr, std::span<uint8_t> data) override
    {
        Adapter *adapter = nullptr;
        Target target{};
        if (Status status = startTransfer(index, devAddr, adapter, target); !status.ok())
            return status;
        Channel &channel = adapter->channel;
        for (size_t done = 0; done < data.size();) {
            const uint8_t address = uint8_t(memAddr + done);
            const size_t length =
                std::min({longestRead(*adapter, data.size()), data.size() - done, size_t(0x100 - address)});
            const std::span<uint8_t> piece = data.subspan(done, length);
            const std::string what = format("reading %zu bytes at 0x%02X", length, address);
            // SMBus reads on an adapter that also has plain I2C transfers
            // (the fallback) need the device chosen, which a kernel driver
            // bound to it refuses.
            if (adapter->readForm == ReadForm::SmbusBlock && channel.plainI2C())
                if (Status status = selectDevice(channel, target); !status.ok())
                    return status;
            size_t received = length;
            int error = readPiece(*adapter, target, address, piece, received);
            if (error == EOPNOTSUPP && adapter->readForm == ReadForm::Combined && channel.plainI2C()) {
                fallBackFromCombined(*adapter, target, error);
                continue;
            }
            if (error == ETIMEDOUT && length > kTimeoutReadPiece && adapter->readLimit == 0) {
                // Kept only if the smaller piece works: a chip that is not
                // there times out however short the read.
                adapter->readLimit = kTimeoutReadPiece;
                const std::span<uint8_t> smaller = piece.first(kTimeoutReadPiece);
                size_t got = kTimeoutReadPiece;
                error = readPiece(*adapter, target, address, smaller, got);
                if (error) {
                    adapter->readLimit = 0;
                    return transferFailed(channel, target, error,
                                          format("reading %zu bytes at 0x%02X", kTimeoutReadPiece, address));
                }
                diagnose(format("%s: a read of %zu bytes timed out in %s; reading in pieces of at most %zu "
                                "bytes from now on",
                                busName(target.bus).c_str(), length, driverName(target).c_str(), kTimeoutReadPiece));
                done += kTimeoutReadPiece;
                continue;
            }
            if (error)
                return transferFailed(channel, target, error, what);
            if (received < length)
                return Status::failure(format(
                    "%s: device 0x%02X (0x%02X on %s) answered with %zu bytes instead of %zu (the "
                    "adapter's SMBus block read came back short)",
                    what.c_str(), target.devAddr, target.address(), busName(target.bus).c_str(), received, length));
            done += length;
        }
        return Status::success();
    }

    Status postConfigure(int index, int32_t) override
    {
        // Nothing left to do once the channel is configured.
        return known(index) ? Status::success() : noSuchAdapter(m_buses.size());
    }

private:
    static std::string driverName(const Target &target)
    {
        return target.driver.empty()
                   ? std::string("its kernel driver")
                   : format("its kernel driver (%.*s)", int(target.driver.size()), target.driver.data());
    }

    // The longest read transfer on the adapter, for a read of size bytes.
    static size_t longestRead(const Adapter &adapter, size_t size)
    {
        if (!adapter.channel.plainI2C() || adapter.readForm == ReadForm::SmbusBlock)
            return Channel::kMaxBlock;
        return adapter.readLimit ? adapter.readLimit : size;
    }

    // One random read in the adapter's form; 0 or the errno.
    int readPiece(Adapter &adapter, const Target &target, uint8_t memAddr, std::span<uint8_t> piece,
                  size_t &received) const
    {
        Channel &channel = adapter.channel;
        received = piece.size();
        if (!channel.plainI2C())
            return channel.smbusRead(memAddr, piece, received);
        switch (adapter.readForm) {
        case ReadForm::Combined:
            return channel.randomRead(target.address(), memAddr, piece);
        case ReadForm::SmbusBlock: // the device chosen by read()
            return channel.smbusRead(memAddr, piece, received);
        case ReadForm::SplitMessages:
            if (const int error = channel.writeMessage(target.address(), memAddr, {}))
                return error;
            return channel.readMessage(target.address(), piece);
        }
        return EINVAL;
    }

    // The driver refused the combined transfer: SMBus I2C-block reads, which
    // keep the repeated start, where the adapter has them, else two
    // transfers (the EEPROM reads on from the address the first one set).
    void fallBackFromCombined(Adapter &adapter, const Target &target, int error) const
    {
        const bool block = adapter.channel.smbusBlockRead();
        adapter.readForm = block ? ReadForm::SmbusBlock : ReadForm::SplitMessages;
        diagnose(format("%s: %s refuses a write-then-read in one transfer (%s); reading with %s from now on",
                        busName(target.bus).c_str(), driverName(target).c_str(), std::strerror(error),
                        block ? "SMBus I2C-block reads of up to 32 bytes"
                              : "the address written in one transfer and the bytes read in a second"));
    }

    // An unusable list gives no adapters rather than the discovered ones: a
    // guessed bus could hold another EEPROM at 0x50, such as a memory
    // module's.
    void busesFromEnvironment()
    {
        const EnvironmentValue setting = environmentValue("TARVIK_I2C_BUSES");
        if (!setting.isSet())
            return;
        std::vector<int> buses;
        std::string why;
        for (const std::string_view entry : listEntries(setting.text)) {
            const std::optional<int64_t> bus = wholeNumber(entry, 0, INT32_MAX);
            if (!bus)
                why = quotedText(entry) + " is not a bus number";
            else if (std::find(buses.begin(), buses.end(), int(*bus)) != buses.end())
                why = format("bus %d is named twice", int(*bus));
            else
                buses.push_back(int(*bus));
            if (!why.empty())
                break;
        }
        if (!why.empty()) {
            diagnose(format("%s refused: %s (give bus numbers such as 3,7); no adapters are reported",
                            setting.quoted().c_str(), why.c_str()));
            m_refused = true;
            return;
        }
        m_named = std::move(buses);
    }

    // The buses the last count found and did not take, "" when none: "not
    // on USB: i2c-0, i2c-1; on USB but not a USB-to-I2C adapter: i2c-9
    // (em28xx)".
    std::string leftOut() const
    {
        std::string notOnUsb, otherUsb;
        for (int bus : m_leftOut.others)
            notOnUsb += (notOnUsb.empty() ? "" : ", ") + busName(bus);
        for (const i2cdev::Sysfs::OtherUsbBus &other : m_leftOut.otherUsb)
            otherUsb += (otherUsb.empty() ? "" : ", ") + busName(other.bus)
                        + (other.driver.empty() ? "" : " (" + other.driver + ")");
        std::string list = notOnUsb.empty() ? "" : "not on USB: " + notOnUsb;
        if (!otherUsb.empty())
            list += (list.empty() ? "" : "; ") + std::string("on USB but not a USB-to-I2C adapter: ") + otherUsb;
        return list;
    }

    bool known(int index) const { return index >= 0 && size_t(index) < m_buses.size(); }

    // The adapter at index with its channel open, opened if it is not (again)
    // yet: after an unplug, or when a new count put another bus at this index.
    Status openAdapter(int index, Adapter *&adapter)
    {
        if (!known(index))
            return noSuchAdapter(m_buses.size());
        const int bus = m_buses[size_t(index)];
        adapter = &m_adapters[bus];
        if (adapter->channel.isOpen())
            return Status::success();

        const std::string node = "/dev/" + busName(bus);
        Channel::Step failedAt = Channel::Step::Open;
        const int error = adapter->channel.open(node, failedAt);
        if (!error) {
            // Opened anew, it may be another adapter under the same number.
            const std::string directory = m_sysfs.adapterDirectory(bus);
            adapter->driver = directory.empty() ? std::string() : m_sysfs.driverOf(directory);
            adapter->readForm = ReadForm::Combined;
            adapter->readLimit = 0;
            return Status::success();
        }
        if (failedAt == Channel::Step::Capabilities)
            return Status::failure(
                format("cannot read the capabilities of %s (I2C_FUNCS): %s", node.c_str(), std::strerror(error)));
        return Status::failure(openFailure(bus, node, error));
    }

    std::string openFailure(int bus, const std::string &node, int error) const
    {
        std::string text = format("cannot open %s: %s", node.c_str(), std::strerror(error));
        if (error == ENOENT && !m_sysfs.hasBus(bus))
            return text + format(" (there is no I2C bus %d; i2cdetect -l lists the buses)", bus);
        if (error == ENOENT)
            return text + " (is the i2c-dev module loaded? sudo modprobe i2c-dev)";
        if (error != EACCES && error != EPERM)
            return text;
        if (!m_sysfs.isBridgeBus(bus))
            return text
                   + format(" (%s is not a USB-to-I2C adapter's bus, which alone pomvale's udev rule gives the user; "
                            "give its node to a group with a rule of your own and join that group; see FILES in "
                            "pomvale(1))",
                            busName(bus).c_str());
        return text + " ("
               + accessHint("give the USB buses' nodes to the group i2c with a rule of your own and join that group")
               + ")";
    }

    Status setClock(int bus, Adapter &adapter, uint32_t clockHz) const
    {
        const std::string directory = m_sysfs.adapterDirectory(bus);
        const std::string path = directory.empty() ? std::string() : m_sysfs.clockAttributeOf(directory);
        if (path.empty()) {
            if (!adapter.clockNoted)
                diagnose(format("%s: the bus clock is fixed by its kernel driver; %u Hz is not "
                                "set (the driver's own rate applies)",
                                busName(bus).c_str(), unsigned(clockHz)));
            adapter.clockNoted = true;
            return Status::success();
        }
        const unsigned kHz = clockHz / 1000;
        const std::string text = format("%u\n", kHz);
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) {
            // The rate stays whatever it was; the EEPROM works at any of them.
            if (!adapter.clockNoted)
                diagnose(format("%s: cannot set the bus clock to %u kHz: %s: %s (the current rate "
                                "applies)",
                                busName(bus).c_str(), kHz, path.c_str(), std::strerror(errno)));
            adapter.clockNoted = true;
            return Status::success();
        }
        ssize_t n;
        do
            n = ::write(fd, text.data(), text.size());
        while (n < 0 && errno == EINTR);
        const int error = n < 0 ? errno : n != ssize_t(text.size()) ? EIO : 0;
        ::close(fd);
        if (error)
            return Status::failure(
                format("the adapter refused a bus clock of %u kHz (%s: %s)", kHz, path.c_str(), std::strerror(error)));
        return Status::success();
    }

    // The open adapter at index and the transfer's target; over SMBus the
    // device is chosen first.
    Status startTransfer(int index, uint8_t devAddr, Adapter *&adapter, Target &target)
    {
        if (Status status = openAdapter(index, adapter); !status.ok())
            return status;
        target = Target{m_buses[size_t(index)], devAddr, adapter->driver};
        return adapter->channel.plainI2C() ? Status::success() : selectDevice(adapter->channel, target);
    }

    Status selectDevice(Channel &channel, const Target &target) const
    {
        const int error = channel.selectDevice(target.address());
        if (!error)
            return Status::success();
        if (error == EBUSY)
            return Status::failure(format("device 0x%02X (0x%02X on %s) is claimed by a kernel driver; unbind it first "
                                          "(see /sys/bus/i2c/devices/%d-%04x/driver)",
                                          target.devAddr, target.address(), busName(target.bus).c_str(), target.bus,
                                          target.address()));
        return transferFailed(channel, target, error, "choosing the device (I2C_SLAVE)");
    }

    // Acknowledge polling: the chip ignores its address until its write
    // cycle is over. The probe sets the memory address only (or reads one
    // byte over SMBus), which changes nothing in the chip.
    Status awaitWriteCycle(Channel &channel, const Target &target, uint8_t memAddr, bool plain) const
    {
        int failure = 0;
        const auto probe = [&] {
            uint8_t byte = 0;
            size_t received = 0;
            const int error = plain ? channel.writeMessage(target.address(), memAddr, {})
                                    : channel.smbusRead(memAddr, {&byte, 1}, received);
            if (error && !noAcknowledge(error, target))
                failure = error; // no use polling on
            return error == 0 || failure != 0;
        };
        const bool ready = pollForAck(probe, kWriteCycleTime);
        if (failure)
            return transferFailed(channel, target, failure,
                                  format("polling for the acknowledge after writing at 0x%02X", memAddr));
        if (!ready)
            return Status::failure(
                format("device 0x%02X (0x%02X on %s) still busy %lld ms after writing the page at 0x%02X",
                       target.devAddr, target.address(), busName(target.bus).c_str(),
                       static_cast<long long>(kAckPollTimeout.count()), memAddr));
        return Status::success();
    }

    // Whether error says the device did not answer. Some adapter drivers
    // (i2c-stub among them) report an absent address with ENODEV, which
    // otherwise means the adapter is gone: while the bus's sysfs entry and
    // its node are still there, it is the device that did not answer.
    bool noAcknowledge(int error, const Target &target) const
    {
        return isNoAcknowledgeError(error, target.driver) || (error == ENODEV && busStillThere(target.bus));
    }

    bool busStillThere(int bus) const
    {
        return m_sysfs.hasBus(bus) && ::access(("/dev/" + busName(bus)).c_str(), F_OK) == 0;
    }

    // what: the transfer, such as "reading 8 bytes at 0x00".
    Status transferFailed(Channel &channel, const Target &target, int error, const std::string &what) const
    {
        const std::string bus = busName(target.bus);
        if (noAcknowledge(error, target)) {
            // After an ENODEV the next call opens the node afresh, in case
            // this one belongs to an adapter that was unplugged and came
            // back under the same number (the bus itself is kept).
            if (error == ENODEV)
                channel.close();
            return Status::failure(format("%s: no acknowledge from device 0x%02X (0x%02X on %s): %s "
                                          "(is the EEPROM connected, powered and at this address?)",
                                          what.c_str(), target.devAddr, target.address(), bus.c_str(),
                                          std::strerror(error)));
        }
        if (isGone(error)) {
            // Opened afresh by the next call, should the bus come back.
            channel.close();
            return Status::failure(
                format("%s: %s is gone (adapter unplugged?): %s", what.c_str(), bus.c_str(), std::strerror(error)));
        }
        return Status::failure(format("%s on %s failed: %s", what.c_str(), bus.c_str(), std::strerror(error)));
    }

    const i2cdev::Sysfs m_sysfs;
    const unsigned m_pageSize;
    std::optional<std::vector<int>> m_named; // TARVIK_I2C_BUSES, when usable
    bool m_refused = false;                  // TARVIK_I2C_BUSES was unusable
    std::vector<int> m_buses;                // index -> bus, as last counted
    i2cdev::Sysfs::Buses m_leftOut;          // what the last count found besides (its onUsb unused)
    std::map<int, Adapter> m_adapters;       // by bus
};

} // namespace

std::unique_ptr<Backend> makeLinuxBackend()
{
    return std::make_unique<LinuxBackend>();
}

} // namespace tarvik
