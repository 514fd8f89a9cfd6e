// SPDX-License-Identifier: MIT
// The ch341 backend: CH341A adapters (USB ID 1a86:5512, the chip in its
// I2C/SPI mode) driven from user space over libusb, since the kernel has no
// I2C driver for them. Each I2C transaction is one command packet of the
// chip's I2C stream commands (ch341_protocol.h, built by stream_packet.h)
// and at most one answer.
//
// Every byte goes out with OUT | 0, so that the chip reports its
// acknowledge: a missing one fails the transfer rather than passing
// unnoticed. A chip that reports nothing fails it too, after the USB
// timeout.

#include "backend.h"
#include "ch341_protocol.h"
#include "environment.h"
#include "stream_packet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <tuple>
#include <vector>

#include <libusb.h>
#include <unistd.h>

namespace tarvik {

using namespace ch341;

namespace {

// Bytes per write transaction: each costs two command bytes, and a
// transaction must fit one packet (and stay a power of two for forEachPage).
constexpr unsigned kMaxWritePiece = 8;
// Bytes per read transaction: the answer holds three status bytes first.
constexpr size_t kMaxReadPiece = kPacketSize - 3;
// How long one USB transfer may take; a call fails at its first timeout.
constexpr unsigned kUsbTimeoutMs = 300;
// After a failed exchange, how long to wait for a late answer to discard.
constexpr unsigned kDrainTimeoutMs = 20;
// A late answer is a packet or two; a device that goes on sending is given
// up on after this many packets or this long, whichever comes first, so that
// it cannot hold the calling (GUI) thread.
constexpr int kMaxDrainPackets = 64;
constexpr std::chrono::milliseconds kMaxDrainTime{250};

constexpr char kManualAccess[] =
    "give the adapter to a group with a rule such as SUBSYSTEM==\"usb\", ATTR{idVendor}==\"1a86\", "
    "ATTR{idProduct}==\"5512\", GROUP=\"plugdev\", MODE=\"0660\" and join that group";

bool acknowledged(uint8_t status)
{
    return !(status & kNoAcknowledge);
}

std::string libusbError(int error)
{
    return format("%s (%s)", libusb_strerror(libusb_error(error)), libusb_error_name(error));
}

struct Adapter {
    libusb_device* device = nullptr; // referenced
    uint8_t bus = 0;
    std::vector<uint8_t> ports;
    libusb_device_handle* handle = nullptr; // open and interface claimed
    uint8_t outEndpoint = 0;
    uint8_t inEndpoint = 0;
    bool gone = false; // unplugged: fails every call until the next count
    bool unsynced = false; // an answer may still come for a failed exchange
    bool clockNoted = false;

    // "bus 1 port 3.2", as lsusb -t shows the place.
    std::string place() const
    {
        std::string path;
        for (uint8_t port : ports)
            path += (path.empty() ? "" : ".") + std::to_string(port);
        return format("bus %u port %s", unsigned(bus), path.empty() ? "?" : path.c_str());
    }
    // The interface's directory name in /sys/bus/usb/devices, as 1-3.2:1.0.
    std::string interfaceName() const
    {
        std::string name = std::to_string(bus);
        for (size_t i = 0; i < ports.size(); ++i)
            name += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
        return name + ":1." + std::to_string(kInterface);
    }
    void close()
    {
        if (handle) {
            libusb_release_interface(handle, kInterface);
            libusb_close(handle);
        }
        handle = nullptr;
    }
    void release()
    {
        close();
        if (device)
            libusb_unref_device(device);
        device = nullptr;
    }
};

class Ch341Backend final : public Backend {
public:
    Ch341Backend() : m_pageSize(pageSizeFromEnvironment())
    {
        if (const int error = libusb_init(&m_context); error < 0) {
            m_initError = libusbError(error);
            m_context = nullptr;
        }
    }

    ~Ch341Backend() override
    {
        for (Adapter& adapter : m_adapters)
            adapter.release();
        if (m_context)
            libusb_exit(m_context);
    }

