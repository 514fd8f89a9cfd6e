// SPDX-License-Identifier: MIT
#pragma once
// The CH341A's I2C interface as seen over USB, in its I2C/SPI/parallel mode
// (USB ID 1a86:5512): the host sends command packets of at most 32 bytes to
// the bulk OUT endpoint, the chip answers on the bulk IN endpoint. A packet
// that starts with the I2C stream command holds a sequence of one-byte
// sub-commands, some followed by data, up to the end command or the end of
// the packet:
//
//   START          start (or repeated start) condition
//   STOP           stop condition
//   OUT | n        n = 1..63: the n bytes that follow go out on the bus;
//                  n = 0: the one byte that follows goes out and the chip
//                  answers with a status byte whose bit 7 is the
//                  acknowledge bit as sampled (set: no acknowledge)
//   IN | n         n = 1..63: n bytes are read in, each acknowledged;
//                  n = 0: one byte is read in and not acknowledged, which
//                  ends a read; the bytes read go to the host
//   SET | s        bus speed (bits 1..0): 20, 100, 400 or 750 kHz
//   US | n, MS | n a pause of n (0..15) microseconds or milliseconds
//   END            end of the sub-commands in this packet
//
// The chip answers every packet that reads something with one bulk IN
// packet: the status bytes and the bytes read, in the order of the
// sub-commands.
//
// Shared by the ch341 backend and its tests' chip model, so that both speak
// the same codes.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarvik::ch341 {

inline constexpr uint16_t kVendorId = 0x1a86;
inline constexpr uint16_t kProductId = 0x5512;
inline constexpr int kInterface = 0;

// The chip's USB packet size on its bulk endpoints.
inline constexpr size_t kPacketSize = 32;

inline constexpr uint8_t kI2CStream = 0xAA;

inline constexpr uint8_t kStart = 0x74;
inline constexpr uint8_t kStop = 0x75;
inline constexpr uint8_t kOut = 0x80;
inline constexpr uint8_t kIn = 0xC0;
inline constexpr uint8_t kSet = 0x60;
inline constexpr uint8_t kMicroseconds = 0x40;
inline constexpr uint8_t kMilliseconds = 0x50;
inline constexpr uint8_t kEnd = 0x00;

inline constexpr uint8_t kLengthMask = 0x3F; // of OUT and IN
inline constexpr uint8_t kDelayMask = 0x0F;  // of US and MS
inline constexpr uint8_t kSpeedMask = 0x03;  // of SET

// In the status byte that OUT | 0 returns.
inline constexpr uint8_t kNoAcknowledge = 0x80;

// SET | index selects kSpeedsHz[index].
inline constexpr std::array<uint32_t, 4> kSpeedsHz = {20000, 100000, 400000, 750000};

} // namespace tarvik::ch341
