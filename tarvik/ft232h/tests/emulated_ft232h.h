// SPDX-License-Identifier: MIT
#pragma once
// One emulated FTDI chip (FT232H, FT2232H or FT4232H, by its product ID) on
// a umockdev test bed (emulated_usb_device.h): the vendor requests libftdi
// sends (reset and purges, latency timer, bit mode) and the bulk endpoints
// of each channel, whose MPSSE (mpsse_engine.h) drives an I2C bus with a
// 24C02 (i2c_pin_bus.h, eeprom_bus.h). What a channel sends back goes in
// USB packets of 512 bytes, each led by the two modem-status bytes.

#include "emulated_usb_device.h"

#include "ft232h/mpsse_protocol.h"
#include "ft232h/tests/mpsse_engine.h"

#include <QStringList>

#include <memory>

namespace tarvik::mpsse {

using testing::UsbIdentity;

class EmulatedFt232h : public testing::EmulatedUsbDevice
{
public:
    static constexpr uint16_t kVendorId = mpsse::kVendorId;
    static constexpr size_t kPacketSize = 512;
    // Device, configuration, and each interface with its two bulk
    // endpoints, as sysfs gives them in "descriptors".
    static QByteArray descriptorsOf(const UsbIdentity &id);
    static int interfacesOf(const UsbIdentity &id);

    explicit EmulatedFt232h(UsbIdentity identity);
    ~EmulatedFt232h() override;

    // One channel's engine and bus.
    struct Channel
    {
        int transfers = 0; // bulk OUT
        testing::EepromBus bus;
        I2cPinBus pins{bus};
        MpsseEngine engine{bus, pins};
    };

    // Runs f(channel) under the lock; channel 0 is A.
    template<typename F>
    auto withChannel(int channel, F &&f)
    {
        std::lock_guard lock(m_mutex);
        return f(*m_channels.at(size_t(channel)));
    }
    QStringList log(int channel = 0)
    {
        return withChannel(channel, [](Channel &c) {
            QStringList entries;
            for (const std::string &entry : c.bus.log())
                entries << QString::fromStdString(entry);
            return entries;
        });
    }

private:
    bool bulkOut(uint8_t endpoint, std::span<const uint8_t> bytes) override;
    std::optional<std::vector<uint8_t>> bulkIn(uint8_t endpoint, size_t max) override;
    bool controlRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, std::span<uint8_t> data,
                        size_t &length) override;
    void pluggedIn() override;
    size_t bulkPacketSize() const override { return kPacketSize; }

    // The channel of an endpoint or of a vendor request's index, or null.
    Channel *channelOf(size_t interface);

    std::vector<std::unique_ptr<Channel>> m_channels; // one per interface
};

} // namespace tarvik::mpsse