    int32_t count() override
    {
        if (!m_context) {
            if (!noneFoundIsCallers())
                diagnose("cannot start libusb: " + m_initError + "; no CH341A adapters are reported");
            return 0;
        }
        std::vector<Adapter> found = discover();
        // Adapters still plugged in stay open; gone ones and those no longer
        // listed are let go.
        for (Adapter& adapter : found) {
            auto same = std::find_if(m_adapters.begin(), m_adapters.end(), [&](const Adapter& old) {
                return old.device == adapter.device && !old.gone;
            });
            if (same != m_adapters.end()) {
                std::swap(adapter, *same);
                // adapter now holds the open one; *same holds the new reference.
            }
        }
        for (Adapter& adapter : m_adapters)
            adapter.release();
        m_adapters = std::move(found);
        if (m_adapters.empty() && !noneFoundIsCallers())
            diagnose(format("no CH341A adapter found (no USB device %04x:%04x; lsusb lists the "
                            "devices: one that shows 1a86:5523 is in serial mode)",
                            kVendorId, kProductId));
        return int32_t(m_adapters.size());
    }

    // The device's number on its bus changes with every plug-in.
    std::string adapterAt(int index) const override
    {
        if (!known(index))
            return {};
        const Adapter& adapter = m_adapters[size_t(index)];
        return format("bus %u device %u", unsigned(adapter.bus), unsigned(libusb_get_device_address(adapter.device)));
    }

    std::string lookedFor() const override
    {
        if (!m_context)
            return "CH341A adapters (libusb did not start: " + m_initError + ")";
        return format("CH341A adapters (USB %04x:%04x)", kVendorId, kProductId);
    }

    Status open(int index) override
    {
        Adapter* adapter = nullptr;
        return ready(index, adapter);
    }

    Status configure(int index, const I2CSettings& settings) override
    {
        Adapter* adapter = nullptr;
        if (Status status = ready(index, adapter); !status.ok())
            return status;
        // The chip's rate that is nearest to the one asked for without
        // being faster, or its slowest.
        size_t chosen = 0;
        for (size_t i = 0; i < kSpeedsHz.size(); ++i)
            if (kSpeedsHz[i] <= settings.clockHz)
                chosen = i;
        if (kSpeedsHz[chosen] != settings.clockHz && !adapter->clockNoted) {
            diagnose(format("CH341A on %s: the chip has no %u Hz setting; using %u Hz (it offers "
                            "20, 100, 400 and 750 kHz)",
                            adapter->place().c_str(), unsigned(settings.clockHz),
                            unsigned(kSpeedsHz[chosen])));
            adapter->clockNoted = true;
        }
        StreamPacket packet;
        packet.speed(uint8_t(chosen));
        std::vector<uint8_t> answer;
        return exchange(*adapter, packet, answer, format("setting the I2C clock to %u Hz",
                                                         unsigned(kSpeedsHz[chosen])));
    }

    Status boardInfo(int index, QXI_BoardInfo& info) override
    {
        if (!known(index))
            return noSuchAdapter();
        Adapter& adapter = m_adapters[size_t(index)];
        libusb_device_descriptor descriptor{};
        if (const int error = libusb_get_device_descriptor(adapter.device, &descriptor); error < 0)
            return Status::failure(format("cannot read the USB device descriptor of the CH341A on %s: %s",
                                          adapter.place().c_str(), libusbError(error).c_str()));

        // The strings need the device open; without access they are left out.
        libusb_device_handle* handle = adapter.handle;
        const bool temporary = !handle && !adapter.gone && libusb_open(adapter.device, &handle) == 0;
        auto text = [&](uint8_t stringIndex) {
            unsigned char buffer[128] = {};
            if (!handle || stringIndex == 0)
                return std::string();
            const int length = libusb_get_string_descriptor_ascii(handle, stringIndex, buffer,
                                                                  sizeof buffer - 1);
            return length > 0 ? std::string(reinterpret_cast<char*>(buffer), size_t(length)) : std::string();
        };
        std::string product = text(descriptor.iProduct);
        const std::string serial = text(descriptor.iSerialNumber);
        if (temporary)
            libusb_close(handle);

        if (withoutBlanks(product).empty())
            product = format("CH341A USB-I2C adapter (%04x:%04x)", kVendorId, kProductId);
        setBoardStrings(info, product, serial);
        setFirmwareVersion(info, descriptor.bcdDevice);
        // The chip reports no hardware revision: V0.0.0.
        return Status::success();
    }

