// SPDX-License-Identifier: MIT
#pragma once
// One emulated CH341A on a umockdev test bed (emulated_usb_device.h): its
// bulk endpoints answered by the chip model (ch341_chip.h) with a 24C02
// behind it.

#include "emulated_usb_device.h"

#include "ch341/ch341_protocol.h"
#include "ch341/tests/ch341_chip.h"

#include <QStringList>

namespace tarvik::ch341 {

using testing::UsbIdentity;

class EmulatedCh341 : public testing::EmulatedUsbDevice
{
public:
    static constexpr uint16_t kVendorId = tarvik::ch341::kVendorId;
    // The device descriptor, configuration, interface and its three
    // endpoints of a CH341A, as sysfs gives them in "descriptors".
    static QByteArray descriptorsOf(const UsbIdentity &id);
    static int interfacesOf(const UsbIdentity &) { return 1; }

    using EmulatedUsbDevice::EmulatedUsbDevice;

    // Runs f(chip) under the lock.
    template<typename F>
    auto withChip(F &&f)
    {
        std::lock_guard lock(m_mutex);
        return f(m_chip);
    }
    QStringList log()
    {
        return withChip([](Ch341Chip &chip) {
            QStringList entries;
            for (const std::string &entry : chip.log())
                entries << QString::fromStdString(entry);
            return entries;
        });
    }

private:
    // Bulk OUT goes to the chip at once, bulk IN is answered from what the
    // chip has to say or waits.
    bool bulkOut(uint8_t endpoint, std::span<const uint8_t> bytes) override;
    std::optional<std::vector<uint8_t>> bulkIn(uint8_t endpoint, size_t max) override;
    void pluggedIn() override { m_chip.powerUp(); }
    size_t bulkPacketSize() const override { return kPacketSize; }

    Ch341Chip m_chip;
};

} // namespace tarvik::ch341
