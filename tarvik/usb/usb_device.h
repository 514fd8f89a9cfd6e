// SPDX-License-Identifier: MIT
#pragma once
// What the backends that drive a USB adapter from user space over libusb
// share: finding the devices in a fixed order, saying where one is plugged
// in, opening it and claiming its interface (a kernel driver bound to it is
// detached with a line on stderr and given back when the interface is let
// go), and the failure lines for open, unplug and USB errors.
//
// Lifecycle: find() hands out referenced devices; claim() opens one (again)
// and is a no-op while it is open; close() lets go of the interface and the
// handle; release() also drops the reference. A device found gone fails
// every claim() until it is found anew.

#include "backend.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <libusb.h>

namespace tarvik::usb {

// After a failed exchange a backend reads and drops what the device still
// sends; a late answer is a packet or two, and a device that goes on
// sending is given up on after this many packets or this long, whichever
// comes first, so that it cannot hold the calling (GUI) thread.
inline constexpr int kMaxDrainPackets = 64;
inline constexpr std::chrono::milliseconds kMaxDrainTime{250};

// libusb's text and name for an error, as "Resource busy (LIBUSB_ERROR_BUSY)".
std::string libusbError(int error);

// For the hint on "permission denied" (accessHint()), what a machine
// without a desktop seat needs: "give the adapter to a group with a rule
// such as ... and join that group".
std::string groupAccess(uint16_t vendorId, uint16_t productId);

// A USB adapter (or one channel of a multi-channel chip), by the device
// and one of its interfaces.
struct Device
{
    libusb_device *device = nullptr; // referenced
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint8_t bus = 0;
    std::vector<uint8_t> ports;
    int interface = 0;
    std::string label;                      // the kind of adapter, such as "CH341A" or "FT2232H channel B"
    libusb_device_handle *handle = nullptr; // open and interface claimed
    uint8_t outEndpoint = 0;                // bulk, of the interface
    uint8_t inEndpoint = 0;
    uint16_t inPacketSize = 0;
    bool driverDetached = false; // by claim(), given back by close()
    bool gone = false;           // unplugged: fails every call until the next count

    // "bus 1 port 3.2", as lsusb -t shows the place.
    std::string place() const;
    // "CH341A on bus 1 port 3.2".
    std::string description() const { return label + " on " + place(); }
    // The interface's directory name in /sys/bus/usb/devices, as 1-3.2:1.0.
    std::string interfaceName() const;

    // Opens the device and claims the interface, detaching a kernel driver
    // bound to it first; hint is what to say on "permission denied",
    // expected what the device should be ("a CH341A in I2C mode") when it
    // has no bulk endpoints.
    Status claim(const std::string &hint, const std::string &expected);
    void close();
    void release();

    // The board information from the USB descriptors: the product string
    // (fallbackProduct when there is none) with suffix, bcdDevice as the
    // firmware version, the serial string; the strings need the device
    // open, and without access they are left out. The strings come from
    // the board, so control bytes in them are escaped.
    Status boardInfo(QXI_BoardInfo &info, const std::string &fallbackProduct, const std::string &suffix = {});

    // "the CH341A on bus 1 port 1 is gone (unplugged?); plug it in and scan
    // again (Scan Open Device)".
    Status goneFailure() const;
    // "<what> on the CH341A on bus 1 port 1 failed: <why>".
    Status failure(const std::string &what, const std::string &why) const;
    // Draining gave up after packets packets (kMaxDrainPackets,
    // kMaxDrainTime).
    Status keptSending(const std::string &what, int packets) const;
    // A failed USB transfer of one step of what: gone (and closed) on
    // LIBUSB_ERROR_NO_DEVICE, the timeout in ms said on LIBUSB_ERROR_TIMEOUT.
    Status transferFailure(const std::string &what, int error, const char *step, unsigned timeoutMs);

private:
    Status openFailure(int error, const std::string &what, const std::string &hint);
    bool findEndpoints();
};

// The devices whose descriptor wanted() accepts, referenced and without a
// label, by bus and then port path; on failure a line on stderr and none.
std::vector<Device> find(libusb_context *context, const std::function<bool(const libusb_device_descriptor &)> &wanted);

// After a new count: an adapter found again that is still plugged in takes
// over the open handle of its earlier self (same()); the earlier adapters
// not found again are let go (release()). Adapter has a Device as `usb`.
template<typename Adapter, typename Same, typename Release>
void carryOver(std::vector<Adapter> &found, std::vector<Adapter> &earlier, Same same, Release release)
{
    for (Adapter &adapter : found) {
        auto old = std::find_if(earlier.begin(), earlier.end(),
                                [&](const Adapter &e) { return !e.usb.gone && same(e, adapter); });
        if (old != earlier.end())
            std::swap(adapter, *old); // *old now holds the new reference
    }
    for (Adapter &adapter : earlier)
        release(adapter);
    earlier = std::move(found);
}

} // namespace tarvik::usb
