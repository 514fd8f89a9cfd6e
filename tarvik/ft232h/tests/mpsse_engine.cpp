// SPDX-License-Identifier: MIT
#include "ft232h/tests/mpsse_engine.h"

#include "ft232h/mpsse_protocol.h"

#include <algorithm>

namespace tarvik::mpsse {

using testing::hexEntry;

void MpsseEngine::reset()
{
    m_mpsse = false;
    m_commands.clear();
    purgeAnswer();
    m_value = m_direction = 0;
    m_divideBy5 = true;
    m_threePhase = m_loopback = false;
    // Negative means that no divisor has been set; clockHz() then reports 0.
    m_divisor = -1;
    m_pins.reset();
}

uint32_t MpsseEngine::clockHz() const
{
    if (m_divisor < 0)
        return 0;
    const uint32_t base = m_divideBy5 ? kBaseClockHz / 5 : kBaseClockHz;
    // Divisor 49 with three phases gives 60 MHz / (50 * 3) = 400 kHz; with the divide-by-5 still
    // on, as after a reset, it gives 80 kHz.
    return base / ((1 + uint32_t(m_divisor)) * (m_threePhase ? 3 : 2));
}

void MpsseEngine::receive(std::span<const uint8_t> bytes)
{
    if (!m_mpsse) {
        m_bus.note("?not in MPSSE mode");
        return;
    }
    m_commands.insert(m_commands.end(), bytes.begin(), bytes.end());
    size_t length = 0;
    // A length of 0 means that the command is still incomplete. Its bytes stay in m_commands until
    // a later transfer brings the rest, so a command may be split between transfers.
    while (!m_commands.empty() && (length = commandLength()) > 0) {
        const std::vector<uint8_t> command(m_commands.begin(), m_commands.begin() + ptrdiff_t(length));
        m_commands.erase(m_commands.begin(), m_commands.begin() + ptrdiff_t(length));
        run(command);
    }
}

std::vector<uint8_t> MpsseEngine::take(size_t max)
{
    if (holdsAnswers)
        return {};
    // Answers not released by kSendImmediate become readable only when the latency time has passed
    // since the first of them. m_lateFlushes counts these cases, which reveals a batch that lacked
    // the command.
    if (m_flushed < m_answer.size() && std::chrono::steady_clock::now() - m_answerSince >= m_latency) {
        m_flushed = m_answer.size();
        ++m_lateFlushes;
    }
    // m_flushed counts readable bytes from the front of m_answer, so it must shrink by as much as
    // is erased.
    const size_t length = std::min(max, m_flushed);
    std::vector<uint8_t> bytes(m_answer.begin(), m_answer.begin() + ptrdiff_t(length));
    m_answer.erase(m_answer.begin(), m_answer.begin() + ptrdiff_t(length));
    m_flushed -= length;
    return bytes;
}

// Gives the size of the command at the front, or 0 while bytes are missing. The caller must make
// sure that m_commands is not empty.
size_t MpsseEngine::commandLength() const
{
    const uint8_t opcode = m_commands[0];
    auto need = [&](size_t length) { return m_commands.size() >= length ? length : 0; };
    if (opcode < 0x40 && (opcode & (kWrite | kRead))) {
        if (opcode & kBits)
            return need(2 + ((opcode & kWrite) ? 1 : 0));
        if (m_commands.size() < 3)
            return 0;
        // The length field holds the count less one: 0x11, 0, 0 and a data byte form a command of
        // 4 bytes, while a read has no data and ends after 3.
        const size_t count = size_t(m_commands[1] | m_commands[2] << 8) + 1;
        return need(3 + ((opcode & kWrite) ? count : 0));
    }
    switch (opcode) {
    case kSetLow:
    case kSetHigh:
    case kDivisor:
    case 0x8F: // clock bytes without data
    case 0x9E: // drive zero only
        return need(3);
    case 0x8E: // clock bits without data
        return need(2);
    default:
        // Unknown opcodes count as one byte too, so run() can answer them and go on with the next
        // byte.
        return 1;
    }
}

// Reads the operands without checking their number; it relies on commandLength() having found the
// command whole.
void MpsseEngine::run(std::span<const uint8_t> command)
{
    const uint8_t opcode = command[0];
    // Lengths become bits here: 0x20, 0, 0 is (0 + 1) * 8 = 8 clocks and one answer byte.
    if (opcode < 0x40 && (opcode & (kWrite | kRead))) {
        if (opcode & kBits)
            shift(opcode, size_t(command[1]) + 1, command.subspan(2));
        else
            shift(opcode, (size_t(command[1] | command[2] << 8) + 1) * 8, command.subspan(3));
        return;
    }
    switch (opcode) {
    case kSetLow:
        setLow(command[1], command[2]);
        break;
    case kGetLow:
        // SCL and SDA come from the bus, so a target holding SDA low shows. AD1 and AD2 both
        // report SDA, being tied together; the other bits repeat the value last set.
        answer(uint8_t((m_value & ~(kScl | kSdaOut | kSdaIn)) | (m_pins.scl() ? kScl : 0)
                       | (m_pins.sda() ? kSdaOut | kSdaIn : 0)));
        break;
    case kSetHigh:
        break; // ACBUS: not wired
    case 0x83:
        answer(0xFF);
        break;
    case 0x84:
        m_loopback = true;
        break;
    case kLoopbackOff:
        m_loopback = false;
        break;
    case kDivisor:
        m_divisor = command[1] | command[2] << 8;
        break;
    case kSendImmediate:
        // Only marks the answers so far as readable; take() hands them out.
        m_flushed = m_answer.size();
        break;
    case kDivideBy5Off:
        m_divideBy5 = false;
        break;
    case kDivideBy5On:
        m_divideBy5 = true;
        break;
    case kThreePhaseOn:
        m_threePhase = true;
        break;
    case kThreePhaseOff:
        m_threePhase = false;
        break;
    case 0x96:
    case kAdaptiveOff:
    case 0x9E:
        break;
    case 0x8E:
    case 0x8F:
        // Opcode 0 has neither the read nor the write bit, so shift() pulses SCL and answers
        // nothing.
        shift(0, opcode == 0x8E ? size_t(command[1]) + 1 : (size_t(command[1] | command[2] << 8) + 1) * 8, {});
        break;
    default:
        // The chip's answer to a command it does not know, sent at once.
        answer(kBadCommand);
        answer(opcode);
        m_flushed = m_answer.size();
        break;
    }
}

void MpsseEngine::setLow(uint8_t value, uint8_t direction)
{
    if (direction & kSdaIn)
        m_bus.note("?AD2 made an output");
    m_value = value;
    m_direction = direction;
    // Both lines change in a single step, so a command that moves SCL and SDA together is noted by
    // the pin bus.
    applyPins();
}

void MpsseEngine::applyPins()
{
    // A pin made an input is released, and SCL then counts as high.
    const bool scl = !(m_direction & kScl) || (m_value & kScl);
    const I2cPinBus::Drive sda = !(m_direction & kSdaOut) ? I2cPinBus::Drive::Released
                                 : (m_value & kSdaOut)    ? I2cPinBus::Drive::High
                                                          : I2cPinBus::Drive::Low;
    m_pins.drive(scl, sda);
}

void MpsseEngine::shift(uint8_t opcode, size_t bits, std::span<const uint8_t> data)
{
    // Each clock is a rise and then a fall, so SCL must already be driven low. Otherwise nothing
    // is shifted and no answer byte is queued.
    if ((m_value & kScl) || !(m_direction & kScl)) {
        m_bus.note(hexEntry("?%02X with SCL idle high", opcode));
        return;
    }
    const bool lsbFirst = opcode & kLsbFirst;
    const bool writing = opcode & kWrite;
    const bool reading = opcode & kRead;
    uint8_t in = 0;
    size_t inBits = 0;
    for (size_t i = 0; i < bits; ++i) {
        const size_t bit = i % 8;
        if (writing) {
            const uint8_t byte = data[i / 8];
            const bool level = lsbFirst ? (byte >> bit) & 1 : (byte >> (7 - bit)) & 1;
            // Changes the value but not the direction: with AD1 an input SDA stays released, which
            // is how a 0xFF from I2cCommands::receive() refuses the acknowledge without driving
            // the line.
            m_value = uint8_t(level ? m_value | kSdaOut : m_value & ~kSdaOut);
        }
        // Data out changes on the falling edge (here: before the rising
        // one, SCL being low), or on the rising edge.
        if (writing && (opcode & kWriteOnFalling))
            applyPins();
        m_value |= kScl;
        applyPins();
        if (writing && !(opcode & kWriteOnFalling))
            applyPins();
        const bool sampleRising = !(opcode & kReadOnFalling);
        // With the most significant bit first, a single bit lands in bit 0, where
        // I2cCommands::acknowledged() looks for it. With the least significant first, a partial
        // byte fills from bit 7 down.
        auto sample = [&] {
            const bool level = m_loopback ? (m_value & kSdaOut) : m_pins.sda();
            in = lsbFirst ? uint8_t(in >> 1 | (level ? 0x80 : 0)) : uint8_t(in << 1 | (level ? 1 : 0));
            ++inBits;
        };
        if (reading && sampleRising)
            sample();
        m_value &= uint8_t(~kScl);
        applyPins();
        if (reading && !sampleRising)
            sample();
        // Byte commands answer after each 8 bits; bit commands also answer with what they have at
        // the last bit, so one clocked bit still gives a whole byte.
        if (reading && (inBits == 8 || (i + 1 == bits && (opcode & kBits)))) {
            answer(in);
            in = 0;
            inBits = 0;
        }
    }
}

void MpsseEngine::answer(uint8_t byte)
{
    // The latency time runs from the oldest unreleased byte; further bytes do not restart it.
    if (m_flushed == m_answer.size())
        m_answerSince = std::chrono::steady_clock::now();
    m_answer.push_back(byte);
}

} // namespace tarvik::mpsse
