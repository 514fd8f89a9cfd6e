// SPDX-License-Identifier: MIT
#pragma once
// One command packet of the CH341A's I2C stream sub-commands (see
// ch341_protocol.h), built up one bus step at a time, and how many bytes the
// chip answers it with. Every byte goes out on its own (OUT | 0), so that
// the chip reports its acknowledge for each.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarvik::ch341 {

class StreamPacket
{
public:
    StreamPacket();

    StreamPacket &start();
    StreamPacket &stop();
    // The bus speed: index into kSpeedsHz.
    StreamPacket &speed(uint8_t index);
    // One byte out; the answer gets its acknowledge status.
    StreamPacket &send(uint8_t byte);
    // count bytes in, each acknowledged but the last, which ends the read;
    // the answer gets them.
    StreamPacket &receive(size_t count);

    // The packet's bytes, with the end sub-command.
    std::span<const uint8_t> finished();
    // The bytes the chip answers with: a status for each byte sent, then
    // the bytes received, in the order of the sub-commands.
    size_t answerLength() const { return m_answer; }

private:
    StreamPacket &add(uint8_t byte);

    std::vector<uint8_t> m_bytes;
    size_t m_answer = 0;
};

} // namespace tarvik::ch341
