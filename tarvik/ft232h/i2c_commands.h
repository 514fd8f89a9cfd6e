// SPDX-License-Identifier: MIT
#pragma once
// One batch of MPSSE commands (mpsse_protocol.h) for an I2C transaction,
// built up one bus step at a time, and how many bytes the engine answers
// it with. The whole batch goes to the chip in one USB transfer and ends
// with "send immediate", so that its answer comes back at once in one
// more: a byte-at-a-time exchange would cost a USB round trip per byte.
//
// Every byte sent is followed by its acknowledge bit clocked in with SDA
// released; the answer holds one byte per byte sent (bit 0: the level of
// SDA, 0 for an acknowledge), then the bytes received, in the order of the
// steps. SCL is low between steps of a transaction and high when the bus
// is idle.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace tarvik::mpsse {

class I2cCommands
{
public:
    // A start condition from an idle bus, or a repeated start inside a
    // transaction.
    I2cCommands &start();
    I2cCommands &stop();
    // One byte out and its acknowledge bit in.
    I2cCommands &send(uint8_t byte);
    // count bytes in, each acknowledged by the master but the last, which
    // ends the read.
    I2cCommands &receive(size_t count);

    // The batch, with send immediate.
    std::span<const uint8_t> finished();
    size_t answerLength() const { return m_answer; }

    // Whether the answer byte of a byte sent reports an acknowledge.
    static bool acknowledged(uint8_t answer) { return !(answer & 0x01); }

private:
    // SCL and SDA (released when high) held for a moment: the engine runs
    // a command in a few cycles of its 60 MHz clock, so each level is set
    // several times to meet the bus's setup and hold times.
    void pins(bool scl, bool sda, int times = 1);
    void add(std::initializer_list<uint8_t> bytes);

    std::vector<uint8_t> m_bytes;
    size_t m_answer = 0;
    bool m_inTransaction = false;
};

} // namespace tarvik::mpsse
