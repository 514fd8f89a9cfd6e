// SPDX-License-Identifier: MIT
#include "ch341/tests/emulated_ch341.h"

namespace tarvik::ch341 {

bool EmulatedCh341::bulkOut(uint8_t endpoint, std::span<const uint8_t> bytes)
{
    if (endpoint != 0x02)
        return false;
    m_chip.receive(bytes);
    return true;
}

std::optional<std::vector<uint8_t>> EmulatedCh341::bulkIn(uint8_t endpoint, size_t max)
{
    if (endpoint != 0x82 || !m_chip.hasAnswer())
        return std::nullopt;
    return m_chip.take(max);
}

QByteArray EmulatedCh341::descriptorsOf(const UsbIdentity &id)
{
    QByteArray device = QByteArray::fromHex("12011001ff000008");
    for (uint16_t word : {uint16_t(kVendorId), id.product, id.release})
        device.append(char(word & 0xFF)).append(char(word >> 8));
    device
        .append('\0')                                     // iManufacturer
        .append(char(id.productString.isEmpty() ? 0 : 2)) // iProduct
        .append(char(id.serialString.isEmpty() ? 0 : 3))  // iSerialNumber
        .append(char(1));                                 // configurations
    // One string a descriptor: configuration, interface, two endpoints.
    // clang-format off
    return device
           + QByteArray::fromHex("09022700010100803209040000" "03ff010200"
                                 "0705820220000007050202200000" "0705810308000001");
    // clang-format on
}

} // namespace tarvik::ch341
