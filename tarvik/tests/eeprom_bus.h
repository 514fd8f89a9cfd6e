// SPDX-License-Identifier: MIT
#pragma once
// An I2C bus with the simulator's 24C02 on it, byte by byte, for the models
// of USB adapters in the tests: a chip model turns its commands (or the
// levels of its pins) into start and stop conditions and bytes, and the bus
// says what the EEPROM acknowledges and answers.
//
// An address byte is acknowledged when the EEPROM answers to it, the bytes
// after an acknowledged write address are its memory address and data, and
// a stop (or repeated start) ends the transaction, which then goes to the
// 24C02 model as one write. Only a stop starts the write cycle, as in the
// real part: data ended by a repeated start is dropped, the address
// counter set all the same. Bytes read from a device that did not
// acknowledge read as 0xFF, as the pull-up leaves SDA high.
//
// The EEPROM's clock moves on with each USB transfer (transferArrived()) by
// the real time since the previous one, at least kTransferTime and at most
// kMaxTransferTime. The floor makes its write cycle last a few transfers
// however fast the host is; the ceiling, below the write cycle, means the
// first acknowledge poll after a write always finds the chip busy.
// Following real time in between keeps a loaded host (a parallel or
// sanitizer test run) from reaching the backend's real-time bound on
// polling before the cycle is over.

#include "sim/eeprom24c02.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvik::testing {

class EepromBus
{
public:
    static constexpr std::chrono::milliseconds kTransferTime{1};
    static constexpr std::chrono::milliseconds kMaxTransferTime{4};

    EepromBus();

    bool stuckBusy = false; // after its first write the EEPROM never answers again
    // The byte after an acknowledged write address that the EEPROM does not
    // acknowledge, in every transaction: 0 the memory address, 1 the first
    // data byte, and so on; none when negative. It then takes no later byte
    // of that transaction, and writes nothing.
    int refusedByte = -1;

    // Time passing without traffic, such as a write cycle running out.
    void idle(std::chrono::milliseconds time) { m_now += time; }
    // Powered up again: a bus that starts afresh, the EEPROM keeping its
    // content.
    void powerUp();
    void transferArrived();

    void startCondition();
    void stopCondition();
    // One byte from the host; true when it was acknowledged.
    bool sendByte(uint8_t byte);
    // One byte to the host.
    uint8_t receiveByte();
    // Something the chip model did not understand, as "?XX".
    void note(const std::string &entry) { m_log.push_back(entry); }

    // Each bus transaction from START to STOP (or repeated START), in order:
    // "W05:3" wrote 3 bytes at 0x05 (":0" sets the address only), "R05:8"
    // read 8 from 0x05, "P" addressed the chip and nothing more (an
    // acknowledge poll); a leading "-" marks an address not acknowledged,
    // a leading "!W" and the memory address a write whose refusedByte was
    // refused, a leading "~" a write whose data a repeated start dropped,
    // "@A2" names a device address other than 0xA0; notes of the chip
    // model start with "?".
    const std::vector<std::string> &log() const { return m_log; }
    const Eeprom24C02 &eeprom() const { return m_eeprom; }

private:
    void endTransaction(bool byRepeatedStart);

    std::chrono::steady_clock::time_point m_now{};
    std::chrono::steady_clock::time_point m_lastTransfer{}; // real time
    Eeprom24C02 m_eeprom;
    bool m_wroteOnce = false;

    // The transaction on the bus.
    bool m_inTransaction = false;
    int m_address = -1; // the address byte, -1 before it
    bool m_addressAcked = false;
    std::vector<uint8_t> m_written; // after a write address: memory address, data
    bool m_refused = false;         // refusedByte came: nothing more is taken
    uint8_t m_pointer = 0;          // the EEPROM's address counter
    int m_readFrom = -1;            // where this transaction's reading began
    size_t m_readCount = 0;

    std::vector<std::string> m_log;
};

// "?%02X" and the like, for log entries.
std::string hexEntry(const char *format, unsigned value);

} // namespace tarvik::testing