    Status write(int index, uint8_t devAddr, uint8_t memAddr, std::span<const uint8_t> data) override
    {
        Adapter* adapter = nullptr;
        if (Status status = ready(index, adapter); !status.ok())
            return status;
        const unsigned piece = std::min(m_pageSize, kMaxWritePiece);
        return forEachPage(memAddr, data, piece, [&](uint8_t address, std::span<const uint8_t> bytes) {
            StreamPacket packet;
            packet.start().send(devAddr).send(address);
            for (uint8_t byte : bytes)
                packet.send(byte);
            packet.stop();
            const std::string what = format("writing %zu bytes at 0x%02X", bytes.size(), address);
            std::vector<uint8_t> status;
            if (Status result = exchange(*adapter, packet, status, what); !result.ok())
                return result;
            if (Status result = checkAcknowledges(status, devAddr, what); !result.ok())
                return result;
            return awaitWriteCycle(*adapter, devAddr, address);
        });
    }

    Status read(int index, uint8_t devAddr, uint8_t memAddr, std::span<uint8_t> data) override
    {
        Adapter* adapter = nullptr;
        if (Status status = ready(index, adapter); !status.ok())
            return status;
        // Pieces never run past 0xFF: the address wraps to 0x00 with a new
        // transaction, as a write does at its page boundary, so that a chip
        // bigger than a 24C02 is never asked to go on into its next block.
        for (size_t done = 0; done < data.size();) {
            const uint8_t address = uint8_t(memAddr + done);
            const size_t length = std::min({kMaxReadPiece, data.size() - done, size_t(0x100 - address)});
            // Random read: the memory address written, then a repeated start.
            StreamPacket packet;
            packet.start().send(devAddr).send(address).start().send(uint8_t(devAddr | 1)).receive(length).stop();
            const std::string what = format("reading %zu bytes at 0x%02X", length, address);
            std::vector<uint8_t> answer;
            if (Status result = exchange(*adapter, packet, answer, what); !result.ok())
                return result;
            if (Status result = checkAcknowledges(std::span(answer).first(3), devAddr, what); !result.ok())
                return result;
            std::copy(answer.begin() + 3, answer.end(), data.begin() + ptrdiff_t(done));
            done += length;
        }
        return Status::success();
    }

    Status postConfigure(int index, int32_t) override
    {
        // Nothing left to do once the clock is set.
        return known(index) ? Status::success() : noSuchAdapter();
    }

private:
    // The CH341A devices, by bus and then port path.
    std::vector<Adapter> discover()
    {
        std::vector<Adapter> found;
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(m_context, &list);
        if (n < 0) {
            diagnose("cannot list the USB devices: " + libusbError(int(n)));
            return found;
        }
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor descriptor{};
            if (libusb_get_device_descriptor(list[i], &descriptor) < 0
                || descriptor.idVendor != kVendorId || descriptor.idProduct != kProductId)
                continue;
            Adapter adapter;
            adapter.device = libusb_ref_device(list[i]);
            adapter.bus = libusb_get_bus_number(list[i]);
            uint8_t ports[8];
            const int depth = libusb_get_port_numbers(list[i], ports, sizeof ports);
            if (depth > 0)
                adapter.ports.assign(ports, ports + depth);
            found.push_back(std::move(adapter));
        }
        libusb_free_device_list(list, 1);
        std::sort(found.begin(), found.end(), [](const Adapter& a, const Adapter& b) {
            return std::tie(a.bus, a.ports) < std::tie(b.bus, b.ports);
        });
        return found;
    }

    bool known(int index) const { return index >= 0 && size_t(index) < m_adapters.size(); }

    Status noSuchAdapter() const
    {
        return Status::failure(format("no such adapter (the last count found %zu)", m_adapters.size()));
    }

    static Status goneFailure(const Adapter& adapter)
    {
        return Status::failure(format("the CH341A on %s is gone (unplugged?); plug it in and scan "
                                      "again (Scan Open Device)",
                                      adapter.place().c_str()));
    }

    // The adapter at index, opened and its interface claimed if it is not
    // yet (again).
    Status ready(int index, Adapter*& adapter)
    {
        if (!known(index))
            return noSuchAdapter();
        adapter = &m_adapters[size_t(index)];
        if (adapter->gone)
            return goneFailure(*adapter);
        if (adapter->handle)
            return Status::success();

        libusb_device_handle* handle = nullptr;
        if (const int error = libusb_open(adapter->device, &handle); error < 0)
            return openFailure(*adapter, error, "open");
        if (libusb_kernel_driver_active(handle, kInterface) == 1) {
            diagnose(format("CH341A on %s: detaching the kernel driver %s from interface %d so that "
                            "this library can drive the adapter",
                            adapter->place().c_str(), kernelDriverOf(*adapter).c_str(), kInterface));
            if (const int error = libusb_detach_kernel_driver(handle, kInterface); error < 0) {
                libusb_close(handle);
                return openFailure(*adapter, error, "detach the kernel driver from");
            }
        }
        if (const int error = libusb_claim_interface(handle, kInterface); error < 0) {
            libusb_close(handle);
            return openFailure(*adapter, error, "claim interface 0 of");
        }
        if (!findEndpoints(handle, *adapter)) {
            libusb_release_interface(handle, kInterface);
            libusb_close(handle);
            return Status::failure(format("the USB device %04x:%04x on %s has no bulk endpoints on "
                                          "interface %d: not a CH341A in I2C mode?",
                                          kVendorId, kProductId, adapter->place().c_str(), kInterface));
        }
        adapter->handle = handle;
        return Status::success();
    }

