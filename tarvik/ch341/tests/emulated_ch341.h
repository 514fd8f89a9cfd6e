// SPDX-License-Identifier: MIT
#pragma once
// One emulated CH341A on a umockdev test bed: the usbdevfs ioctls on its
// /dev/bus/usb node (the URBs libusb submits and reaps), answered by the
// chip model (ch341_chip.h) with a 24C02 behind it. The ioctls come on
// umockdev's worker thread; every member takes the lock.

#include "umockdev_support.h"

#include "ch341/ch341_protocol.h"
#include "ch341/tests/ch341_chip.h"

#include <QByteArray>
#include <QStringList>

#include <deque>
#include <memory>
#include <mutex>

struct usbdevfs_urb;

namespace tarvik::ch341 {

// What a CH341A shows of itself on USB.
struct UsbIdentity {
    const char* place;  // sysfs name: 1-3 is bus 1, port 3
    int bus;
    int devnum;
    uint16_t product = tarvik::ch341::kProductId;
    uint16_t release = 0x0304; // bcdDevice
    QByteArray productString;   // none when empty
    QByteArray serialString;
};

// One emulated CH341A: its usbdevfs ioctls, with the chip model behind
// them. The ioctls come on umockdev's worker thread.
class EmulatedCh341 {
public:
    explicit EmulatedCh341(UsbIdentity identity) : m_identity(std::move(identity)) {}

    ~EmulatedCh341();

    const UsbIdentity& identity() const { return m_identity; }

    // Runs f(chip) under the lock.
    template <typename F>
    auto withChip(F&& f)
    {
        std::lock_guard lock(m_mutex);
        return f(m_chip);
    }
    QStringList log()
    {
        return withChip([](Ch341Chip& chip) {
            QStringList entries;
            for (const std::string& entry : chip.log())
                entries << QString::fromStdString(entry);
            return entries;
        });
    }

    // A kernel driver bound to interface 0 (none when empty).
    void bindKernelDriver(const QByteArray& name)
    {
        std::lock_guard lock(m_mutex);
        m_kernelDriver = name;
    }
    QByteArray kernelDriver()
    {
        std::lock_guard lock(m_mutex);
        return m_kernelDriver;
    }
    // The chip answers the next count bulk IN requests only once libusb
    // has given up on them, as a chip that is late would.
    void answerLate(int count)
    {
        std::lock_guard lock(m_mutex);
        m_lateAnswers = count;
    }
    // The chip keeps sending: every bulk IN request gets a packet at once,
    // whether the chip has anything to say or not.
    void keepSending(bool sending)
    {
        std::lock_guard lock(m_mutex);
        m_keepSending = sending;
    }
    // Another program has claimed the interface.
    void claimElsewhere(bool claimed)
    {
        std::lock_guard lock(m_mutex);
        m_claimedElsewhere = claimed;
    }
    // Unplugged, every ioctl fails with ENODEV; after packets more command
    // packets when packets > 0.
    void unplug(bool unplugged, int packets = 0);

    static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        static_cast<EmulatedCh341*>(self)->handle(client);
        return TRUE;
    }

private:
    static usbdevfs_urb* urbOf(UMockdevIoctlData* data) { return reinterpret_cast<usbdevfs_urb*>(data->data); }

    void handle(UMockdevIoctlClient* client);

    // Bulk OUT goes to the chip at once, bulk IN is answered from what the
    // chip has to say or waits, control requests get the string descriptors.
    int submit(UMockdevIoctlData* arg);

    void control(usbdevfs_urb* urb, uint8_t* bytes);

    // URBs waiting for the device end with ESHUTDOWN.
    void disconnect();

    const UsbIdentity m_identity;
    std::mutex m_mutex;
    Ch341Chip m_chip;
    QByteArray m_kernelDriver;
    bool m_claimedElsewhere = false;
    bool m_unplugged = false;
    int m_unplugAfter = 0;
    int m_lateAnswers = 0;
    bool m_keepSending = false;
    std::deque<UMockdevIoctlData*> m_pending;   // bulk IN waiting for an answer
    std::deque<UMockdevIoctlData*> m_completed; // to be reaped
};

// The device descriptor, configuration, interface and its three endpoints
// of a CH341A, as sysfs gives them in "descriptors".
QByteArray descriptorsOf(const UsbIdentity& id);

} // namespace tarvik::ch341
