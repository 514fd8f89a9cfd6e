// SPDX-License-Identifier: MIT
#pragma once
// A model of the CH341A's I2C stream commands (see ch341_protocol.h) with a
// 24C02 on its bus, for the tests: it takes the bulk OUT packets the host
// sends and gives the bytes it answers with on bulk IN.
//
// The bus is modelled byte by byte: an address byte is acknowledged when
// the EEPROM answers to it, the bytes after an acknowledged write address
// are its memory address and data, and a stop (or repeated start) ends the
// transaction, which then goes to the 24C02 model as one write. Bytes read
// from a device that did not acknowledge read as 0xFF, as the pull-up
// leaves SDA high.
//
// The EEPROM's clock moves on with each command packet by the real time
// since the previous one, at least kPacketTime and at most kMaxPacketTime.
// The floor makes its write cycle last a few packets however fast the host
// is; the ceiling, below the write cycle, means the first acknowledge poll
// after a write always finds the chip busy. Following real time in between
// keeps a loaded host (a parallel or sanitizer test run) from reaching the
// backend's real-time bound on polling before the cycle is over.

#include "sim/eeprom24c02.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarvik::ch341 {

class Ch341Chip {
public:
    // How the chip reports the acknowledge of a byte sent with OUT | 0: with
    // a status byte, or not at all (the chip ignores acknowledges).
    enum class AckReport { StatusByte, None };

    static constexpr std::chrono::milliseconds kPacketTime{1};
    static constexpr std::chrono::milliseconds kMaxPacketTime{4};

    Ch341Chip();

    AckReport ackReport = AckReport::StatusByte;
    bool stuckBusy = false; // after its first write the EEPROM never answers again
    // The byte after an acknowledged write address that the EEPROM does not
    // acknowledge, in every transaction: 0 the memory address, 1 the first
    // data byte, and so on; none when negative. It then takes no later byte
    // of that transaction, and writes nothing.
    int refusedByte = -1;

    // Time passing without traffic, such as a write cycle running out.
    void idle(std::chrono::milliseconds time) { m_now += time; }
    // Plugged in again: a chip that starts afresh, the EEPROM keeping its
    // content.
    void powerUp();

    // One bulk OUT transfer: each 32-byte packet of it is one command.
    void receive(std::span<const uint8_t> transfer);
    // The bytes waiting for bulk IN, at most max of them, taken.
    std::vector<uint8_t> take(size_t max);
    bool hasAnswer() const { return !m_answer.empty(); }

    // Each bus transaction from START to STOP (or repeated START), in order:
    // "W05:3" wrote 3 bytes at 0x05 (":0" sets the address only), "R05:8"
    // read 8 from 0x05, "P" addressed the chip and nothing more (an
    // acknowledge poll); a leading "-" marks an address not acknowledged,
    // a leading "!" a transaction whose refusedByte was refused,
    // "@A2" names a device address other than 0xA0. Unknown sub-commands
    // and packets show as "?XX".
    const std::vector<std::string>& log() const { return m_log; }
    // The speed index last set with SET, -1 before any.
    int speed() const { return m_speed; }
    const Eeprom24C02& eeprom() const { return m_eeprom; }

private:
    void command(std::span<const uint8_t> packet);
    void startCondition();
    void stopCondition();
    bool sendByte(uint8_t byte);
    uint8_t receiveByte();
    void endTransaction();

    std::chrono::steady_clock::time_point m_now{};
    std::chrono::steady_clock::time_point m_lastPacket{}; // real time
    Eeprom24C02 m_eeprom;
    bool m_wroteOnce = false;
    int m_speed = -1;

    // The transaction on the bus.
    bool m_inTransaction = false;
    int m_address = -1;         // the address byte, -1 before it
    bool m_addressAcked = false;
    std::vector<uint8_t> m_written; // after a write address: memory address, data
    bool m_refused = false;     // refusedByte came: nothing more is taken
    uint8_t m_pointer = 0;      // the EEPROM's address counter
    int m_readFrom = -1;        // where this transaction's reading began
    size_t m_readCount = 0;

    std::vector<uint8_t> m_answer;
    std::vector<std::string> m_log;
};

} // namespace tarvik::ch341
