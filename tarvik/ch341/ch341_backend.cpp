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
#include "stream_packet.h"
#include "usb/batched_backend.h"
#include "usb/usb_device.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <libusb.h>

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

// A transaction is one packet, and a status byte in its answer reports the
// acknowledge of each byte sent.
bool acknowledged(uint8_t status)
{
    return !(status & kNoAcknowledge);
}

struct Adapter
{
    usb::Device usb;
    bool unsynced = false; // an answer may still come for a failed exchange
    bool clockNoted = false;
};

class Ch341Backend final : public usb::BatchedBackend<Adapter, StreamPacket>
{
public:
    Ch341Backend() : BatchedBackend(kMaxWritePiece, kMaxReadPiece, &acknowledged) {}

    ~Ch341Backend() override
    {
        for (Adapter &adapter : m_adapters)
            adapter.usb.release();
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
        usb::carryOver(
            found, m_adapters,
            [](const Adapter &old, const Adapter &adapter) { return old.usb.device == adapter.usb.device; },
            [](Adapter &adapter) { adapter.usb.release(); });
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
        const Adapter &adapter = m_adapters[size_t(index)];
        return format("bus %u device %u", unsigned(adapter.usb.bus),
                      unsigned(libusb_get_device_address(adapter.usb.device)));
    }

    std::string lookedFor() const override
    {
        if (!m_context)
            return "CH341A adapters (libusb did not start: " + m_initError + ")";
        return format("CH341A adapters (USB %04x:%04x)", kVendorId, kProductId);
    }

    Status configure(int index, const I2CSettings &settings) override
    {
        Adapter *adapter = nullptr;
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
                            adapter->usb.place().c_str(), unsigned(settings.clockHz), unsigned(kSpeedsHz[chosen])));
            adapter->clockNoted = true;
        }
        StreamPacket packet;
        packet.speed(uint8_t(chosen));
        std::vector<uint8_t> answer;
        return exchange(*adapter, packet, answer,
                        format("setting the I2C clock to %u Hz", unsigned(kSpeedsHz[chosen])));
    }

    Status boardInfo(int index, QXI_BoardInfo &info) override
    {
        if (!known(index))
            return noSuchAdapter(m_adapters.size());
        return m_adapters[size_t(index)].usb.boardInfo(
            info, format("CH341A USB-I2C adapter (%04x:%04x)", kVendorId, kProductId));
    }

private:
    // The CH341A devices, by bus and then port path.
    std::vector<Adapter> discover()
    {
        std::vector<Adapter> found;
        for (usb::Device &device : usb::find(m_context, [](const libusb_device_descriptor &descriptor) {
                 return descriptor.idVendor == kVendorId && descriptor.idProduct == kProductId;
             })) {
            device.interface = kInterface;
            device.label = "CH341A";
            found.push_back(Adapter{std::move(device)});
        }
        return found;
    }

    // The adapter at index, opened and its interface claimed if it is not
    // yet (again).
    Status ready(int index, Adapter *&adapter) override
    {
        if (!known(index))
            return noSuchAdapter(m_adapters.size());
        adapter = &m_adapters[size_t(index)];
        return adapter->usb.claim(accessHint(usb::groupAccess(kVendorId, kProductId).c_str()), "a CH341A in I2C mode");
    }

    // Sends the packet and reads the answer it asks for, which must come
    // whole. what: the transfer, such as "reading 8 bytes at 0x00".
    Status exchange(Adapter &adapter, StreamPacket &packet, std::vector<uint8_t> &answer,
                    const std::string &what) override
    {
        if (adapter.unsynced) {
            if (Status status = drain(adapter, what); !status.ok())
                return status;
        }
        Status status = send(adapter, packet, answer, what);
        adapter.unsynced = !status.ok() && !adapter.usb.gone;
        return status;
    }

    // Reads and drops what the chip still had to say after a failed
    // exchange, such as an answer that came after the timeout, so that it
    // is not taken for the next one's.
    Status drain(Adapter &adapter, const std::string &what)
    {
        uint8_t discarded[kPacketSize];
        const auto deadline = std::chrono::steady_clock::now() + usb::kMaxDrainTime;
        for (int packets = 0;; ++packets) {
            if (packets == usb::kMaxDrainPackets || std::chrono::steady_clock::now() >= deadline)
                // Still unsynced: the next call tries again.
                return adapter.usb.keptSending(what, packets);
            int received = 0;
            const int error = libusb_bulk_transfer(adapter.usb.handle, adapter.usb.inEndpoint, discarded,
                                                   int(sizeof discarded), &received, kDrainTimeoutMs);
            if (error == LIBUSB_ERROR_TIMEOUT || (error == 0 && received == 0))
                break;
            if (error < 0)
                return adapter.usb.transferFailure(what, error, "discarding a late answer", kDrainTimeoutMs);
        }
        adapter.unsynced = false;
        return Status::success();
    }

    Status send(Adapter &adapter, StreamPacket &packet, std::vector<uint8_t> &answer, const std::string &what)
    {
        const std::span<const uint8_t> bytes = packet.finished();
        int sent = 0;
        int error = libusb_bulk_transfer(adapter.usb.handle, adapter.usb.outEndpoint,
                                         const_cast<uint8_t *>(bytes.data()), int(bytes.size()), &sent, kUsbTimeoutMs);
        if (error == 0 && sent != int(bytes.size()))
            return adapter.usb.failure(what, format("the adapter took %d of %zu command bytes", sent, bytes.size()));
        if (error < 0)
            return adapter.usb.transferFailure(what, error, "sending the command", kUsbTimeoutMs);
        answer.assign(kPacketSize, 0);
        if (packet.answerLength() == 0) {
            answer.clear();
            return Status::success();
        }
        int received = 0;
        error = libusb_bulk_transfer(adapter.usb.handle, adapter.usb.inEndpoint, answer.data(), int(answer.size()),
                                     &received, kUsbTimeoutMs);
        if (error < 0)
            return adapter.usb.transferFailure(what, error, "reading the answer", kUsbTimeoutMs);
        if (size_t(received) != packet.answerLength())
            return adapter.usb.failure(what,
                                       format("the adapter answered %d bytes instead of %zu (is it a CH341A in I2C "
                                              "mode?)",
                                              received, packet.answerLength()));
        answer.resize(size_t(received));
        return Status::success();
    }
};

} // namespace

std::unique_ptr<Backend> makeCh341Backend()
{
    return std::make_unique<Ch341Backend>();
}

} // namespace tarvik
