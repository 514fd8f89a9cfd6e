// SPDX-License-Identifier: MIT
#pragma once
// The board information of one adapter as the USB backends' tests check it:
// queried quietly, then compared field by field.

#include "tarvik_testing.h"

#include <QByteArray>
#include <QTest>

#include <cstring>

namespace tarvik::testing {

// What differs from one adapter to the next; every adapter reports no
// hardware version and this library's version.
struct ExpectedBoard
{
    QByteArray product;
    QByteArray firmware; // its four bytes in hex
    QByteArray serial;   // all twelve bytes
};

// Queries adapter index's board information, which prints nothing, over a
// record filled with a pattern so that a field left unset shows.
inline void compareBoardInfo(int32_t index, const ExpectedBoard &expected)
{
    QXI_BoardInfo info;
    std::memset(&info, 0x55, sizeof info);
    QCOMPARE(stderrOf([&] { QCOMPARE(QXI_QueryBoardInfo(index, &info), 0); }), QByteArray());
    QCOMPARE(QByteArray(info.productName), expected.product);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(info.firmwareVersion), 4).toHex(), expected.firmware);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(info.hardwareVersion), 4).toHex(), QByteArray("00000000"));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(info.serialNumber), 12), expected.serial);
    QCOMPARE(QByteArray(info.libraryVersion), QByteArray(TARVIK_DRIVER_VERSION));
}

} // namespace tarvik::testing
