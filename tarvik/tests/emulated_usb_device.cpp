// SPDX-License-Identifier: MIT
#include "emulated_usb_device.h"

#include "frontend.h"

#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>

namespace tarvik::testing {

// Plays the kernel's usbfs side of a USB device for libusb on a umockdev test bed. handle()
// answers the ioctls, and submit() runs each URB through control(), bulkOut() or bulkIn(). A URB
// that is done goes to m_completed, where a reap ioctl fetches it; a bulk read without an answer
// waits in m_pending until it is discarded or the device disconnects. Each queued URB owns one
// reference, given up on reaping or here. UsbTestbed adds the matching sysfs entries and connects
// a device node to its emulation, which must outlive the test bed's handlers.
EmulatedUsbDevice::~EmulatedUsbDevice()
{
    for (UMockdevIoctlData *urb : m_pending)
        g_object_unref(urb);
    for (UMockdevIoctlData *urb : m_completed)
        g_object_unref(urb);
}

void EmulatedUsbDevice::bindKernelDriver(const QByteArray &name, int interface)
{
    std::lock_guard lock(m_mutex);
    m_kernelDrivers[interface] = name;
    // Otherwise a later USBDEVFS_CONNECT would swap the earlier driver back in over this one.
    m_detachedDrivers[interface].clear();
}

QByteArray EmulatedUsbDevice::kernelDriver(int interface)
{
    std::lock_guard lock(m_mutex);
    return m_kernelDrivers[interface];
}

void EmulatedUsbDevice::answerLate(int count)
{
    std::lock_guard lock(m_mutex);
    // While this is above zero, bulk reads are left pending without asking bulkIn(). Each
    // discarded URB takes one off, so the count is of reads the host gives up on.
    m_lateAnswers = count;
}

void EmulatedUsbDevice::keepSending(bool sending)
{
    std::lock_guard lock(m_mutex);
    m_keepSending = sending;
}

void EmulatedUsbDevice::claimElsewhere(bool claimed)
{
    std::lock_guard lock(m_mutex);
    m_claimedElsewhere = claimed;
}

void EmulatedUsbDevice::unplug(bool unplugged, int packets)
{
    std::lock_guard lock(m_mutex);
    // Counts bulk OUT transfers still to be accepted: with 2, the second one succeeds and the
    // device is gone right after it. Plugging in again also cancels a countdown that has not run
    // out.
    m_unplugAfter = unplugged ? packets : 0;
    if (unplugged && packets == 0)
        disconnect();
    else if (!unplugged && m_unplugged) {
        m_unplugged = false;
        // Runs with m_mutex held.
        pluggedIn();
    }
}

void EmulatedUsbDevice::handle(UMockdevIoctlClient *client)
{
    std::lock_guard lock(m_mutex);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    // Gone, the device fails everything but the reaping of what was in
    // flight, as the kernel does; libusb would wait for those forever.
    const bool reaping = request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY;
    // Once the completed URBs are all reaped, reaping gets ENODEV as well, and the host learns
    // that the device is gone.
    if (m_unplugged && !(reaping && !m_completed.empty())) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    // The interface number comes from the host and indexes the driver arrays, so each case tests
    // it first.
    auto validInterface = [](unsigned interface) { return interface < unsigned(kMaxInterfaces); };
    int error = 0;
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        UmockdevData value = resolved(arg, 0, sizeof(uint32_t));
        // USBDEVFS_CAP_REAP_AFTER_DISCONNECT promises what the check for m_unplugged above allows:
        // reaping after the device is gone.
        const uint32_t caps = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM
                              | USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
        std::memcpy(value->data, &caps, sizeof caps);
        break;
    }
    case USBDEVFS_GETDRIVER: {
        UmockdevData value = resolved(arg, 0, sizeof(usbdevfs_getdriver));
        auto *query = reinterpret_cast<usbdevfs_getdriver *>(value->data);
        if (!validInterface(query->interface) || m_kernelDrivers[query->interface].isEmpty()) {
            error = ENODATA;
            break;
        }
        // Cuts a name too long for the fixed field and still terminates it.
        std::snprintf(query->driver, sizeof query->driver, "%s", m_kernelDrivers[query->interface].constData());
        break;
    }
    case USBDEVFS_IOCTL: {
        UmockdevData value = resolved(arg, 0, sizeof(usbdevfs_ioctl));
        const auto *command = reinterpret_cast<const usbdevfs_ioctl *>(value->data);
        const unsigned interface = unsigned(command->ifno);
        if (command->ioctl_code == int(USBDEVFS_DISCONNECT)) {
            // The swap moves the name to m_detachedDrivers, where USBDEVFS_CONNECT finds it. A
            // second disconnect finds no bound driver and gets ENODATA.
            if (validInterface(interface) && !m_kernelDrivers[interface].isEmpty())
                std::swap(m_kernelDrivers[interface], m_detachedDrivers[interface]);
            else
                error = ENODATA;
        } else if (command->ioctl_code == int(USBDEVFS_CONNECT)) {
            // The kernel probes the interface again: the driver that was
            // detached takes it back.
            if (validInterface(interface) && !m_detachedDrivers[interface].isEmpty())
                std::swap(m_kernelDrivers[interface], m_detachedDrivers[interface]);
        } else {
            error = ENOTTY;
        }
        break;
    }
    case USBDEVFS_CLAIMINTERFACE: {
        UmockdevData value = resolved(arg, 0, sizeof(unsigned));
        unsigned interface = 0;
        std::memcpy(&interface, value->data, sizeof interface);
        if (!validInterface(interface))
            error = EINVAL;
        else if (m_claimedElsewhere || !m_kernelDrivers[interface].isEmpty())
            error = EBUSY;
        break;
    }
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
    case USBDEVFS_RESET:
        break;
    case USBDEVFS_SUBMITURB:
        error = submit(arg);
        break;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        // Both reap requests return at once when nothing is ready; neither waits here.
        if (m_completed.empty()) {
            error = EAGAIN;
            break;
        } else {
            UMockdevIoctlData *urb = m_completed.front();
            m_completed.pop_front();
            UmockdevData pointer = resolved(arg, 0, sizeof(void *));
            // The host gets back the address of the URB it submitted, by which it recognises the
            // transfer. The queue's reference is dropped only after the ioctl is completed.
            umockdev_ioctl_data_set_ptr(pointer.get(), 0, urb);
            umockdev_ioctl_client_complete(client, 0, 0);
            g_object_unref(urb);
            return;
        }
    case USBDEVFS_DISCARDURB: {
        // The argument is the URB's address in the client, not a pointer to be resolved, and is
        // compared with the address each pending URB came from.
        const gulong address = *reinterpret_cast<const gulong *>(arg->data);
        auto it = std::find_if(m_pending.begin(), m_pending.end(),
                               [&](UMockdevIoctlData *urb) { return urb->client_addr == address; });
        // A URB that has completed in the meantime can no longer be discarded; it stays in
        // m_completed to be reaped with its result.
        if (it == m_pending.end()) {
            error = EINVAL;
            break;
        }
        // -ENOENT is how usbfs reports a cancelled URB. The host still has to reap it, so it moves
        // to m_completed instead of being freed.
        urbOf(*it)->status = -ENOENT;
        m_completed.push_back(*it);
        m_pending.erase(it);
        if (m_lateAnswers > 0)
            --m_lateAnswers;
        break;
    }
    default:
        error = ENOTTY;
    }
    umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
}

