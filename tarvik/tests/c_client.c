/* SPDX-License-Identifier: MIT */
/* A C program on libTarvik_Driver.so: the driver's header compiles as C11,
 * its records are typedefs, the operations have C linkage and the types
 * the header promises. Brings adapter 0 of the simulated bench up and moves
 * eight bytes; exit status 0 when every call did what the header says. */

#include "tarvik_driver.h"

#include <stdio.h>
#include <string.h>

/* The operations by address, each as the type a C caller binds it with. */
static int32_t (*const count_devices)(int32_t) = QXI_CountDevices;
static int32_t (*const open_device)(int32_t, int32_t, int32_t) = QXI_OpenDevice;
static int32_t (*const configure_i2c)(int32_t, int32_t, int32_t, const QXI_I2CConfig *) = QXI_ConfigureI2C;
static int32_t (*const query_board_info)(int32_t, QXI_BoardInfo *) = QXI_QueryBoardInfo;
static int32_t (*const write_i2c)(int32_t, int32_t, int32_t, int32_t, int32_t, const uint8_t *, int32_t) = QXI_WriteI2C;
static int32_t (*const read_i2c)(int32_t, int32_t, int32_t, int32_t, int32_t, uint8_t *, int32_t) = QXI_ReadI2C;
static int32_t (*const post_configure)(int32_t, int32_t, int32_t) = QXI_PostConfigure;

static int failed(const char *what)
{
    fprintf(stderr, "c_client: %s\n", what);
    return 1;
}

int main(void)
{
    QXI_I2CConfig config;
    QXI_BoardInfo info;
    const uint8_t written[8] = {0x00, 0x03, 0x06, 0x09, 0x0C, 0x0F, 0x12, 0x15};
    uint8_t read[8] = {0};

    memset(&config, 0, sizeof config);
    config.mode = 1;
    config.control = 1;
    config.addressBits = 7;
    config.memAddrBytes = 1;
    config.clockHz = 400000;

    if (count_devices(1) < 1)
        return failed("no adapter counted");
    if (open_device(1, 0, 0) != QXI_OK)
        return failed("open failed");
    if (query_board_info(0, &info) != QXI_OK || info.libraryVersion[0] == '\0')
        return failed("no board information");
    /* A transfer before the channel is configured is refused as such. */
    if (write_i2c(1, 0, 0, 0xA0, 0, written, 8) != QXI_BAD_STATE)
        return failed("an unconfigured write was not refused with QXI_BAD_STATE");
    if (configure_i2c(1, 0, 7, &config) != QXI_BAD_ARGUMENT)
        return failed("channel 7 was not refused with QXI_BAD_ARGUMENT");
    if (configure_i2c(1, 0, 0, &config) != QXI_OK)
        return failed("configure failed");
    (void)post_configure(1, 0, 1);
    if (write_i2c(1, 0, 0, 0xA0, 0, written, 8) != QXI_OK)
        return failed("write failed");
    if (read_i2c(1, 0, 0, 0xA0, 0, read, 8) != QXI_OK)
        return failed("read failed");
    if (memcmp(read, written, sizeof read) != 0)
        return failed("read back other bytes than written");
    return 0;
}
