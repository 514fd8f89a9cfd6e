// SPDX-License-Identifier: MIT
#pragma once
// A model of one channel of an FTDI chip in MPSSE mode (mpsse_protocol.h)
// with the I2C wiring of the boards (AD0 SCL, AD1 and AD2 tied to SDA),
// for the tests: it decodes the command bytes the host sends, sets the
// pins, clocks bits out and in on the pin-level bus (i2c_pin_bus.h), and
// keeps what it has to send back until "send immediate" or until the
// latency timer has run out, as the chip does.
//
// Commands may span USB transfers; a command the engine does not know is
// answered with kBadCommand and itself. What the model finds wrong (a
// shift with SCL idle high, AD2 made an output, commands outside MPSSE
// mode) is noted in the bus log with a leading "?".

#include "ft232h/tests/i2c_pin_bus.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

namespace tarvik::mpsse {

class MpsseEngine
{
public:
    MpsseEngine(testing::EepromBus &bus, I2cPinBus &pins) : m_bus(bus), m_pins(pins) {}

    // The answers stay in the chip (the host gets modem status alone)
    // until this is cleared, as from a chip that is slow to answer.
    bool holdsAnswers = false;

    // The vendor requests of the channel.
    void setBitMode(uint8_t mode) { m_mpsse = mode == 0x02; }
    void setLatency(unsigned ms) { m_latency = std::chrono::milliseconds(ms); }
    unsigned latency() const { return unsigned(m_latency.count()); }
    void purgeAnswer() { m_answer.clear(), m_flushed = 0; }
    void purgeCommands() { m_commands.clear(); }
    void reset();

    // The bytes of one bulk OUT transfer.
    void receive(std::span<const uint8_t> bytes);
    // What the channel sends now, at most max bytes, taken.
    std::vector<uint8_t> take(size_t max);

    bool mpsse() const { return m_mpsse; }
    // The SCL rate the clock settings give, 0 before a divisor is set.
    uint32_t clockHz() const;
    bool threePhase() const { return m_threePhase; }
    // Answers that waited for the latency timer rather than being sent at
    // once: the host forgot "send immediate".
    int lateFlushes() const { return m_lateFlushes; }

private:
    // The command at the start of m_commands, if it is complete: its length.
    size_t commandLength() const;
    void run(std::span<const uint8_t> command);
    void shift(uint8_t opcode, size_t bits, std::span<const uint8_t> data);
    void setLow(uint8_t value, uint8_t direction);
    void applyPins();
    void answer(uint8_t byte);

    testing::EepromBus &m_bus;
    I2cPinBus &m_pins;
    bool m_mpsse = false;
    std::chrono::milliseconds m_latency{16};
    std::vector<uint8_t> m_commands; // not yet complete
    std::vector<uint8_t> m_answer;
    size_t m_flushed = 0; // of m_answer, sendable at once
    std::chrono::steady_clock::time_point m_answerSince{};
    int m_lateFlushes = 0;

    uint8_t m_value = 0;
    uint8_t m_direction = 0;
    bool m_divideBy5 = true; // as after reset
    bool m_threePhase = false;
    bool m_loopback = false;
    int m_divisor = -1;
};

} // namespace tarvik::mpsse
