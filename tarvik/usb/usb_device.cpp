// SPDX-License-Identifier: MIT
#include "usb/usb_device.h"

#include "environment.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <tuple>

#include <unistd.h>

namespace tarvik::usb {

namespace {

// The kernel driver bound to an interface, by its sysfs link.
std::string kernelDriverOf(const Device &device)
{
    // The link's target is a path whose last part is the driver's name, so a target ending in
    // "/drivers/usbfs" gives "usbfs" in quotes.
    const std::string link = "/sys/bus/usb/devices/" + device.interfaceName() + "/driver";
    char target[4096];
    // readlink() adds no terminating null, so the text is taken by its returned length. An error
    // or an empty target gives "(unknown)", which only affects a message.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return "(unknown)";
    const std::string_view path(target, size_t(n));
    const size_t slash = path.rfind('/');
    return "\"" + std::string(slash == std::string_view::npos ? path : path.substr(slash + 1)) + "\"";
}

} // namespace

std::string libusbError(int error)
{
    return format("%s (%s)", libusb_strerror(libusb_error(error)), libusb_error_name(error));
}

// %04x pads the ids to four lower-case digits, the form sysfs has them in and udev compares as
// text: 0x1a becomes 001a.
std::string groupAccess(uint16_t vendorId, uint16_t productId)
{
    return format("give the adapter to a group with a rule such as SUBSYSTEM==\"usb\", ATTR{idVendor}==\"%04x\", "
                  "ATTR{idProduct}==\"%04x\", GROUP=\"plugdev\", MODE=\"0660\" and join that group",
                  vendorId, productId);
}

// Ports run from the root hub outwards, joined by dots: bus 1 with ports 4 and 2 gives "bus 1 port
// 4.2". With no known ports a "?" stands in.
std::string Device::place() const
{
    std::string path;
    for (uint8_t port : ports)
        path += (path.empty() ? "" : ".") + std::to_string(port);
    return format("bus %u port %s", unsigned(bus), path.empty() ? "?" : path.c_str());
}

// The name sysfs gives the interface, with a dash before the first port and dots between the rest:
// bus 1, ports 4 and 2, interface 0 give "1-4.2:1.0". kernelDriverOf() builds its path from it.
std::string Device::interfaceName() const
{
    std::string name = std::to_string(bus);
    for (size_t i = 0; i < ports.size(); ++i)
        name += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    return name + ":1." + std::to_string(interface);
}

// Leaves the device either fully ready (opened, interface claimed, both bulk endpoints known) or
// with handle null again, so a non-null handle on entry means the work is done. A device marked
// gone is refused from then on; a new scan through find() makes a fresh Device.
Status Device::claim(const std::string &hint, const std::string &expected)
{
    if (gone)
        return goneFailure();
    if (handle)
        return Status::success();

    libusb_device_handle *opened = nullptr;
    if (const int error = libusb_open(device, &opened); error < 0)
        return openFailure(error, "open", hint);
    handle = opened;
    // close() reads this flag, so it is reset before any step below can fail and call close().
    driverDetached = false;
    // Only 1 means a driver is bound. Zero and negative errors, such as on a platform without this
    // query, both go straight on to the claim, which reports any real obstacle.
    if (libusb_kernel_driver_active(handle, interface) == 1) {
        // The message comes before the detach because the sysfs link that names the driver
        // disappears with it.
        diagnose(format("%s: detaching the kernel driver %s from interface %d so that this library can "
                        "drive the adapter",
                        description().c_str(), kernelDriverOf(*this).c_str(), interface));
        if (const int error = libusb_detach_kernel_driver(handle, interface); error < 0) {
            close();
            return openFailure(error, "detach the kernel driver from", hint);
        }
        // Set only once the detach has succeeded, so that close() gives back no driver that was
        // not taken away.
        driverDetached = true;
    }
    if (const int error = libusb_claim_interface(handle, interface); error < 0) {
        close();
        return openFailure(error, format("claim interface %d of", interface), hint);
    }
    // Needs the open handle, and closing afterwards also returns the interface to its kernel
    // driver.
    if (!findEndpoints()) {
        close();
        return Status::failure(format("the USB device %04x:%04x on %s has no bulk endpoints on interface %d: "
                                      "not %s?",
                                      vendorId, productId, place().c_str(), interface, expected.c_str()));
    }
    return Status::success();
}

// Does nothing without a handle, so it may be called repeatedly. The interface is released before
// the kernel driver is attached, since the driver cannot bind while it is still claimed; both need
// the handle, which is therefore closed last.
void Device::close()
{
    if (!handle)
        return;
    libusb_release_interface(handle, interface);
    // Given back, so that a serial port the driver made comes back.
    if (driverDetached && !gone)
        libusb_attach_kernel_driver(handle, interface);
    driverDetached = false;
    libusb_close(handle);
    handle = nullptr;
}

// Gives back the reference find() took on the libusb device. Both pointers end up null, so a
// second call does nothing.
void Device::release()
{
    close();
    if (device)
        libusb_unref_device(device);
    device = nullptr;
}

Status Device::boardInfo(QXI_BoardInfo &info, const std::string &fallbackProduct, const std::string &suffix)
{
    libusb_device_descriptor descriptor{};
    if (const int error = libusb_get_device_descriptor(device, &descriptor); error < 0)
        return Status::failure(format("cannot read the USB device descriptor of the %s: %s", description().c_str(),
                                      libusbError(error).c_str()));

    // Borrows the handle of a claimed device, or opens one just for reading the strings. If that
    // open fails, the strings stay empty and the call still succeeds.
    libusb_device_handle *opened = handle;
    const bool temporary = !opened && !gone && libusb_open(device, &opened) == 0;
    auto text = [&](uint8_t stringIndex) {
        unsigned char buffer[128] = {};
        // Index 0 is USB's way of saying that the device has no such string.
        if (!opened || stringIndex == 0)
            return std::string();
        const int length = libusb_get_string_descriptor_ascii(opened, stringIndex, buffer, sizeof buffer - 1);
        return length > 0 ? std::string(reinterpret_cast<char *>(buffer), size_t(length)) : std::string();
    };
    std::string product = text(descriptor.iProduct);
    const std::string serial = text(descriptor.iSerialNumber);
    if (temporary)
        libusb_close(opened);

    // A product string that is missing, unreadable or only blanks is replaced; an empty serial
    // number is passed on as it is.
    if (withoutBlanks(product).empty())
        product = fallbackProduct;
    setBoardStrings(info, product + suffix, serial);
    setFirmwareVersion(info, descriptor.bcdDevice);
    // The chips report no hardware revision: V0.0.0.
    return Status::success();
}

Status Device::goneFailure() const
{
    return Status::failure(
        format("the %s is gone (unplugged?); plug it in and scan again (Scan Open Device)", description().c_str()));
}

Status Device::failure(const std::string &what, const std::string &why) const
{
    return Status::failure(format("%s on the %s failed: %s", what.c_str(), description().c_str(), why.c_str()));
}

Status Device::keptSending(const std::string &what, int packets) const
{
    return failure(what, format("discarding a late answer: the adapter kept sending; gave up after %d packets (at "
                                "most %d packets or %lld ms are discarded)",
                                packets, kMaxDrainPackets, static_cast<long long>(kMaxDrainTime.count())));
}

// Builds the failure of a transfer that ended with error; timeoutMs is used only in the timeout
// message. On an unplugged device it also closes the handle, so a caller must not use the handle
// afterwards.
Status Device::transferFailure(const std::string &what, int error, const char *step, unsigned timeoutMs)
{
    if (error == LIBUSB_ERROR_NO_DEVICE) {
        // Set before close(), which then skips attaching the kernel driver to a device that is no
        // longer there.
        gone = true;
        close();
        return Status::failure(what + ": " + goneFailure().error());
    }
    if (error == LIBUSB_ERROR_TIMEOUT)
        return failure(what, format("%s: no answer from the adapter within %u ms", step, timeoutMs));
    return failure(what, format("%s: %s", step, libusbError(error).c_str()));
}

Status Device::openFailure(int error, const std::string &what, const std::string &hint)
{
    // The path is the device node, with bus and address padded to three digits: bus 1, address 5
    // give /dev/bus/usb/001/005. It needs only the device, not a handle, so claim() can call this
    // after close().
    const std::string head =
        format("cannot %s the %s (/dev/bus/usb/%03u/%03u): %s", what.c_str(), description().c_str(), unsigned(bus),
               unsigned(libusb_get_device_address(device)), libusbError(error).c_str());
    switch (error) {
    case LIBUSB_ERROR_ACCESS:
        return Status::failure(head + "; " + hint);
    case LIBUSB_ERROR_BUSY:
        return Status::failure(head + "; another program is using the adapter (close it first)");
    case LIBUSB_ERROR_NO_DEVICE:
        gone = true;
        return Status::failure(head + "; the adapter is gone (unplugged?)");
    default:
        return Status::failure(head);
    }
}

// Takes the first bulk endpoint of each direction from the interface's first alternate setting.
// With 0x02, 0x82 and 0x86 all bulk, outEndpoint becomes 0x02 and inEndpoint 0x82. True only if
// both were found.
bool Device::findEndpoints()
{
    libusb_config_descriptor *config = nullptr;
    if (libusb_get_active_config_descriptor(libusb_get_device(handle), &config) < 0)
        return false;
    outEndpoint = inEndpoint = 0;
    inPacketSize = 0;
    for (uint8_t i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface &candidate = config->interface[i];
        if (candidate.num_altsetting < 1 || candidate.altsetting[0].bInterfaceNumber != interface)
            continue;
        const libusb_interface_descriptor &setting = candidate.altsetting[0];
        for (uint8_t e = 0; e < setting.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor &endpoint = setting.endpoint[e];
            if ((endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK)
                continue;
            const bool in = endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN;
            // Zero serves as "not found yet", since address 0 belongs to the control endpoint and
            // never appears in an endpoint descriptor.
            uint8_t &slot = in ? inEndpoint : outEndpoint;
            if (!slot) {
                slot = endpoint.bEndpointAddress;
                if (in)
                    inPacketSize = endpoint.wMaxPacketSize;
            }
        }
    }
    libusb_free_config_descriptor(config);
    return outEndpoint && inEndpoint;
}

// Returns the devices that wanted accepts, unopened, each holding a reference that release() must
// give back. A failed listing is diagnosed and gives an empty result, as if nothing were plugged
// in.
std::vector<Device> find(libusb_context *context, const std::function<bool(const libusb_device_descriptor &)> &wanted)
{
    std::vector<Device> found;
    libusb_device **list = nullptr;
    const ssize_t n = libusb_get_device_list(context, &list);
    if (n < 0) {
        diagnose("cannot list the USB devices: " + libusbError(int(n)));
        return found;
    }
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) < 0 || !wanted(descriptor))
            continue;
        Device device;
        // This reference keeps the device alive when freeing the list below drops the list's own.
        device.device = libusb_ref_device(list[i]);
        device.vendorId = descriptor.idVendor;
        device.productId = descriptor.idProduct;
        device.bus = libusb_get_bus_number(list[i]);
        uint8_t ports[8];
        const int depth = libusb_get_port_numbers(list[i], ports, sizeof ports);
        // A root hub has depth 0 and an error is negative; ports then stays empty.
        if (depth > 0)
            device.ports.assign(ports, ports + depth);
        found.push_back(std::move(device));
    }
    libusb_free_device_list(list, 1);
    // Sorting by bus and then ports makes the order depend on where adapters are plugged in, not
    // on the order of listing. Ports compare as numbers, one hub level at a time: 2 comes before
    // 10, and 1.4 before 2.
    std::sort(found.begin(), found.end(),
              [](const Device &a, const Device &b) { return std::tie(a.bus, a.ports) < std::tie(b.bus, b.ports); });
    return found;
}

} // namespace tarvik::usb
