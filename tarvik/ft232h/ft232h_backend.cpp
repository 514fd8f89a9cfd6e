// SPDX-License-Identifier: MIT
// The ft232h backend: I2C over the MPSSE of FTDI's FT232H, and of channels A
// and B of the FT2232H and FT4232H, driven from user space, since the
// kernel's ftdi_sio makes these chips serial ports only. The device is
// found, opened and claimed over libusb (usb/usb_device.h, as for the
// CH341A, so that a failed open says exactly why), and the claimed handle
// is handed to libftdi, which speaks the chip's vendor requests (reset,
// latency timer, MPSSE mode) and strips the modem-status bytes from what
// the chip sends back.
//
// Each I2C transaction is one batch of MPSSE commands (i2c_commands.h) in
// one USB transfer, ending with "send immediate", and one answer: an
// acknowledge bit for every byte sent, checked, and the bytes read.

#include "backend.h"
#include "i2c_commands.h"
#include "mpsse_protocol.h"
#include "usb/batched_backend.h"
#include "usb/usb_device.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <ftdi.h>

namespace tarvik {

using namespace mpsse;

namespace {

// Bytes per write transaction (a power of two for forEachPage; the page
// size may make them fewer): an answer of at most 66 bytes, which stays far
// below the chips' smallest buffer (1 KiB), so the engine never stalls on a
// full buffer while the host is still sending.
constexpr unsigned kMaxWritePiece = 64;
// Bytes per read transaction, for the same reason.
constexpr size_t kMaxReadPiece = 64;
// How long one USB transfer may take, and an answer all told; a call fails
// at the first that takes longer.
constexpr unsigned kUsbTimeoutMs = 300;
// After a failed exchange, how long each read for a late answer to discard
// may wait; the data of one USB packet (512 bytes, less the modem status) is
// what one read takes.
constexpr unsigned kDrainTimeoutMs = 20;
constexpr size_t kPacketData = 510;
// The chip sends what it has after this many ms even without "send
// immediate"; 1 keeps a forgotten flush from costing much.
constexpr unsigned char kLatencyMs = 1;

struct Adapter
{
    usb::Device usb;
    const ChipKind *chip = nullptr;
    int channel = 0;              // 0: A, 1: B
    ftdi_context *ftdi = nullptr; // with the claimed handle, once the MPSSE is set up
    bool unsynced = false;        // an answer may still come for a failed exchange
    bool clockNoted = false;
};

// The chip a device is, by its USB IDs and release number; null for
// another, such as the FT2232D, which shares the FT2232H's IDs.
const ChipKind *chipKindOf(const libusb_device_descriptor &descriptor)
{
    for (const ChipKind &chip : kChips)
        if (descriptor.idVendor == kVendorId && descriptor.idProduct == chip.productId
            && descriptor.bcdDevice == chip.release)
            return &chip;
    return nullptr;
}

ftdi_chip_type libftdiType(const ChipKind &chip)
{
    return chip.productId == 0x6014 ? TYPE_232H : chip.productId == 0x6010 ? TYPE_2232H : TYPE_4232H;
}

class Ft232hBackend;

// The backends alive. The program never closes an adapter and the library
// keeps its backend to the end, so at exit the adapters are closed here:
// each channel goes back to its serial mode and ftdi_sio gets the ones it
// had back, as it would when the adapter is closed.
struct LiveBackends
{
    std::mutex mutex;
    std::vector<Ft232hBackend *> backends;
};
LiveBackends &liveBackends()
{
    static LiveBackends *live = new LiveBackends; // outlives every exit handler
    return *live;
}
void closeAtExit();

class Ft232hBackend final : public usb::BatchedBackend<Adapter, I2cCommands>
{
public:
    Ft232hBackend() : BatchedBackend(kMaxWritePiece, kMaxReadPiece, &I2cCommands::acknowledged)
    {
        static const bool registered = std::atexit(&closeAtExit) == 0;
        (void)registered;
        LiveBackends &live = liveBackends();
        std::lock_guard lock(live.mutex);
        live.backends.push_back(this);
    }

    ~Ft232hBackend() override
    {
        {
            LiveBackends &live = liveBackends();
            std::lock_guard lock(live.mutex);
            std::erase(live.backends, this);
        }
        for (Adapter &adapter : m_adapters)
            release(adapter);
    }

    void closeAll()
    {
        for (Adapter &adapter : m_adapters)
            closeAdapter(adapter);
    }

