// SPDX-License-Identifier: MIT
#pragma once
// FTDI's high-speed chips as I2C masters over their MPSSE (multi-protocol
// synchronous serial engine), as the chip maker's application notes
// describe it: the host puts the channel into MPSSE mode with a vendor
// control request, then sends command bytes to the channel's bulk OUT
// endpoint; the bytes the commands clock in come back on its bulk IN
// endpoint, each USB packet led by two modem-status bytes (which libftdi
// strips). A command the engine does not know is answered with
// kBadCommand and the command byte.
//
// Pins of the channel's low byte (ADBUS): AD0 is the clock (SCL), AD1 the
// data output and AD2 the data input, tied together on the board to make
// SDA. SDA is open-drain by its direction: released (AD1 an input, the
// pull-up makes it high) or driven low (AD1 an output at 0).
//
// Shared by the ft232h backend and its tests' model of the engine, so that
// both speak the same codes.

#include <array>
#include <cstdint>

namespace tarvik::mpsse {

inline constexpr uint16_t kVendorId = 0x0403;

// The chips and their MPSSE channels: FT232H one (A), FT2232H two (A, B),
// FT4232H four, of which A and B have an MPSSE. bcdDevice tells the chips
// apart from the older ones that share a product ID.
struct ChipKind
{
    uint16_t productId;
    uint16_t release; // bcdDevice
    const char *name;
    int mpsseChannels;
    int interfaces;
};
inline constexpr std::array<ChipKind, 3> kChips = {{
    {0x6014, 0x0900, "FT232H", 1, 1},
    {0x6010, 0x0700, "FT2232H", 2, 2},
    {0x6011, 0x0800, "FT4232H", 2, 4},
}};

// Pins of the low byte.
inline constexpr uint8_t kScl = 0x01;    // AD0
inline constexpr uint8_t kSdaOut = 0x02; // AD1
inline constexpr uint8_t kSdaIn = 0x04;  // AD2

// Shifting: a command byte of kShift with these bits; bytes take a length
// (count - 1, low byte first), bits take one length byte (count - 1).
inline constexpr uint8_t kWriteOnFalling = 0x01;
inline constexpr uint8_t kBits = 0x02;
inline constexpr uint8_t kReadOnFalling = 0x04;
inline constexpr uint8_t kLsbFirst = 0x08;
inline constexpr uint8_t kWrite = 0x10;
inline constexpr uint8_t kRead = 0x20;

inline constexpr uint8_t kBytesOutFalling = kWrite | kWriteOnFalling;        // 0x11
inline constexpr uint8_t kBitsOutFalling = kWrite | kWriteOnFalling | kBits; // 0x13
inline constexpr uint8_t kBytesInRising = kRead;                             // 0x20
inline constexpr uint8_t kBitsInRising = kRead | kBits;                      // 0x22

inline constexpr uint8_t kSetLow = 0x80;  // value, direction (1: output)
inline constexpr uint8_t kGetLow = 0x81;  // answers the pins' levels
inline constexpr uint8_t kSetHigh = 0x82; // value, direction
inline constexpr uint8_t kLoopbackOff = 0x85;
inline constexpr uint8_t kDivisor = 0x86; // low, high
inline constexpr uint8_t kSendImmediate = 0x87;
inline constexpr uint8_t kDivideBy5Off = 0x8A; // 60 MHz base clock
inline constexpr uint8_t kDivideBy5On = 0x8B;  // 12 MHz
inline constexpr uint8_t kThreePhaseOn = 0x8C;
inline constexpr uint8_t kThreePhaseOff = 0x8D;
inline constexpr uint8_t kAdaptiveOff = 0x97;
inline constexpr uint8_t kBadCommand = 0xFA;
// Not a command: the engine answers kBadCommand, 0xAA; used to check that
// the channel is in MPSSE mode and nothing older is still in its buffers.
inline constexpr uint8_t kSyncProbe = 0xAA;

inline constexpr uint32_t kBaseClockHz = 60000000;
inline constexpr uint32_t kMaxDivisor = 0xFFFF;

// With three-phase clocking (data held for a third of a bit after the
// falling edge, as I2C needs) a bit takes three half-periods of the base
// clock divided by (1 + divisor).
constexpr uint32_t clockHz(uint32_t divisor)
{
    return kBaseClockHz / ((1 + divisor) * 3);
}

// The divisor of the fastest rate not above hz (hz from 1000 Hz).
constexpr uint32_t divisorFor(uint32_t hz)
{
    const uint32_t perBit = kBaseClockHz / 3;
    const uint32_t divisor = (perBit + hz - 1) / hz - 1;
    return divisor > kMaxDivisor ? kMaxDivisor : divisor;
}

static_assert(divisorFor(400000) == 49 && clockHz(49) == 400000);
static_assert(clockHz(divisorFor(300000)) <= 300000);

} // namespace tarvik::mpsse
