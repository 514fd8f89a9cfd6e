// SPDX-License-Identifier: MIT
#include "ch341/tests/emulated_ch341.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>

namespace tarvik::ch341 {

using testing::resolved;
using testing::UmockdevData;

EmulatedCh341::~EmulatedCh341()
{
    for (UMockdevIoctlData* urb : m_pending)
        g_object_unref(urb);
    for (UMockdevIoctlData* urb : m_completed)
        g_object_unref(urb);
}

void EmulatedCh341::unplug(bool unplugged, int packets)
{
    std::lock_guard lock(m_mutex);
    m_unplugAfter = unplugged ? packets : 0;
    if (unplugged && packets == 0)
        disconnect();
    else if (!unplugged && m_unplugged) {
        m_unplugged = false;
        m_chip.powerUp();
    }
}

void EmulatedCh341::handle(UMockdevIoctlClient* client)
{
    std::lock_guard lock(m_mutex);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    // Gone, the device fails everything but the reaping of what was in
    // flight, as the kernel does; libusb would wait for those forever.
    const bool reaping = request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY;
    if (m_unplugged && !(reaping && !m_completed.empty())) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    int error = 0;
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        UmockdevData value = resolved(arg, 0, sizeof(uint32_t));
        const uint32_t caps = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM
                              | USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
        std::memcpy(value->data, &caps, sizeof caps);
        break;
    }
    case USBDEVFS_GETDRIVER: {
        UmockdevData value = resolved(arg, 0, sizeof(usbdevfs_getdriver));
        auto* request = reinterpret_cast<usbdevfs_getdriver*>(value->data);
        if (request->interface != 0 || m_kernelDriver.isEmpty()) {
            error = ENODATA;
            break;
        }
        std::snprintf(request->driver, sizeof request->driver, "%s", m_kernelDriver.constData());
        break;
    }
    case USBDEVFS_IOCTL: {
        UmockdevData value = resolved(arg, 0, sizeof(usbdevfs_ioctl));
        const auto* request = reinterpret_cast<const usbdevfs_ioctl*>(value->data);
        if (request->ioctl_code == int(USBDEVFS_DISCONNECT) && !m_kernelDriver.isEmpty())
            m_kernelDriver.clear();
        else
            error = request->ioctl_code == int(USBDEVFS_DISCONNECT) ? ENODATA : ENOTTY;
        break;
    }
    case USBDEVFS_CLAIMINTERFACE:
        if (m_claimedElsewhere || !m_kernelDriver.isEmpty())
            error = EBUSY;
        break;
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
        if (m_completed.empty()) {
            error = EAGAIN;
            break;
        } else {
            UMockdevIoctlData* urb = m_completed.front();
            m_completed.pop_front();
            UmockdevData pointer = resolved(arg, 0, sizeof(void*));
            umockdev_ioctl_data_set_ptr(pointer.get(), 0, urb);
            umockdev_ioctl_client_complete(client, 0, 0);
            g_object_unref(urb);
            return;
        }
    case USBDEVFS_DISCARDURB: {
        const gulong address = *reinterpret_cast<const gulong*>(arg->data);
        auto it = std::find_if(m_pending.begin(), m_pending.end(),
                               [&](UMockdevIoctlData* urb) { return urb->client_addr == address; });
        if (it == m_pending.end()) {
            error = EINVAL;
            break;
        }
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

int EmulatedCh341::submit(UMockdevIoctlData* arg)
{
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    usbdevfs_urb* urb = urbOf(data);
    UmockdevData buffer = resolved(data, offsetof(usbdevfs_urb, buffer), size_t(urb->buffer_length));
    uint8_t* bytes = buffer->data;
    urb->status = 0;
    urb->actual_length = 0;
    if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
        control(urb, bytes);
    } else if (urb->type == USBDEVFS_URB_TYPE_BULK && urb->endpoint == 0x02) {
        m_chip.receive({bytes, size_t(urb->buffer_length)});
        urb->actual_length = urb->buffer_length;
        if (m_unplugAfter > 0 && --m_unplugAfter == 0)
            disconnect();
    } else if (urb->type == USBDEVFS_URB_TYPE_BULK && urb->endpoint == 0x82 && m_keepSending) {
        std::memset(bytes, 0, size_t(urb->buffer_length));
        urb->actual_length = std::min(urb->buffer_length, int(kPacketSize));
    } else if (urb->type == USBDEVFS_URB_TYPE_BULK && urb->endpoint == 0x82) {
        if (!m_chip.hasAnswer() || m_lateAnswers > 0) {
            m_pending.push_back(data);
            return 0;
        }
        const std::vector<uint8_t> answer = m_chip.take(size_t(urb->buffer_length));
        std::memcpy(bytes, answer.data(), answer.size());
        urb->actual_length = int(answer.size());
    } else {
        g_object_unref(data);
        return EINVAL;
    }
    m_completed.push_back(data);
    return 0;
}

void EmulatedCh341::control(usbdevfs_urb* urb, uint8_t* bytes)
{
    const uint8_t requestType = bytes[0];
    const uint8_t request = bytes[1];
    const unsigned value = bytes[2] | bytes[3] << 8;
    const size_t length = std::min<size_t>(bytes[6] | bytes[7] << 8, size_t(urb->buffer_length) - 8);
    const int index = int(value & 0xFF);
    QByteArray reply;
    if (requestType == 0x80 && request == 6 && (value >> 8) == 3) {
        const QByteArray text = index == 2 ? m_identity.productString
                                : index == 3 ? m_identity.serialString
                                             : QByteArray();
        if (index == 0) {
            reply = QByteArray::fromHex("04030904"); // US English
        } else if (!text.isEmpty()) {
            reply.append(char(2 + 2 * text.size())).append(char(3));
            for (char c : text)
                reply.append(c).append('\0');
        }
    }
    if (reply.isEmpty()) {
        urb->status = -EPIPE; // a stall, as for any request the chip does not know
        return;
    }
    const size_t n = std::min(length, size_t(reply.size()));
    std::memcpy(bytes + 8, reply.constData(), n);
    urb->actual_length = int(n);
}

void EmulatedCh341::disconnect()
{
    m_unplugged = true;
    for (UMockdevIoctlData* urb : m_pending) {
        urbOf(urb)->status = -ESHUTDOWN;
        m_completed.push_back(urb);
    }
    m_pending.clear();
}

QByteArray descriptorsOf(const UsbIdentity& id)
{
    QByteArray device = QByteArray::fromHex("12011001ff000008");
    for (uint16_t word : {uint16_t(tarvik::ch341::kVendorId), id.product, id.release})
        device.append(char(word & 0xFF)).append(char(word >> 8));
    device.append('\0')                                             // iManufacturer
        .append(char(id.productString.isEmpty() ? 0 : 2))           // iProduct
        .append(char(id.serialString.isEmpty() ? 0 : 3))            // iSerialNumber
        .append(char(1));                                           // configurations
    return device
           + QByteArray::fromHex("09022700010100803209040000" "03ff010200"
                                 "0705820220000007050202200000" "0705810308000001");
}

} // namespace tarvik::ch341