    Status openFailure(Adapter& adapter, int error, const char* what)
    {
        const std::string head = format("cannot %s the CH341A on %s (/dev/bus/usb/%03u/%03u): %s", what,
                                        adapter.place().c_str(), unsigned(adapter.bus),
                                        unsigned(libusb_get_device_address(adapter.device)),
                                        libusbError(error).c_str());
        switch (error) {
        case LIBUSB_ERROR_ACCESS:
            return Status::failure(head + "; " + accessHint(kManualAccess));
        case LIBUSB_ERROR_BUSY:
            return Status::failure(head + "; another program is using the adapter (close it first)");
        case LIBUSB_ERROR_NO_DEVICE:
            adapter.gone = true;
            return Status::failure(head + "; the adapter is gone (unplugged?)");
        default:
            return Status::failure(head);
        }
    }

    // The kernel driver bound to the adapter's interface, by its sysfs link.
    static std::string kernelDriverOf(const Adapter& adapter)
    {
        const std::string link = "/sys/bus/usb/devices/" + adapter.interfaceName() + "/driver";
        char target[4096];
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0)
            return "(unknown)";
        const std::string_view path(target, size_t(n));
        const size_t slash = path.rfind('/');
        return "\"" + std::string(slash == std::string_view::npos ? path : path.substr(slash + 1)) + "\"";
    }

    static bool findEndpoints(libusb_device_handle* handle, Adapter& adapter)
    {
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(libusb_get_device(handle), &config) < 0)
            return false;
        adapter.outEndpoint = adapter.inEndpoint = 0;
        for (uint8_t i = 0; i < config->bNumInterfaces; ++i) {
            const libusb_interface& interface = config->interface[i];
            if (interface.num_altsetting < 1 || interface.altsetting[0].bInterfaceNumber != kInterface)
                continue;
            const libusb_interface_descriptor& setting = interface.altsetting[0];
            for (uint8_t e = 0; e < setting.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
                if ((endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK)
                    continue;
                uint8_t& slot = (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN) ? adapter.inEndpoint
                                                                                 : adapter.outEndpoint;
                if (!slot)
                    slot = endpoint.bEndpointAddress;
            }
        }
        libusb_free_config_descriptor(config);
        return adapter.outEndpoint && adapter.inEndpoint;
    }

    // Sends the packet and reads the answer it asks for, which must come
    // whole. what: the transfer, such as "reading 8 bytes at 0x00".
    Status exchange(Adapter& adapter, StreamPacket& packet, std::vector<uint8_t>& answer, const std::string& what)
    {
        if (adapter.unsynced) {
            if (Status status = drain(adapter, what); !status.ok())
                return status;
        }
        Status status = send(adapter, packet, answer, what);
        adapter.unsynced = !status.ok() && !adapter.gone;
        return status;
    }

    // Reads and drops what the chip still had to say after a failed
    // exchange, such as an answer that came after the timeout, so that it
    // is not taken for the next one's.
    Status drain(Adapter& adapter, const std::string& what)
    {
        uint8_t discarded[kPacketSize];
        const auto deadline = std::chrono::steady_clock::now() + kMaxDrainTime;
        for (int packets = 0;; ++packets) {
            if (packets == kMaxDrainPackets || std::chrono::steady_clock::now() >= deadline)
                // Still unsynced: the next call tries again.
                return usbFailure(adapter, what,
                                  format("discarding a late answer: the adapter kept sending; gave up after "
                                         "%d packets (at most %d packets or %lld ms are discarded)",
                                         packets, kMaxDrainPackets,
                                         static_cast<long long>(kMaxDrainTime.count())));
            int received = 0;
            const int error = libusb_bulk_transfer(adapter.handle, adapter.inEndpoint, discarded, int(sizeof discarded),
                                                   &received, kDrainTimeoutMs);
            if (error == LIBUSB_ERROR_TIMEOUT || (error == 0 && received == 0))
                break;
            if (error < 0)
                return usbError(adapter, what, error, "discarding a late answer");
        }
        adapter.unsynced = false;
        return Status::success();
    }

