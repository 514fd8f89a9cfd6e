// SPDX-License-Identifier: MIT
#include "ft232h/tests/i2c_pin_bus.h"

namespace tarvik::mpsse {

// Sets the lines directly, so the byte-level bus sees no stop condition. The bit and byte counters
// can stay as they are because start() clears them.
void I2cPinBus::reset()
{
    m_scl = true;
    m_master = Drive::Released;
    m_targetLow = false;
    m_state = State::Idle;
}

void I2cPinBus::drive(bool scl, Drive sda)
{
    // Compares the level of the line, not the master's drive: a change hidden by the target
    // pulling SDA low is no edge.
    const bool oldSda = this->sda();
    m_master = sda;
    const bool newSda = this->sda();
    if (scl != m_scl) {
        if (newSda != oldSda)
            m_bus.note("!SDA with SCL");
        m_scl = scl;
        scl ? rising() : falling();
    } else if (scl && newSda != oldSda) {
        newSda ? stop() : start();
    }
}

// Runs from whatever state the bus is in, which is what makes a repeated start work.
void I2cPinBus::start()
{
    m_bus.startCondition();
    m_state = State::Receiving;
    m_bits = 0;
    m_shift = 0;
    m_bytes = 0;
    m_reading = false;
    m_targetLow = false;
}

void I2cPinBus::stop()
{
    m_bus.stopCondition();
    m_state = State::Idle;
    m_targetLow = false;
}

void I2cPinBus::rising()
{
    if (m_master == Drive::High && m_targetLow)
        m_bus.note("!contention");
    switch (m_state) {
    case State::Receiving:
        m_shift = uint8_t(m_shift << 1 | (sda() ? 1 : 0));
        ++m_bits;
        break;
    case State::AckIn:
        m_masterAcked = !sda();
        break;
    default:
        break;
    }
}

void I2cPinBus::falling()
{
    auto sendBit = [&] { m_targetLow = !(m_shift & (0x80 >> m_bits)); };
    switch (m_state) {
    case State::Receiving:
        // The falling edge that follows a start finds m_bits at 0 and passes without effect.
        if (m_bits == 8) {
            const bool acked = m_bus.sendByte(m_shift);
            // The first byte after a start is the address, with the direction in bit 0: 0xA1, if
            // acknowledged, makes the target send after the acknowledge bit.
            if (m_bytes++ == 0)
                m_reading = acked && (m_shift & 1);
            m_targetLow = acked;
            m_state = State::AckOut;
        }
        break;
    case State::AckOut:
        m_targetLow = false;
        m_bits = 0;
        if (m_reading) {
            m_shift = m_bus.receiveByte();
            sendBit();
            m_state = State::Sending;
        } else {
            m_shift = 0;
            m_state = State::Receiving;
        }
        break;
    case State::Sending:
        // Bit 7 went out when the byte was loaded, so seven more edges send bits 6 to 0 and the
        // eighth frees SDA for the master's acknowledge.
        if (++m_bits < 8) {
            sendBit();
        } else {
            m_targetLow = false;
            m_state = State::AckIn;
        }
        break;
    case State::AckIn:
        if (m_masterAcked) {
            // Fetched only after an acknowledge, so a read takes no byte from the bus beyond the
            // last one wanted.
            m_shift = m_bus.receiveByte();
            m_bits = 0;
            sendBit();
            m_state = State::Sending;
        } else {
            m_state = State::Idle; // until the stop or a repeated start
        }
        break;
    case State::Idle:
        break;
    }
}

} // namespace tarvik::mpsse