int EmulatedUsbDevice::submit(UMockdevIoctlData *arg)
{
    // Held as a plain pointer because the reference passes to m_completed or m_pending. The paths
    // that return EINVAL queue nothing and release it themselves.
    UMockdevIoctlData *data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    usbdevfs_urb *urb = urbOf(data);
    UmockdevData buffer = resolved(data, offsetof(usbdevfs_urb, buffer), size_t(urb->buffer_length));
    uint8_t *bytes = buffer->data;
    urb->status = 0;
    urb->actual_length = 0;
    if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
        control(urb, bytes);
    } else if (urb->type == USBDEVFS_URB_TYPE_BULK && !(urb->endpoint & 0x80)) {
        // The direction bit 0x80 is clear for transfers from the host. When bulkOut() returns
        // false, the submission itself fails and there is nothing to reap.
        if (!bulkOut(urb->endpoint, {bytes, size_t(urb->buffer_length)})) {
            g_object_unref(data);
            return EINVAL;
        }
        urb->actual_length = urb->buffer_length;
        // This URB is not in m_pending, so disconnect() does not touch it: it still completes as
        // sent, queued behind the reads that failed.
        if (m_unplugAfter > 0 && --m_unplugAfter == 0)
            disconnect();
    } else if (urb->type == USBDEVFS_URB_TYPE_BULK && m_keepSending) {
        std::memset(bytes, 0, size_t(urb->buffer_length));
        // At most one packet per read: a 512-byte buffer gets 64 bytes when the packet size is 64.
        urb->actual_length = int(std::min(size_t(urb->buffer_length), bulkPacketSize()));
    } else if (urb->type == USBDEVFS_URB_TYPE_BULK) {
        std::optional<std::vector<uint8_t>> answer;
        if (m_lateAnswers == 0)
            answer = bulkIn(urb->endpoint, size_t(urb->buffer_length));
        // No answer at all leaves the read pending, while an empty vector completes it with 0
        // bytes.
        if (!answer) {
            m_pending.push_back(data);
            return 0;
        }
        // The whole answer is copied, so bulkIn() must keep to the length it was given.
        std::memcpy(bytes, answer->data(), answer->size());
        urb->actual_length = int(answer->size());
    } else {
        g_object_unref(data);
        return EINVAL;
    }
    // A stalled control request arrives here too: the submission succeeds and the error is
    // reported in urb->status when the URB is reaped.
    m_completed.push_back(data);
    return 0;
}

