// SPDX-License-Identifier: MIT
#pragma once
// The log of the session a user runs on one adapter with a blank EEPROM
// behind it, pressing Scan Open Device, Init, Read Once, Write&Read Once and
// Read Once: what every backend's end-to-end test expects.

#include <QStringList>

// `boardInformation`: the scan's lines for the adapter, from "Product Name:"
// to "DLL Version:", which differ from one kind of adapter to the next.
QStringList benchSessionLog(const QStringList &boardInformation);
