// SPDX-License-Identifier: MIT
// A minimal program on libTarvik_Driver.so, run by the tests as a separate
// process: it brings an adapter up as pomvale does and moves bytes.
//   tarvik_probe write ADAPTER MEMADDR HEXBYTE...
//   tarvik_probe read ADAPTER MEMADDR COUNT     prints the bytes in hex
// Exit status 0 when every call succeeded.

#include "tarvik_driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 5 || (std::strcmp(argv[1], "write") != 0 && std::strcmp(argv[1], "read") != 0)) {
        std::fprintf(stderr, "usage: %s write|read ADAPTER MEMADDR BYTES...|COUNT\n", argv[0]);
        return 2;
    }
    const bool write = std::strcmp(argv[1], "write") == 0;
    const int32_t index = int32_t(std::strtol(argv[2], nullptr, 0));
    const int32_t memAddr = int32_t(std::strtol(argv[3], nullptr, 0));

    QXI_I2CConfig config{};
    config.mode = 1;
    config.control = 1;
    config.addressBits = 7;
    config.memAddrBytes = 1;
    config.clockHz = 400000;
    if (QXI_CountDevices(1) <= index || QXI_OpenDevice(1, index, 0) != 0 || QXI_ConfigureI2C(1, index, 0, &config) != 0
        || QXI_PostConfigure(1, index, 1) != 0)
        return 1;

    std::vector<uint8_t> data;
    if (write) {
        for (int i = 4; i < argc; ++i)
            data.push_back(uint8_t(std::strtoul(argv[i], nullptr, 16)));
        return QXI_WriteI2C(1, index, 0, 0xA0, memAddr, data.data(), int32_t(data.size())) == 0 ? 0 : 1;
    }
    data.resize(std::strtoul(argv[4], nullptr, 0));
    if (QXI_ReadI2C(1, index, 0, 0xA0, memAddr, data.data(), int32_t(data.size())) != 0)
        return 1;
    for (size_t i = 0; i < data.size(); ++i)
        std::printf(i ? " %02x" : "%02x", data[i]);
    std::printf("\n");
    return 0;
}