    Status send(Adapter& adapter, StreamPacket& packet, std::vector<uint8_t>& answer, const std::string& what)
    {
        const std::span<const uint8_t> bytes = packet.finished();
        int sent = 0;
        int error = libusb_bulk_transfer(adapter.handle, adapter.outEndpoint, const_cast<uint8_t*>(bytes.data()),
                                         int(bytes.size()), &sent, kUsbTimeoutMs);
        if (error == 0 && sent != int(bytes.size()))
            return usbFailure(adapter, what, format("the adapter took %d of %zu command bytes", sent, bytes.size()));
        if (error < 0)
            return usbError(adapter, what, error, "sending the command");
        answer.assign(kPacketSize, 0);
        if (packet.answerLength() == 0) {
            answer.clear();
            return Status::success();
        }
        int received = 0;
        error = libusb_bulk_transfer(adapter.handle, adapter.inEndpoint, answer.data(), int(answer.size()),
                                     &received, kUsbTimeoutMs);
        if (error < 0)
            return usbError(adapter, what, error, "reading the answer");
        if (size_t(received) != packet.answerLength())
            return usbFailure(adapter, what,
                              format("the adapter answered %d bytes instead of %zu (is it a CH341A in I2C "
                                     "mode?)",
                                     received, packet.answerLength()));
        answer.resize(size_t(received));
        return Status::success();
    }

    Status usbError(Adapter& adapter, const std::string& what, int error, const char* step)
    {
        if (error == LIBUSB_ERROR_NO_DEVICE) {
            adapter.gone = true;
            adapter.close();
            return Status::failure(what + ": " + goneFailure(adapter).error());
        }
        if (error == LIBUSB_ERROR_TIMEOUT)
            return usbFailure(adapter, what, format("%s: no answer from the adapter within %u ms", step,
                                                    kUsbTimeoutMs));
        return usbFailure(adapter, what, format("%s: %s", step, libusbError(error).c_str()));
    }

    static Status usbFailure(const Adapter& adapter, const std::string& what, const std::string& why)
    {
        return Status::failure(format("%s on the CH341A on %s failed: %s", what.c_str(), adapter.place().c_str(),
                                      why.c_str()));
    }

    // The status bytes of a transaction's bytes out: device address,
    // memory address, data.
    static Status checkAcknowledges(std::span<const uint8_t> status, uint8_t devAddr, const std::string& what)
    {
        if (!acknowledged(status[0]))
            return Status::failure(format("%s: no acknowledge from device 0x%02X (is the EEPROM connected, "
                                          "powered and at this address?)",
                                          what.c_str(), devAddr));
        for (size_t i = 1; i < status.size(); ++i)
            if (!acknowledged(status[i]))
                return Status::failure(format("%s: device 0x%02X did not acknowledge %s", what.c_str(), devAddr,
                                              i == 1 ? "the memory address" : format("data byte %zu", i - 2).c_str()));
        return Status::success();
    }

    // Acknowledge polling: the chip ignores its address until its write
    // cycle is over.
    Status awaitWriteCycle(Adapter& adapter, uint8_t devAddr, uint8_t memAddr)
    {
        Status failure = Status::success();
        const bool ready = pollForAck([&] {
            StreamPacket probe;
            probe.start().send(devAddr).stop();
            std::vector<uint8_t> status;
            failure = exchange(adapter, probe, status,
                               format("polling for the acknowledge after writing at 0x%02X", memAddr));
            return !failure.ok() || acknowledged(status[0]);
        });
        if (!failure.ok())
            return failure;
        if (!ready)
            return Status::failure(format("device 0x%02X still busy %lld ms after writing the page at 0x%02X",
                                          devAddr, static_cast<long long>(kAckPollTimeout.count()), memAddr));
        return Status::success();
    }

    const unsigned m_pageSize;
    libusb_context* m_context = nullptr;
    std::string m_initError;
    std::vector<Adapter> m_adapters; // index -> adapter, as last counted
};

} // namespace

std::unique_ptr<Backend> makeCh341Backend()
{
    return std::make_unique<Ch341Backend>();
}

} // namespace tarvik
