// SPDX-License-Identifier: MIT
#pragma once
// An I2C bus at the level of its two lines, for the model of an adapter
// that drives the pins itself: the target (the byte-level bus of
// eeprom_bus.h, with its 24C02) watches SCL and SDA and drives SDA as a
// real one does. SDA is wired-AND with a pull-up: low when the master or
// the target pulls it low.
//
// The target samples SDA on SCL's rising edge and changes its own drive
// after the falling edge; SDA falling while SCL is high is a start, rising
// a stop. Faults of the master are noted in the bus log: "!contention"
// when the master drives SDA high while the target pulls it low at a
// rising edge of SCL (the master did not release SDA for the target),
// "!SDA with SCL" when both change in one step.

#include "eeprom_bus.h"

#include <cstdint>

namespace tarvik::mpsse {

class I2cPinBus
{
public:
    enum class Drive { Low, High, Released };

    explicit I2cPinBus(testing::EepromBus &bus) : m_bus(bus) {}

    // The master's pins after one step: SCL's level, and what it does with
    // SDA.
    void drive(bool scl, Drive sda);
    // The lines' levels.
    bool scl() const { return m_scl; }
    bool sda() const { return m_master != Drive::Low && !m_targetLow; }
    // Back to an idle bus, as after power-up.
    void reset();

private:
    enum class State { Idle, Receiving, AckOut, Sending, AckIn };

    void rising();
    void falling();
    void start();
    void stop();

    testing::EepromBus &m_bus;
    bool m_scl = true;
    Drive m_master = Drive::Released;
    bool m_targetLow = false;

    State m_state = State::Idle;
    int m_bits = 0; // of the byte coming in or going out
    uint8_t m_shift = 0;
    size_t m_bytes = 0;     // bytes in from the master in this transaction
    bool m_reading = false; // the target sends after its address
    bool m_masterAcked = false;
};

} // namespace tarvik::mpsse
