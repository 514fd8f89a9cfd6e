// SPDX-License-Identifier: MIT
#include "ch341/tests/ch341_chip.h"

#include "ch341/ch341_protocol.h"

#include <algorithm>
#include <cstdio>

namespace tarvik::ch341 {

namespace {

std::string hexEntry(const char* format, unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

static_assert(Ch341Chip::kMaxPacketTime < Eeprom24C02::kWriteCycle,
              "the first poll after a write must find the chip busy");

Ch341Chip::Ch341Chip() : m_eeprom([this] { return m_now; }) {}

void Ch341Chip::powerUp()
{
    m_now += std::chrono::seconds(1); // far longer than any write cycle
    m_speed = -1;
    m_inTransaction = false;
    m_address = -1;
    m_addressAcked = false;
    m_refused = false;
    m_written.clear();
    m_answer.clear();
}

void Ch341Chip::receive(std::span<const uint8_t> transfer)
{
    while (!transfer.empty()) {
        const size_t length = std::min(transfer.size(), kPacketSize);
        command(transfer.first(length));
        transfer = transfer.subspan(length);
    }
}

std::vector<uint8_t> Ch341Chip::take(size_t max)
{
    const size_t length = std::min(max, m_answer.size());
    std::vector<uint8_t> bytes(m_answer.begin(), m_answer.begin() + ptrdiff_t(length));
    m_answer.erase(m_answer.begin(), m_answer.begin() + ptrdiff_t(length));
    return bytes;
}

void Ch341Chip::command(std::span<const uint8_t> packet)
{
    const auto realNow = std::chrono::steady_clock::now();
    const auto sinceLast = m_lastPacket == std::chrono::steady_clock::time_point{}
        ? std::chrono::steady_clock::duration(kPacketTime)
        : realNow - m_lastPacket;
    m_lastPacket = realNow;
    m_now += std::clamp<std::chrono::steady_clock::duration>(sinceLast, kPacketTime, kMaxPacketTime);
    if (packet.empty() || packet[0] != kI2CStream) {
        m_log.push_back(packet.empty() ? "?" : hexEntry("?%02X", packet[0]));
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
            m_now += std::chrono::milliseconds(sub & kDelayMask);
        } else if ((sub & 0xF0) != kMicroseconds) {
            m_log.push_back(hexEntry("?%02X", sub));
        }
    }
    m_log.push_back("?unterminated");
}

void Ch341Chip::startCondition()
{
    // A repeated start ends the transaction so far as a stop would for the
    // EEPROM's address counter; the host never sends data before one.
    if (m_inTransaction)
        endTransaction();
    m_inTransaction = true;
}

void Ch341Chip::stopCondition()
{
    if (m_inTransaction)
        endTransaction();
    m_inTransaction = false;
}

bool Ch341Chip::sendByte(uint8_t byte)
{
    if (!m_inTransaction)
        return false;
    if (m_address < 0) {
        m_address = byte;
        const bool silent = stuckBusy && m_wroteOnce;
        m_addressAcked = !silent && m_eeprom.probe(uint8_t(byte & 0xFE));
        m_readFrom = m_pointer;
        m_readCount = 0;
        return m_addressAcked;
    }
    if (m_addressAcked && !(m_address & 1) && !m_refused) {
        if (int(m_written.size()) == refusedByte) {
            m_refused = true;
            return false;
        }
        m_written.push_back(byte);
        return true;
    }
    return false; // nobody drives SDA low
}

uint8_t Ch341Chip::receiveByte()
{
    uint8_t byte = 0xFF;
    if (m_inTransaction && m_addressAcked && (m_address & 1)) {
        m_eeprom.read(uint8_t(m_address & 0xFE), m_pointer, {&byte, 1});
        ++m_pointer;
        ++m_readCount;
    }
    return byte;
}

void Ch341Chip::endTransaction()
{
    if (m_address < 0)
        return;
    const uint8_t device = uint8_t(m_address & 0xFE);
    std::string entry;
    if (m_address & 1) {
        entry = hexEntry("R%02X:", unsigned(m_readFrom)) + std::to_string(m_readCount);
    } else if (m_refused) {
        entry = "!W" + (m_written.empty() ? std::string("?") : hexEntry("%02X", m_written[0]));
    } else if (m_written.empty()) {
        entry = "P";
    } else {
        const uint8_t memAddr = m_written[0];
        const std::span<const uint8_t> data = std::span(m_written).subspan(1);
        entry = hexEntry("W%02X:", memAddr) + std::to_string(data.size());
        if (m_addressAcked) {
            m_eeprom.write(device, memAddr, data);
            m_wroteOnce = m_wroteOnce || !data.empty();
            // The counter rolls over inside the page, as the data did.
            const unsigned page = memAddr & ~unsigned(Eeprom24C02::kPageSize - 1);
            m_pointer = uint8_t(page | ((memAddr + data.size()) & (Eeprom24C02::kPageSize - 1)));
        }
    }
    if (!m_addressAcked)
        entry = "-" + entry;
    if (device != Eeprom24C02::kDeviceAddress)
        entry += hexEntry("@%02X", device);
    m_log.push_back(entry);
    m_address = -1;
    m_addressAcked = false;
    m_refused = false;
    m_written.clear();
}

} // namespace tarvik::ch341
