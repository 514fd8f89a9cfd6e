// SPDX-License-Identifier: MIT
#pragma once
// One emulated USB adapter on a umockdev test bed: the usbdevfs ioctls on its
// /dev/bus/usb node (the URBs libusb submits and reaps, interface claims,
// kernel drivers bound to its interfaces), with the chip's own part (what
// its bulk endpoints and vendor requests do) left to a subclass. The ioctls
// come on umockdev's worker thread; every member takes the lock, and the
// subclass's hooks run under it.

#include "umockdev_support.h"

#include <QByteArray>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

struct usbdevfs_urb;

namespace tarvik::testing {

// What a USB adapter shows of itself, but for its vendor ID and
// descriptors, which its kind gives.
struct UsbIdentity
{
    const char *place; // sysfs name: 1-3 is bus 1, port 3
    int bus;
    int devnum;
    uint16_t product;
    uint16_t release = 0x0304; // bcdDevice
    QByteArray productString;  // none when empty
    QByteArray serialString;
};

class EmulatedUsbDevice
{
public:
    explicit EmulatedUsbDevice(UsbIdentity identity) : m_identity(std::move(identity)) {}
    virtual ~EmulatedUsbDevice();

    const UsbIdentity &identity() const { return m_identity; }

    // A kernel driver bound to an interface (none when empty).
    void bindKernelDriver(const QByteArray &name, int interface = 0);
    QByteArray kernelDriver(int interface = 0);
    // The chip answers the next count bulk IN requests only once libusb
    // has given up on them, as a chip that is late would.
    void answerLate(int count);
    // The chip keeps sending: every bulk IN request gets a packet at once,
    // whether the chip has anything to say or not.
    void keepSending(bool sending);
    // Another program has claimed the interfaces.
    void claimElsewhere(bool claimed);
    // Unplugged, every ioctl fails with ENODEV; after packets more bulk OUT
    // transfers when packets > 0. Plugged in again, pluggedIn() runs.
    void unplug(bool unplugged, int packets = 0);

    static gboolean onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self)
    {
        static_cast<EmulatedUsbDevice *>(self)->handle(client);
        return TRUE;
    }

protected:
    static constexpr int kMaxInterfaces = 4;

    // The chip's part, called under the lock. A bulk OUT transfer: false
    // for an endpoint the chip does not have.
    virtual bool bulkOut(uint8_t endpoint, std::span<const uint8_t> bytes) = 0;
    // A bulk IN transfer of at most max bytes: what the chip answers, or
    // nothing when the request waits for the chip.
    virtual std::optional<std::vector<uint8_t>> bulkIn(uint8_t endpoint, size_t max) = 0;
    // A control request other than a string descriptor: false stalls it.
    // data holds what goes out, or room for what comes in (length: how
    // much the chip gives).
    virtual bool controlRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                std::span<uint8_t> data, size_t &length)
    {
        (void)requestType, (void)request, (void)value, (void)index, (void)data, (void)length;
        return false;
    }
    virtual void pluggedIn() {}
    // The size of the chip's bulk packets.
    virtual size_t bulkPacketSize() const = 0;

    std::mutex m_mutex;

private:
    static usbdevfs_urb *urbOf(UMockdevIoctlData *data) { return reinterpret_cast<usbdevfs_urb *>(data->data); }

    void handle(UMockdevIoctlClient *client);
    int submit(UMockdevIoctlData *arg);
    void control(usbdevfs_urb *urb, uint8_t *bytes);
    // URBs waiting for the device end with ESHUTDOWN.
    void disconnect();

    const UsbIdentity m_identity;
    QByteArray m_kernelDrivers[kMaxInterfaces];
    QByteArray m_detachedDrivers[kMaxInterfaces]; // given back by USBDEVFS_CONNECT
    bool m_claimedElsewhere = false;
    bool m_unplugged = false;
    int m_unplugAfter = 0;
    int m_lateAnswers = 0;
    bool m_keepSending = false;
    std::deque<UMockdevIoctlData *> m_pending;   // bulk IN waiting for an answer
    std::deque<UMockdevIoctlData *> m_completed; // to be reaped
};

// The umockdev test bed of a backend's tests: USB devices in a faked sysfs,
// with the /dev/bus/usb nodes of the emulated ones answered by them. Made
// before the driver's first call, so that libusb finds them all; the driver
// lets go of them when the test bed goes.
class UsbTestbed
{
public:
    UsbTestbed();
    ~UsbTestbed();

    // For a bench of other adapters on the same test bed.
    UMockdevTestbed *testbed() const { return m_testbed; }

    // An emulated adapter of another kind (as for UsbBench) on this test
    // bed, kept as long as the test bed.
    template<typename Emulated>
    Emulated &addEmulated(UsbIdentity identity)
    {
        auto emulated = std::make_unique<Emulated>(identity);
        Emulated &added = *emulated;
        m_others.push_back(std::move(emulated));
        addDevice(identity, Emulated::kVendorId, Emulated::descriptorsOf(identity), Emulated::interfacesOf(identity),
                  &added);
        return added;
    }

    // Where the test bed keeps a path of the faked file system.
    QByteArray real(const QByteArray &path) const { return m_root + path; }
    static QByteArray node(const UsbIdentity &id);
    // An interface's sysfs link to its kernel driver.
    void linkDriver(const UsbIdentity &id, const QByteArray &driver, int interface = 0);

protected:
    // Lets the driver go of the devices, then removes them; once.
    void shutDown();
    // The device in sysfs with its descriptors and interfaces; with an
    // emulation, its node answered by it.
    void addDevice(const UsbIdentity &id, uint16_t vendorId, const QByteArray &descriptors, int interfaces,
                   EmulatedUsbDevice *emulation);

private:
    static QByteArray devicePath(const UsbIdentity &id);
    static QByteArray interfacePath(const UsbIdentity &id, int interface);

    UMockdevTestbed *m_testbed = nullptr;
    QByteArray m_root;
    std::vector<UMockdevIoctlBase *> m_handlers;
    std::vector<std::unique_ptr<EmulatedUsbDevice>> m_others; // addEmulated()
};

// A test bed of one kind of emulated adapter (Emulated: an
// EmulatedUsbDevice with static kVendorId, descriptorsOf(identity) and
// interfacesOf(identity)), and other devices of the same vendor.
template<typename Emulated>
class UsbBench : public UsbTestbed
{
public:
    ~UsbBench() { shutDown(); } // before the adapters go
    Emulated &addAdapter(UsbIdentity identity)
    {
        m_adapters.push_back(std::make_unique<Emulated>(identity));
        addDevice(identity, Emulated::kVendorId, Emulated::descriptorsOf(identity), Emulated::interfacesOf(identity),
                  m_adapters.back().get());
        return *m_adapters.back();
    }
    // A USB device the backend must leave alone.
    void addOtherDevice(const UsbIdentity &identity)
    {
        addDevice(identity, Emulated::kVendorId, Emulated::descriptorsOf(identity), Emulated::interfacesOf(identity),
                  nullptr);
    }
    Emulated &adapter(size_t i) { return *m_adapters.at(i); }

private:
    std::vector<std::unique_ptr<Emulated>> m_adapters;
};

} // namespace tarvik::testing
