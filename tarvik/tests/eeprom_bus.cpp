// SPDX-License-Identifier: MIT
#include "eeprom_bus.h"

#include "backend.h"

#include <algorithm>

namespace tarvik::testing {

// Turns I2C start and stop conditions and bytes into calls on the 24C02 model, and logs finished
// transactions as short text. sendByte() takes the address byte first and then collects what is
// written, receiveByte() reads the model at once, and endTransaction() passes a collected write on
// as a single call. The model's time is m_now, which moves only through transferArrived(), idle()
// and powerUp().
static_assert(EepromBus::kMaxTransferTime < Eeprom24C02::kWriteCycle,
              "the first poll after a write must find the chip busy");

std::string hexEntry(const char *format, unsigned value)
{
    return tarvik::format(format, value);
}

// The model's clock reads m_now through this, so the bus must stay where it was constructed.
EepromBus::EepromBus() : m_eeprom([this] { return m_now; }) {}

void EepromBus::powerUp()
{
    m_now += std::chrono::seconds(1); // far longer than any write cycle
    m_inTransaction = false;
    m_address = -1;
    m_addressAcked = false;
    m_refused = false;
    m_written.clear();
}

void EepromBus::transferArrived()
{
    const auto realNow = std::chrono::steady_clock::now();
    const auto sinceLast = m_lastTransfer == std::chrono::steady_clock::time_point{}
                               ? std::chrono::steady_clock::duration(kTransferTime)
                               : realNow - m_lastTransfer;
    m_lastTransfer = realNow;
    // A gap of 0.2 ms counts as 1 ms, 2.5 ms stays as it is and 50 ms counts as 4 ms.
    m_now += std::clamp<std::chrono::steady_clock::duration>(sinceLast, kTransferTime, kMaxTransferTime);
}

void EepromBus::startCondition()
{
    if (m_inTransaction)
        endTransaction(true);
    m_inTransaction = true;
}

void EepromBus::stopCondition()
{
    if (m_inTransaction)
        endTransaction(false);
    m_inTransaction = false;
}

bool EepromBus::sendByte(uint8_t byte)
{
    if (!m_inTransaction)
        return false;
    if (m_address < 0) {
        m_address = byte;
        const bool silent = stuckBusy && m_wroteOnce;
        m_addressAcked = !silent && m_eeprom.probe(uint8_t(byte & 0xFE));
        // Kept for the log entry, since m_pointer moves on with each byte read.
        m_readFrom = m_pointer;
        m_readCount = 0;
        return m_addressAcked;
    }
    if (m_addressAcked && !(m_address & 1) && !m_refused) {
        // The size is the index of the byte now arriving: with refusedByte 1, the memory address
        // is taken and the next byte refused.
        if (int(m_written.size()) == refusedByte) {
            m_refused = true;
            return false;
        }
        m_written.push_back(byte);
        return true;
    }
    return false; // nobody drives SDA low
}

uint8_t EepromBus::receiveByte()
{
    uint8_t byte = 0xFF;
    if (m_inTransaction && m_addressAcked && (m_address & 1)) {
        m_eeprom.read(uint8_t(m_address & 0xFE), m_pointer, {&byte, 1});
        ++m_pointer;
        ++m_readCount;
    }
    return byte;
}

void EepromBus::endTransaction(bool byRepeatedStart)
{
    if (m_address < 0)
        return;
    const uint8_t device = uint8_t(m_address & 0xFE);
    std::string entry;
    if (m_address & 1) {
        entry = hexEntry("R%02X:", unsigned(m_readFrom)) + std::to_string(m_readCount);
    } else if (m_refused) {
        // m_written is empty when the memory address itself was refused.
        entry = "!W" + (m_written.empty() ? std::string("?") : hexEntry("%02X", m_written[0]));
    } else if (m_written.empty()) {
        entry = "P";
    } else {
        const uint8_t memAddr = m_written[0];
        const std::span<const uint8_t> data = std::span(m_written).subspan(1);
        entry = hexEntry("W%02X:", memAddr) + std::to_string(data.size());
        // The write cycle starts only at a stop after a data byte.
        const bool dropped = byRepeatedStart && !data.empty();
        if (dropped)
            entry = "~" + entry;
        if (m_addressAcked) {
            m_eeprom.write(device, memAddr, dropped ? data.first(0) : data);
            m_wroteOnce = m_wroteOnce || (!data.empty() && !dropped);
            // The counter rolls over inside the page, as the data did.
            const unsigned page = memAddr & ~unsigned(Eeprom24C02::kPageSize - 1);
            // With 8-byte pages, 3 bytes written at 0x06 leave the counter at 0x01: (6 + 3) & 7.
            m_pointer = uint8_t(page | ((memAddr + data.size()) & (Eeprom24C02::kPageSize - 1)));
        }
    }
    // Bytes after an unacknowledged write address are not collected, so such a write shows as "-P"
    // whatever its length.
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

} // namespace tarvik::testing
