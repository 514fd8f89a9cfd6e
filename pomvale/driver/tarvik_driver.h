/* SPDX-License-Identifier: MIT */
#pragma once
// The USB-to-I2C adapter driver library "Tarvik_Driver" as pomvale calls it.
// A C interface: this header compiles as C11 and as C++.
//
// All operations have C linkage, take 32-bit integers and return a signed
// 32-bit result: 0 for success, anything else for failure. Callers test only
// for zero. Each declaration notes the export ordinal the adapter maker's
// library gives the operation; ELF has no ordinals, so the program binds by
// name when it is loaded (and does not start without the library).
//
// Lifecycle, as every implementation of this interface must enforce:
//  - Device type is always 1; device indices run from 0 to
//    QXI_CountDevices(1) - 1; each adapter has one I2C channel, index 0.
//  - QXI_CountDevices may be called at any time and (re)discovers adapters;
//    adapters still reported keep their open and configured state. A call
//    that needs an index before any count discovers the adapters itself.
//  - QXI_OpenDevice opens an adapter (its third argument is ignored).
//    Opening an open adapter again is allowed and succeeds. Adapters are
//    never closed by the caller; they are released when the process ends.
//  - QXI_QueryBoardInfo needs only a valid index (the adapter need not be
//    open) and fills all 96 bytes of the record on success; on failure the
//    record is left as it was.
//  - QXI_ConfigureI2C and QXI_PostConfigure need an open adapter. A
//    configuration the adapter fails to apply leaves the channel
//    unconfigured.
//  - QXI_WriteI2C and QXI_ReadI2C need an open adapter whose channel has
//    been configured; they move 1 to 256 bytes starting at a memory address
//    0 to 255 of the device (one address byte), the address wrapping from
//    0xFF to 0x00, and succeed only when every byte was moved. The device
//    address is the 8-bit form with the read/write bit clear (0xA0). A write
//    is split at the EEPROM's page boundaries and returns once the chip has
//    finished its write cycle, so a transfer may follow at once.
//  - A call that breaks these rules, or passes a null pointer, fails with a
//    non-zero result and one diagnostic line on stderr, and changes nothing;
//    it never crashes.
//  - All operations may be called from several threads.
//
// Results of libTarvik_Driver.so as built from tarvik/ (another library
// offering these operations may return other non-zero values, which is why
// callers test only for zero):
//    0  QXI_OK               success
//   -1  QXI_BAD_ARGUMENT     an argument is invalid (type, index, channel,
//                            pointer, count, address, configuration)
//   -2  QXI_BAD_STATE        the adapter is not in the state the call needs
//                            (not open, channel not configured)
//   -3  QXI_DEVICE_FAILED    the backend (the adapter or the device) failed
//   -4  QXI_INTERNAL_ERROR   an unexpected internal error
// QXI_CountDevices returns the number of adapters instead, or what a failed
// count gives (0 or less).

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum QXI_Result {
    QXI_OK = 0,
    QXI_BAD_ARGUMENT = -1,
    QXI_BAD_STATE = -2,
    QXI_DEVICE_FAILED = -3,
    QXI_INTERNAL_ERROR = -4
};

// I2C channel configuration, 12 bytes, filled by the caller and only read by
// the driver.
typedef struct QXI_I2CConfig
{
    uint8_t mode;         // 0: 1 = master
    uint8_t control;      // 1: 1 = hardware controller
    uint8_t addressBits;  // 2: 7-bit device addresses
    uint8_t memAddrBytes; // 3: memory-address width in bytes (1 for a 24C02)
    uint32_t reserved;    // 4: never set by the program; drivers ignore it
    uint32_t clockHz;     // 8: bus clock rate in hertz, little-endian
} QXI_I2CConfig;

// Board information, 96 bytes, filled by the driver.
typedef struct QXI_BoardInfo
{
    char productName[64];       //  0: zero-terminated text (may fill the field)
    uint8_t firmwareVersion[4]; // 64: shown as bytes 1, 2, 3
    uint8_t hardwareVersion[4]; // 68: shown as bytes 1, 2, 3
    uint8_t serialNumber[12];   // 72
    char libraryVersion[12];    // 84: zero-terminated text (may fill the field)
} QXI_BoardInfo;

// The ordinals stay in one column.
// clang-format off
int32_t QXI_CountDevices(int32_t devType);                                  // ordinal 1500
int32_t QXI_OpenDevice(int32_t devType, int32_t devIndex, int32_t reserved); // ordinal 1501
int32_t QXI_ConfigureI2C(int32_t devType, int32_t devIndex, int32_t channel,
                         const QXI_I2CConfig *config);                       // ordinal 1503
int32_t QXI_QueryBoardInfo(int32_t devIndex, QXI_BoardInfo *info);          // ordinal 1504
int32_t QXI_WriteI2C(int32_t devType, int32_t devIndex, int32_t channel, int32_t devAddr,
                     int32_t memAddr, const uint8_t *data, int32_t count);  // ordinal 1505
int32_t QXI_ReadI2C(int32_t devType, int32_t devIndex, int32_t channel, int32_t devAddr,
                    int32_t memAddr, uint8_t *data, int32_t count);         // ordinal 1506
int32_t QXI_PostConfigure(int32_t devType, int32_t devIndex, int32_t value); // ordinal 2907
// clang-format on

#ifdef __cplusplus
} // extern "C"
#endif

// The layout every implementation and caller shares, checked by the compiler.
#ifdef __cplusplus
#define QXI_LAYOUT_CHECK(condition) static_assert(condition, #condition)
#else
#define QXI_LAYOUT_CHECK(condition) _Static_assert(condition, #condition)
#endif

QXI_LAYOUT_CHECK(sizeof(QXI_I2CConfig) == 12);
QXI_LAYOUT_CHECK(offsetof(QXI_I2CConfig, mode) == 0);
QXI_LAYOUT_CHECK(offsetof(QXI_I2CConfig, control) == 1);
QXI_LAYOUT_CHECK(offsetof(QXI_I2CConfig, addressBits) == 2);
QXI_LAYOUT_CHECK(offsetof(QXI_I2CConfig, memAddrBytes) == 3);
QXI_LAYOUT_CHECK(offsetof(QXI_I2CConfig, reserved) == 4);
QXI_LAYOUT_CHECK(offsetof(QXI_I2CConfig, clockHz) == 8);

QXI_LAYOUT_CHECK(sizeof(QXI_BoardInfo) == 96);
QXI_LAYOUT_CHECK(offsetof(QXI_BoardInfo, productName) == 0);
QXI_LAYOUT_CHECK(offsetof(QXI_BoardInfo, firmwareVersion) == 64);
QXI_LAYOUT_CHECK(offsetof(QXI_BoardInfo, hardwareVersion) == 68);
QXI_LAYOUT_CHECK(offsetof(QXI_BoardInfo, serialNumber) == 72);
QXI_LAYOUT_CHECK(offsetof(QXI_BoardInfo, libraryVersion) == 84);

#undef QXI_LAYOUT_CHECK
