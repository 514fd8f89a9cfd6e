// SPDX-License-Identifier: MIT
#include "i2c_commands.h"

#include "mpsse_protocol.h"

namespace tarvik::mpsse {

namespace {
// Enough repeats of a level for 0.6 us of setup and hold time at 400 kHz.
constexpr int kHold = 4;
} // namespace

void I2cCommands::add(std::initializer_list<uint8_t> bytes)
{
    m_bytes.insert(m_bytes.end(), bytes);
}

void I2cCommands::pins(bool scl, bool sda, int times)
{
    const uint8_t value = uint8_t((scl ? kScl : 0) | (sda ? kSdaOut : 0));
    const uint8_t direction = uint8_t(kScl | (sda ? 0 : kSdaOut));
    for (int i = 0; i < times; ++i)
        add({kSetLow, value, direction});
}

I2cCommands &I2cCommands::start()
{
    if (m_inTransaction)
        pins(false, true); // SDA released while SCL is low, then SCL up
    pins(true, true, kHold);
    pins(true, false, kHold); // SDA falls while SCL is high
    pins(false, false);
    m_inTransaction = true;
    return *this;
}

I2cCommands &I2cCommands::stop()
{
    pins(false, false);
    pins(true, false, kHold);
    pins(true, true, kHold); // SDA rises while SCL is high
    m_inTransaction = false;
    return *this;
}

I2cCommands &I2cCommands::send(uint8_t byte)
{
    // SDA driven for the eight bits, each put out while SCL is low, then
    // released for the acknowledge, which the target drives.
    add({kSetLow, 0, uint8_t(kScl | kSdaOut)});
    add({kBytesOutFalling, 0, 0, byte});
    pins(false, true);
    add({kBitsInRising, 0});
    ++m_answer;
    return *this;
}

I2cCommands &I2cCommands::receive(size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        pins(false, true);
        add({kBytesInRising, 0, 0});
        // The master's acknowledge: SDA driven low, or released (no
        // acknowledge) after the last byte.
        const bool last = i + 1 == count;
        pins(false, last);
        add({kBitsOutFalling, 0, uint8_t(last ? 0xFF : 0x00)});
    }
    m_answer += count;
    return *this;
}

std::span<const uint8_t> I2cCommands::finished()
{
    if (m_bytes.empty() || m_bytes.back() != kSendImmediate)
        add({kSendImmediate});
    return m_bytes;
}

} // namespace tarvik::mpsse