    int32_t count() override
    {
        if (!m_context) {
            if (!noneFoundIsCallers())
                diagnose("cannot start libusb: " + m_initError + "; no FT232H adapters are reported");
            return 0;
        }
        std::vector<Adapter> found = discover();
        // Adapters still plugged in stay open; gone ones and those no longer
        // listed are let go.
        usb::carryOver(
            found, m_adapters,
            [](const Adapter &old, const Adapter &adapter) {
                return old.usb.device == adapter.usb.device && old.channel == adapter.channel;
            },
            &release);
        if (m_adapters.empty() && !noneFoundIsCallers()) {
            const std::string older = join(m_olderChips);
            const bool many = m_olderChips.size() > 1;
            diagnose(older.empty() ? std::string("no FT232H, FT2232H or FT4232H found (no USB device 0403:6014, "
                                                 "0403:6010 or 0403:6011; lsusb lists the devices)")
                                   : format("no FT232H, FT2232H or FT4232H found (%s: %s such as the FT2232D, which "
                                            "this library does not drive; lsusb lists the devices)",
                                            older.c_str(), many ? "older chips" : "an older chip"));
        }
        return int32_t(m_adapters.size());
    }

    // The device's number on its bus changes with every plug-in.
    std::string adapterAt(int index) const override
    {
        if (!known(index))
            return {};
        const Adapter &adapter = m_adapters[size_t(index)];
        return format("bus %u device %u channel %c", unsigned(adapter.usb.bus),
                      unsigned(libusb_get_device_address(adapter.usb.device)), 'A' + adapter.channel);
    }

    std::string lookedFor() const override
    {
        if (!m_context)
            return "FT232H adapters (libusb did not start: " + m_initError + ")";
        return "FT232H, FT2232H and FT4232H adapters (USB 0403:6014, 0403:6010, 0403:6011)";
    }

    Status configure(int index, const I2CSettings &settings) override
    {
        Adapter *adapter = nullptr;
        if (Status status = ready(index, adapter); !status.ok())
            return status;
        const uint32_t divisor = divisorFor(settings.clockHz);
        const uint32_t rate = clockHz(divisor);
        if (rate != settings.clockHz && !adapter->clockNoted) {
            diagnose(format("%s: the chip has no %u Hz setting; using %u Hz (it offers 20 MHz divided by "
                            "1 to 65536)",
                            adapter->usb.description().c_str(), unsigned(settings.clockHz), unsigned(rate)));
            adapter->clockNoted = true;
        }
        // One MPSSE command a line, with its parameters.
        // clang-format off
        const std::vector<uint8_t> commands = {
            kDivideBy5Off, kAdaptiveOff, kThreePhaseOn,
            kDivisor, uint8_t(divisor & 0xFF), uint8_t(divisor >> 8),
            kLoopbackOff,
            kSetLow, uint8_t(kScl | kSdaOut), kScl, // idle: SCL high, SDA released
        };
        // clang-format on
        std::vector<uint8_t> answer;
        return exchange(*adapter, commands, 0, answer, format("setting the I2C clock to %u Hz", unsigned(rate)));
    }

    Status boardInfo(int index, QXI_BoardInfo &info) override
    {
        if (!known(index))
            return noSuchAdapter(m_adapters.size());
        Adapter &adapter = m_adapters[size_t(index)];
        const ChipKind &chip = *adapter.chip;
        return adapter.usb.boardInfo(info,
                                     format("%s USB-I2C adapter (%04x:%04x)", chip.name, kVendorId, chip.productId),
                                     chip.mpsseChannels > 1 ? format(" (channel %c)", 'A' + adapter.channel) : "");
    }

private:
    static std::string join(const std::vector<std::string> &items)
    {
        std::string text;
        for (const std::string &item : items)
            text += (text.empty() ? "" : ", ") + item;
        return text;
    }

    // The MPSSE channels of the chips, by bus, then port path, then channel;
    // the devices under their IDs that are another chip (an FT2232D) go to
    // m_olderChips.
    std::vector<Adapter> discover()
    {
        std::vector<Adapter> found;
        m_olderChips.clear();
        const auto sharesAnId = [](const libusb_device_descriptor &d) {
            return d.idVendor == kVendorId && std::any_of(kChips.begin(), kChips.end(), [&](const ChipKind &chip) {
                       return d.idProduct == chip.productId;
                   });
        };
        for (usb::Device &device : usb::find(m_context, sharesAnId)) {
            libusb_device_descriptor descriptor{};
            libusb_get_device_descriptor(device.device, &descriptor);
            const ChipKind *chip = chipKindOf(descriptor);
            if (!chip) {
                // Shown by lsusb under the IDs that the none-found line names.
                m_olderChips.push_back(format("%04x:%04x on %s has bcdDevice 0x%04x", kVendorId, descriptor.idProduct,
                                              device.place().c_str(), descriptor.bcdDevice));
                device.release();
                continue;
            }
            for (int channel = 0; channel < chip->mpsseChannels; ++channel) {
                Adapter adapter;
                adapter.usb = device;
                libusb_ref_device(adapter.usb.device);
                adapter.usb.interface = channel;
                adapter.usb.label = chip->mpsseChannels > 1 ? format("%s channel %c", chip->name, 'A' + channel)
                                                            : std::string(chip->name);
                adapter.chip = chip;
                adapter.channel = channel;
                found.push_back(std::move(adapter));
            }
            device.release();
        }
        return found;
    }

