// SPDX-License-Identifier: MIT
#include "stream_packet.h"

#include "ch341_protocol.h"

namespace tarvik::ch341 {

StreamPacket::StreamPacket()
{
    m_bytes.push_back(kI2CStream);
}

StreamPacket &StreamPacket::start()
{
    return add(kStart);
}

StreamPacket &StreamPacket::stop()
{
    return add(kStop);
}

StreamPacket &StreamPacket::speed(uint8_t index)
{
    return add(uint8_t(kSet | (index & kSpeedMask)));
}

StreamPacket &StreamPacket::send(uint8_t byte)
{
    ++m_answer;
    return add(kOut).add(byte);
}

StreamPacket &StreamPacket::receive(size_t count)
{
    if (count > 1)
        add(uint8_t(kIn | (count - 1)));
    m_answer += count;
    return add(kIn);
}

std::span<const uint8_t> StreamPacket::finished()
{
    if (m_bytes.back() != kEnd || m_bytes.size() == 1)
        add(kEnd);
    return m_bytes;
}

StreamPacket &StreamPacket::add(uint8_t byte)
{
    m_bytes.push_back(byte);
    return *this;
}

} // namespace tarvik::ch341
