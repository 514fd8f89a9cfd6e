// SPDX-License-Identifier: MIT
#include "ch341/tests/ch341_chip.h"

#include "ch341/ch341_protocol.h"

#include <algorithm>

namespace tarvik::ch341 {

using testing::hexEntry;

void Ch341Chip::powerUp()
{
    EepromBus::powerUp();
    m_speed = -1;
    m_answers.clear();
}

void Ch341Chip::receive(std::span<const uint8_t> transfer)
{
    while (!transfer.empty()) {
        const size_t length = std::min(transfer.size(), kPacketSize);
        m_answer.clear();
        command(transfer.first(length));
        if (!m_answer.empty())
            m_answers.push_back(std::move(m_answer));
        transfer = transfer.subspan(length);
    }
}

std::vector<uint8_t> Ch341Chip::take(size_t max)
{
    if (m_answers.empty())
        return {};
    std::vector<uint8_t> bytes = std::move(m_answers.front());
    m_answers.pop_front();
    bytes.resize(std::min(max, bytes.size()));
    return bytes;
}

void Ch341Chip::command(std::span<const uint8_t> packet)
{
    transferArrived();
    if (packet.empty() || packet[0] != kI2CStream) {
        note(packet.empty() ? "?" : hexEntry("?%02X", packet[0]));
        return;
    }
    for (size_t i = 1; i < packet.size(); ++i) {
        const uint8_t sub = packet[i];
        if (sub == kEnd)
            return;
        if (sub == kStart) {
            startCondition();
        } else if (sub == kStop) {
            stopCondition();
        } else if ((sub & 0xC0) == kOut) {
            const size_t count = sub & kLengthMask;
            if (count == 0) {
                if (++i >= packet.size())
                    break;
                const bool acked = sendByte(packet[i]);
                if (ackReport == AckReport::StatusByte)
                    // Only bit 7 carries meaning; bit 0 is set so that a
                    // host comparing the whole byte is caught out.
                    m_answer.push_back(uint8_t((acked ? 0 : kNoAcknowledge) | 0x01));
            } else {
                for (size_t k = 0; k < count && ++i < packet.size(); ++k)
                    sendByte(packet[i]);
            }
        } else if ((sub & 0xC0) == kIn) {
            const size_t count = sub & kLengthMask;
            for (size_t k = 0; k < std::max<size_t>(count, 1); ++k)
                m_answer.push_back(receiveByte());
        } else if ((sub & 0xF0) == kSet) {
            m_speed = sub & kSpeedMask;
        } else if ((sub & 0xF0) == kMilliseconds) {
            idle(std::chrono::milliseconds(sub & kDelayMask));
        } else if ((sub & 0xF0) != kMicroseconds) {
            note(hexEntry("?%02X", sub));
        }
    }
    note("?unterminated");
}

} // namespace tarvik::ch341
