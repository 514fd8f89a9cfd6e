// SPDX-License-Identifier: MIT
#include "sessionlog.h"

QStringList benchSessionLog(const QStringList &boardInformation)
{
    const QString kWritten = QStringLiteral("00 01 02 03 04 05 06 07 ");
    return QStringList{
               "dlgMain: 0x1",   "Got dev num: 1", "before QXI_OpenDevice", "Open device success, dev index: 0",
               "Device index:0", QString(72, '*'),
           }
           + boardInformation
           + QStringList{
               "",
               "Initialize device sucessfully!",
               "Read Data:",
               "FF FF FF FF FF FF FF FF ", // a blank EEPROM
               "Write Data:",
               kWritten,
               "Read Data:",
               kWritten,
               "Read Data:",
               kWritten, // keeps what was written
           };
}