    // The adapter at index, claimed and its MPSSE set up if it is not yet
    // (again).
    Status ready(int index, Adapter *&adapter) override
    {
        if (!known(index))
            return noSuchAdapter(m_adapters.size());
        adapter = &m_adapters[size_t(index)];
        if (adapter->ftdi && adapter->usb.handle)
            return Status::success();
        closeAdapter(*adapter);
        const std::string expected = format("an %s", adapter->chip->name);
        if (Status status =
                adapter->usb.claim(accessHint(usb::groupAccess(kVendorId, adapter->chip->productId).c_str()), expected);
            !status.ok())
            return status;
        if (Status status = setUp(*adapter); !status.ok()) {
            closeAdapter(*adapter);
            return status;
        }
        return Status::success();
    }

    // libftdi on the claimed handle: the channel reset, its latency timer
    // set, MPSSE mode on, its buffers emptied, and the engine checked.
    Status setUp(Adapter &adapter)
    {
        const std::string what = "setting up the MPSSE";
        ftdi_context *ftdi = ftdi_new();
        if (!ftdi)
            return adapter.usb.failure(what, "cannot start libftdi");
        adapter.ftdi = ftdi;
        ftdi_set_interface(ftdi, ftdi_interface(INTERFACE_A + adapter.channel));
        ftdi_set_usbdev(ftdi, adapter.usb.handle);
        // What ftdi_usb_open_dev() would have found out about the device.
        ftdi->type = libftdiType(*adapter.chip);
        ftdi->max_packet_size = adapter.usb.inPacketSize ? adapter.usb.inPacketSize : 512;
        ftdi->usb_read_timeout = ftdi->usb_write_timeout = int(kUsbTimeoutMs);

        auto failed = [&](const char *doing) {
            return adapter.usb.failure(what, format("%s: %s", doing, ftdi_get_error_string(ftdi)));
        };
        if (ftdi_usb_reset(ftdi) < 0)
            return failed("resetting the channel");
        if (ftdi_set_latency_timer(ftdi, kLatencyMs) < 0)
            return failed("setting the latency timer");
        if (ftdi_set_bitmode(ftdi, 0, BITMODE_RESET) < 0 || ftdi_set_bitmode(ftdi, 0, BITMODE_MPSSE) < 0)
            return failed("switching to MPSSE mode");
        if (ftdi_tcioflush(ftdi) < 0)
            return failed("emptying the chip's buffers");

        // A command the engine does not know comes back as kBadCommand and
        // itself: then what comes back is the engine's own.
        std::vector<uint8_t> answer;
        if (Status status = exchange(adapter, {kSyncProbe}, 2, answer, what); !status.ok())
            return status;
        if (answer[0] != kBadCommand || answer[1] != kSyncProbe)
            return adapter.usb.failure(what, format("the channel answered %02X %02X instead of %02X %02X: not "
                                                    "an MPSSE channel?",
                                                    answer[0], answer[1], kBadCommand, kSyncProbe));
        return Status::success();
    }

    // Lets go of libftdi and the handle; the channel goes back to its
    // serial mode, and a kernel driver that was detached gets it back.
    static void closeAdapter(Adapter &adapter)
    {
        if (adapter.ftdi) {
            if (adapter.usb.handle && !adapter.usb.gone)
                ftdi_set_bitmode(adapter.ftdi, 0, BITMODE_RESET);
            ftdi_set_usbdev(adapter.ftdi, nullptr); // the handle is usb's to close
            ftdi_free(adapter.ftdi);
            adapter.ftdi = nullptr;
        }
        adapter.usb.close();
        adapter.unsynced = false;
    }

    static void release(Adapter &adapter)
    {
        closeAdapter(adapter);
        adapter.usb.release();
    }