void EmulatedUsbDevice::control(usbdevfs_urb *urb, uint8_t *bytes)
{
    const uint8_t requestType = bytes[0];
    const uint8_t request = bytes[1];
    // The setup packet is little-endian: the bytes 02 03 give 0x0302, which asks for descriptor
    // type 3, a string, with index 2.
    const unsigned value = bytes[2] | bytes[3] << 8;
    const unsigned index = bytes[4] | bytes[5] << 8;
    // The buffer begins with the 8 bytes of the setup packet; only what follows them can hold
    // data.
    const size_t length = std::min<size_t>(bytes[6] | bytes[7] << 8, size_t(urb->buffer_length) - 8);
    // String descriptors are answered from m_identity; other requests go to controlRequest().
    if (requestType == 0x80 && request == 6 && (value >> 8) == 3) {
        const int string = int(value & 0xFF);
        const QByteArray text = string == 2   ? m_identity.productString
                                : string == 3 ? m_identity.serialString
                                              : QByteArray();
        QByteArray reply;
        if (string == 0) {
            reply = QByteArray::fromHex("04030904"); // US English
        } else if (!text.isEmpty()) {
            // A string descriptor is its total length, the type 3 and two bytes per character:
            // "AB" becomes 06 03 41 00 42 00. The length is one byte, so a text may have at most
            // 126 characters.
            reply.append(char(2 + 2 * text.size())).append(char(3));
            for (char c : text)
                reply.append(c).append('\0');
        }
        if (reply.isEmpty()) {
            urb->status = -EPIPE; // a stall, as for any request the chip does not know
            return;
        }
        // A host may ask for less than the descriptor, and gets just its beginning.
        const size_t n = std::min(length, size_t(reply.size()));
        std::memcpy(bytes + 8, reply.constData(), n);
        urb->actual_length = int(n);
        return;
    }
    // Data sent to the device counts as fully taken unless controlRequest() says otherwise; a read
    // counts as empty until it sets the length.
    size_t answered = (requestType & 0x80) ? 0 : length;
    if (!controlRequest(requestType, request, uint16_t(value), uint16_t(index), {bytes + 8, length}, answered)) {
        urb->status = -EPIPE;
        return;
    }
    urb->actual_length = int(std::min(answered, length));
}

void EmulatedUsbDevice::disconnect()
{
    m_unplugged = true;
    for (UMockdevIoctlData *urb : m_pending) {
        // Reads still waiting end with -ESHUTDOWN and become reapable, so that the host is not
        // left waiting for them. The callers hold m_mutex.
        urbOf(urb)->status = -ESHUTDOWN;
        m_completed.push_back(urb);
    }
    m_pending.clear();
}

UsbTestbed::UsbTestbed() : m_testbed(umockdev_testbed_new())
{
    gchar *root = umockdev_testbed_get_root_dir(m_testbed);
    m_root = root;
    // The test bed returns a newly allocated string, which is freed once m_root has its copy.
    g_free(root);
}

UsbTestbed::~UsbTestbed()
{
    shutDown();
}

void UsbTestbed::shutDown()
{
    // Lets a test shut down early: the destructor's call then does nothing.
    if (!m_testbed)
        return;
    // The backend lets go of its devices before they vanish.
    tarvik::resetForTests();
    for (UMockdevIoctlBase *handler : m_handlers)
        g_object_unref(handler);
    m_handlers.clear();
    g_object_unref(m_testbed);
    m_testbed = nullptr;
}

QByteArray UsbTestbed::node(const UsbIdentity &id)
{
    // Bus 1 and device 7 give /dev/bus/usb/001/007, with the numbers padded to three digits.
    return QByteArray("/dev/bus/usb/") + QByteArray::number(id.bus).rightJustified(3, '0') + "/"
           + QByteArray::number(id.devnum).rightJustified(3, '0');
}

