// SPDX-License-Identifier: MIT
#pragma once
// A model of the CH341A's I2C stream commands (see ch341_protocol.h) with a
// 24C02 on its bus (eeprom_bus.h), for the tests: it takes the bulk OUT
// packets the host sends and gives the bytes it answers with on bulk IN.
// Each command packet is one USB transfer for the EEPROM's clock.

#include "eeprom_bus.h"

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

namespace tarvik::ch341 {

class Ch341Chip : public testing::EepromBus
{
public:
    // How the chip reports the acknowledge of a byte sent with OUT | 0: with
    // a status byte, or not at all (the chip ignores acknowledges).
    enum class AckReport { StatusByte, None };

    AckReport ackReport = AckReport::StatusByte;

    // Plugged in again: a chip that starts afresh, the EEPROM keeping its
    // content.
    void powerUp();

    // One bulk OUT transfer: each 32-byte packet of it is one command.
    void receive(std::span<const uint8_t> transfer);
    // The answer to the oldest command not yet answered, at most max bytes
    // of it, taken: one bulk IN packet per command, as from the chip.
    std::vector<uint8_t> take(size_t max);
    bool hasAnswer() const { return !m_answers.empty(); }

    // The bus log (eeprom_bus.h); unknown sub-commands and packets show as
    // "?XX".
    // The speed index last set with SET, -1 before any.
    int speed() const { return m_speed; }

private:
    void command(std::span<const uint8_t> packet);

    int m_speed = -1;
    std::deque<std::vector<uint8_t>> m_answers; // one a command that read something
    std::vector<uint8_t> m_answer;              // of the command running
};

} // namespace tarvik::ch341
