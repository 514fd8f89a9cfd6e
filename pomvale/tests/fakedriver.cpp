// SPDX-License-Identifier: MIT
#include "fakedriver.h"

#include <cstring>

// Answers the QXI_* driver calls in tests from one process-wide object, without hardware. A QXI_*
// function first appends its name and integer arguments as text to the call list, then returns the
// result programmed there. Writes and reads share one 256-byte memory, so a later read gives back
// what a successful write stored, whatever the device address. Tests reset the object, program the
// results, run the commands and then compare the call list.
FakeDriver &fakeDriver()
{
    static FakeDriver driver;
    return driver;
}

void resetFakeDriver()
{
    // Assigning in place keeps references from fakeDriver() valid, and also clears the memory and
    // onWrite.
    fakeDriver() = FakeDriver{};
}

namespace {

std::string args(std::initializer_list<long> values)
{
    std::string text;
    for (long v : values)
        text += (text.empty() ? "" : ",") + std::to_string(v);
    return text;
}

int resultAt(const std::vector<int> &results, int index)
{
    // With results {5}, index 0 gives 5 and index 1 gives 0, which means success.
    return index >= 0 && size_t(index) < results.size() ? results[size_t(index)] : 0;
}

} // namespace

extern "C" {

int32_t QXI_CountDevices(int32_t devType)
{
    fakeDriver().calls.push_back("count(" + args({devType}) + ")");
    return fakeDriver().count;
}

int32_t QXI_OpenDevice(int32_t devType, int32_t devIndex, int32_t reserved)
{
    fakeDriver().calls.push_back("open(" + args({devType, devIndex, reserved}) + ")");
    return resultAt(fakeDriver().openResults, devIndex);
}

int32_t QXI_ConfigureI2C(int32_t devType, int32_t devIndex, int32_t channel, const QXI_I2CConfig *config)
{
    fakeDriver().calls.push_back("configure(" + args({devType, devIndex, channel}) + ")");
    // Copied before the result is returned, so a refused configuration can be checked too.
    fakeDriver().lastConfig = *config;
    return fakeDriver().configureResult;
}

int32_t QXI_QueryBoardInfo(int32_t devIndex, QXI_BoardInfo *info)
{
    fakeDriver().calls.push_back("query(" + args({devIndex}) + ")");
    const int result = resultAt(fakeDriver().queryResults, devIndex);
    if (result == 0) {
        const auto &boards = fakeDriver().boards;
        if (size_t(devIndex) < boards.size())
            *info = boards[size_t(devIndex)];
        else
            std::memset(info, 0, sizeof *info);
    }
    return result;
}

int32_t QXI_WriteI2C(int32_t devType, int32_t devIndex, int32_t channel, int32_t devAddr, int32_t memAddr,
                     const uint8_t *data, int32_t count)
{
    fakeDriver().calls.push_back("write(" + args({devType, devIndex, channel, devAddr, memAddr, count}) + ")");
    // Runs before writeResult is read, so the callback can still decide how this very write ends.
    if (fakeDriver().onWrite)
        fakeDriver().onWrite();
    if (fakeDriver().writeResult != 0)
        return fakeDriver().writeResult;
    // Addresses wrap at 256: 8 bytes from address 250 fill 250 to 255, then 0 and 1.
    for (int i = 0; i < count; ++i)
        fakeDriver().memory[size_t((memAddr + i) & 0xFF)] = data[i];
    return 0;
}

int32_t QXI_ReadI2C(int32_t devType, int32_t devIndex, int32_t channel, int32_t devAddr, int32_t memAddr, uint8_t *data,
                    int32_t count)
{
    fakeDriver().calls.push_back("read(" + args({devType, devIndex, channel, devAddr, memAddr, count}) + ")");
    if (fakeDriver().readResult != 0)
        return fakeDriver().readResult;
    for (int i = 0; i < count; ++i)
        data[i] = fakeDriver().memory[size_t((memAddr + i) & 0xFF)];
    return 0;
}

int32_t QXI_PostConfigure(int32_t devType, int32_t devIndex, int32_t value)
{
    fakeDriver().calls.push_back("post(" + args({devType, devIndex, value}) + ")");
    return fakeDriver().postResult;
}

} // extern "C"