QByteArray UsbTestbed::devicePath(const UsbIdentity &id)
{
    return "/sys/devices/usb" + QByteArray::number(id.bus) + "/" + id.place;
}

QByteArray UsbTestbed::interfacePath(const UsbIdentity &id, int interface)
{
    // For place "1-2" on bus 1, interface 0 is /sys/devices/usb1/1-2/1-2:1.0.
    return devicePath(id) + "/" + id.place + ":1." + QByteArray::number(interface);
}

void UsbTestbed::linkDriver(const UsbIdentity &id, const QByteArray &driver, int interface)
{
    // The link is relative to the interface's directory: four levels up from
    // /sys/devices/usb1/1-2/1-2:1.0 is /sys.
    umockdev_testbed_set_attribute_link(m_testbed, interfacePath(id, interface), "driver",
                                        "../../../../bus/usb/drivers/" + driver);
}

void UsbTestbed::addDevice(const UsbIdentity &id, uint16_t vendorId, const QByteArray &descriptors, int interfaces,
                           EmulatedUsbDevice *emulation)
{
    GError *error = nullptr;
    // Without an emulation the device appears in sysfs, but no handler answers ioctls on its node.
    // With one, the handler is attached before the device is added.
    if (emulation) {
        UMockdevIoctlBase *handler = umockdev_ioctl_base_new();
        g_signal_connect(handler, "handle-ioctl", G_CALLBACK(&EmulatedUsbDevice::onIoctl), emulation);
        if (!umockdev_testbed_attach_ioctl(m_testbed, node(id), handler, &error)) {
            qWarning("cannot attach to %s: %s", node(id).constData(), error->message);
            g_clear_error(&error);
        }
        // Keeps the reference from umockdev_ioctl_base_new() until shutDown(), also when attaching
        // failed.
        m_handlers.push_back(handler);
    }
    const QByteArray bus = QByteArray::number(id.bus).rightJustified(3, '0');
    const QByteArray devnum = QByteArray::number(id.devnum).rightJustified(3, '0');
    auto hex = [](uint16_t v) { return QByteArray::number(v, 16).rightJustified(4, '0'); };
    // umockdev's device description: P is the path without "/sys", hence mid(4), N the node, E a
    // udev property, A a text attribute and H a binary one in hex. The doubled backslash puts a
    // literal \n into an attribute's value, which umockdev reads as a newline, while the plain one
    // ends the line.
    QByteArray text = "P: " + devicePath(id).mid(4)
                      + "\n"
                        "N: bus/usb/"
                      + bus + "/" + devnum
                      + "\n"
                        "E: SUBSYSTEM=usb\n"
                        "E: DEVTYPE=usb_device\n"
                        "E: DRIVER=usb\n"
                        "E: DEVNAME=/dev/bus/usb/"
                      + bus + "/" + devnum
                      + "\n"
                        "E: BUSNUM="
                      + bus
                      + "\n"
                        "E: DEVNUM="
                      + devnum
                      + "\n"
                        "A: busnum="
                      + QByteArray::number(id.bus)
                      + "\\n\n"
                        "A: devnum="
                      + QByteArray::number(id.devnum)
                      + "\\n\n"
                        "A: speed=12\\n\n"
                        "A: bConfigurationValue=1\\n\n"
                        "A: idVendor="
                      + hex(vendorId)
                      + "\\n\n"
                        "A: idProduct="
                      + hex(id.product)
                      + "\\n\n"
                        "H: descriptors="
                      + descriptors.toHex() + "\n";
    // A failure is only warned about, and the interfaces are still tried.
    if (!umockdev_testbed_add_from_string(m_testbed, text.constData(), &error)) {
        qWarning("cannot add %s: %s", id.place, error->message);
        g_clear_error(&error);
    }
    // The interfaces are devices of their own below the device's path, so they come after it, each
    // with its own description.
    for (int i = 0; i < interfaces; ++i) {
        const QByteArray interface = "P: " + interfacePath(id, i).mid(4)
                                     + "\n"
                                       "E: SUBSYSTEM=usb\n"
                                       "E: DEVTYPE=usb_interface\n"
                                       "A: bInterfaceClass=ff\\n\n";
        if (!umockdev_testbed_add_from_string(m_testbed, interface.constData(), &error)) {
            qWarning("cannot add %s's interface %d: %s", id.place, i, error->message);
            g_clear_error(&error);
        }
    }
}

} // namespace tarvik::testing
