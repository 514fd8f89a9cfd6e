// SPDX-License-Identifier: MIT
#pragma once

#include "tarvik_driver.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

// A scripted driver: every QXI_* call is recorded as text and answered with
// the programmed result.
struct FakeDriver
{
    int count = 1;
    std::vector<int> openResults;      // per index; missing entries succeed
    std::vector<int> queryResults;     // per index; missing entries succeed
    std::vector<QXI_BoardInfo> boards; // per index; missing entries are zero
    int configureResult = 0;
    int postResult = 0;
    int writeResult = 0;
    int readResult = 0;
    std::array<uint8_t, 256> memory{}; // what writes store and reads return

    std::function<void()> onWrite; // runs inside every write call

    std::vector<std::string> calls;
    QXI_I2CConfig lastConfig{};
};

// The one fake the QXI_* functions answer from; tests reset it.
FakeDriver &fakeDriver();
void resetFakeDriver();
