// SPDX-License-Identifier: MIT
#pragma once
// A 24C02 serial EEPROM as seen from the I2C bus: 256 bytes, blank as 0xFF,
// one memory-address byte, 8-byte pages and a self-timed write cycle during
// which the chip ignores its address (no acknowledge).
//
// Each member models one complete bus transaction from START to STOP and
// returns whether the chip acknowledged it. Time comes from an injectable
// clock so that tests can step over the write cycle without sleeping.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

namespace tarvik {

class Eeprom24C02
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Contents = std::array<uint8_t, 256>;

    static constexpr int kSize = 256;
    static constexpr int kPageSize = 8;
    // Bus address in 8-bit form (read/write bit clear); A2..A0 tied low.
    static constexpr uint8_t kDeviceAddress = 0xA0;
    static constexpr std::chrono::milliseconds kWriteCycle{5};

    explicit Eeprom24C02(Clock clock = &std::chrono::steady_clock::now);

    // START, address, STOP: what acknowledge polling sends.
    bool probe(uint8_t devAddr) const;

    // START, address, memory address, data..., STOP. Data bytes past the end
    // of the page wrap to the page's start, as in the real part (more than
    // eight overwrite the earlier ones). With at least one data byte the
    // write cycle starts at STOP. A refused transaction changes nothing.
    bool write(uint8_t devAddr, uint8_t memAddr, std::span<const uint8_t> data);

    // Random read: START, address, memory address, repeated START, address
    // with the read bit, then data.size() bytes read sequentially, the
    // address wrapping from 0xFF to 0x00.
    bool read(uint8_t devAddr, uint8_t memAddr, std::span<uint8_t> data) const;

    // True while the write cycle of the last write runs.
    bool busy() const;

    const Contents &contents() const { return m_contents; }
    void setContents(const Contents &contents) { m_contents = contents; }

private:
    bool acknowledges(uint8_t devAddr) const;

    Clock m_clock;
    Contents m_contents;
    std::chrono::steady_clock::time_point m_busyUntil{};
};

} // namespace tarvik
