// SPDX-License-Identifier: MIT
#include "eeprom24c02.h"

#include <utility>

namespace tarvik {

Eeprom24C02::Eeprom24C02(Clock clock) : m_clock(std::move(clock))
{
    m_contents.fill(0xFF);
}

bool Eeprom24C02::busy() const
{
    return m_clock() < m_busyUntil;
}

bool Eeprom24C02::acknowledges(uint8_t devAddr) const
{
    // devAddr is the 8-bit form without the read/write bit, which each
    // transaction supplies itself.
    return devAddr == kDeviceAddress && !busy();
}

bool Eeprom24C02::probe(uint8_t devAddr) const
{
    return acknowledges(devAddr);
}

bool Eeprom24C02::write(uint8_t devAddr, uint8_t memAddr, std::span<const uint8_t> data)
{
    if (!acknowledges(devAddr))
        return false;
    // Only the low three address bits count up; the page bits stay put.
    const unsigned page = memAddr & ~unsigned(kPageSize - 1);
    unsigned offset = memAddr & unsigned(kPageSize - 1);
    for (uint8_t byte : data) {
        m_contents[page | offset] = byte;
        offset = (offset + 1) & unsigned(kPageSize - 1);
    }
    if (!data.empty())
        m_busyUntil = m_clock() + kWriteCycle;
    return true;
}

bool Eeprom24C02::read(uint8_t devAddr, uint8_t memAddr, std::span<uint8_t> data) const
{
    if (!acknowledges(devAddr))
        return false;
    uint8_t address = memAddr;
    for (uint8_t &byte : data)
        byte = m_contents[address++]; // uint8_t wraps from 0xFF to 0x00
    return true;
}

} // namespace tarvik