    Status exchange(Adapter &adapter, I2cCommands &commands, std::vector<uint8_t> &answer,
                    const std::string &what) override
    {
        const std::span<const uint8_t> bytes = commands.finished();
        return exchange(adapter, {bytes.begin(), bytes.end()}, commands.answerLength(), answer, what);
    }

    // Sends the commands and reads the answerLength bytes they ask for.
    // what: the transfer, such as "reading 8 bytes at 0x00".
    Status exchange(Adapter &adapter, const std::vector<uint8_t> &commands, size_t answerLength,
                    std::vector<uint8_t> &answer, const std::string &what)
    {
        if (adapter.unsynced) {
            if (Status status = drain(adapter, what); !status.ok())
                return status;
        }
        Status status = send(adapter, commands, answerLength, answer, what);
        if (adapter.usb.gone)
            closeAdapter(adapter);
        adapter.unsynced = !status.ok() && !adapter.usb.gone;
        return status;
    }

    Status send(Adapter &adapter, const std::vector<uint8_t> &commands, size_t answerLength,
                std::vector<uint8_t> &answer, const std::string &what)
    {
        ftdi_context *ftdi = adapter.ftdi;
        // Straight to the claimed handle's bulk OUT endpoint: libftdi's
        // ftdi_write_data() reports every failure as -1, so an unplugged
        // adapter would read as an I/O error and a timeout go unsaid.
        int sent = 0;
        const int error =
            libusb_bulk_transfer(adapter.usb.handle, adapter.usb.outEndpoint, const_cast<uint8_t *>(commands.data()),
                                 int(commands.size()), &sent, kUsbTimeoutMs);
        if (error < 0)
            return adapter.usb.transferFailure(what, error, "sending the commands", kUsbTimeoutMs);
        if (size_t(sent) != commands.size())
            return adapter.usb.failure(what, format("the adapter took %d of %zu command bytes", sent, commands.size()));
        answer.assign(answerLength, 0);
        // The chip answers with modem status alone until it has something;
        // libftdi gives those as 0 bytes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kUsbTimeoutMs);
        for (size_t received = 0; received < answerLength;) {
            const int n = ftdi_read_data(ftdi, answer.data() + received, int(answerLength - received));
            if (n < 0)
                return adapter.usb.transferFailure(what, n, "reading the answer", kUsbTimeoutMs);
            received += size_t(n);
            if (n == 0) {
                if (std::chrono::steady_clock::now() >= deadline)
                    return adapter.usb.failure(what, format("reading the answer: no answer from the adapter "
                                                            "within %u ms",
                                                            kUsbTimeoutMs));
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
        return Status::success();
    }

    // Reads and drops what the chip still had to say after a failed
    // exchange, such as an answer that came after the timeout, so that it
    // is not taken for the next one's: up to a read with nothing but modem
    // status, or the bound on a chip that keeps sending (usb_device.h).
    Status drain(Adapter &adapter, const std::string &what)
    {
        ftdi_context *ftdi = adapter.ftdi;
        ftdi->usb_read_timeout = int(kDrainTimeoutMs);
        uint8_t discarded[kPacketData];
        Status status = Status::success();
        const auto deadline = std::chrono::steady_clock::now() + usb::kMaxDrainTime;
        for (int packets = 0;; ++packets) {
            if (packets == usb::kMaxDrainPackets || std::chrono::steady_clock::now() >= deadline) {
                status = adapter.usb.keptSending(what, packets);
                break;
            }
            const int n = ftdi_read_data(ftdi, discarded, int(sizeof discarded));
            if (n == 0 || n == LIBUSB_ERROR_TIMEOUT)
                break;
            if (n < 0) {
                status = adapter.usb.transferFailure(what, n, "discarding a late answer", kDrainTimeoutMs);
                break;
            }
        }
        if (adapter.usb.gone) {
            closeAdapter(adapter);
            return status;
        }
        ftdi->usb_read_timeout = int(kUsbTimeoutMs);
        // Still unsynced after a failure: the next call tries again.
        adapter.unsynced = !status.ok();
        return status;
    }

    // As the last count found them: "0403:6010 on bus 1 port 4 has
    // bcdDevice 0x0500".
    std::vector<std::string> m_olderChips;
};

void closeAtExit()
{
    LiveBackends &live = liveBackends();
    std::lock_guard lock(live.mutex);
    for (Ft232hBackend *backend : live.backends)
        backend->closeAll();
}

} // namespace

std::unique_ptr<Backend> makeFt232hBackend()
{
    return std::make_unique<Ft232hBackend>();
}

} // namespace tarvik
