// SPDX-License-Identifier: MIT
#include "devicecommands.h"

#include "formatted.h"
#include "tarvik_driver.h"

#include <cstdarg>
#include <cstring>

uint8_t g_WriteBuf[8];
uint8_t g_ReadBuf[8];

namespace {

// Every transfer: adapter 0, channel 0, the EEPROM at 0xA0, 8 bytes at 0.
constexpr int32_t kDevType = 1;
constexpr int32_t kDevIndex = 0;
constexpr int32_t kChannel = 0;
constexpr int32_t kDevAddr = 0xA0;
constexpr int32_t kMemAddr = 0;
constexpr int32_t kTransferBytes = sizeof g_WriteBuf;
constexpr uint32_t kClockHz = 400000;
// The repeat mode ends, in effect, once ticks times pairs reaches this.
constexpr int64_t kRunLimit = 10000000;

// A text field of the board record, up to its first zero byte and never
// past the end of the field.
CString fieldText(const char *field, size_t size)
{
    return CString(field, strnlen(field, size));
}

} // namespace

CDeviceCommands::CDeviceCommands(CommandHost &host, RepeatTiming timing) : m_host(host), m_timing(timing) {}

void CDeviceCommands::LogFormat(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    m_strLine = vformatted(format, args);
    va_end(args);
    m_host.AppendToLog(m_strLine);
}

void CDeviceCommands::LogBytes(const uint8_t *b)
{
    LogFormat("%02X %02X %02X %02X %02X %02X %02X %02X ", b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
}

void CDeviceCommands::StopRepeatTimer()
{
    // Before the first tick the identifier is still 0 and the timer runs on.
    if (m_nTimerId != 0)
        m_host.KillTimer(m_nTimerId);
}

void CDeviceCommands::OnScanOpenDevice()
{
    StopRepeatTimer();
    const int32_t count = QXI_CountDevices(kDevType);
    if (count <= 0) {
        m_host.AppendToLog("No device connect!");
        return;
    }
    LogFormat("Got dev num: %d", count);

    QXI_BoardInfo BoardInfo; // reused for every adapter, as filled by the driver
    std::memset(&BoardInfo, 0, sizeof BoardInfo);
    for (int32_t i = 0; i < count; ++i) {
        m_host.AppendToLog("before QXI_OpenDevice");
        if (QXI_OpenDevice(kDevType, i, 0) != 0)
            m_host.AppendToLog("Open device error!");
        else
            LogFormat("Open device success, dev index: %d", i);

        if (QXI_QueryBoardInfo(i, &BoardInfo) != 0) {
            m_host.AppendToLog("Read board information error!");
            continue;
        }
        const uint8_t *fw = BoardInfo.firmwareVersion;
        const uint8_t *hw = BoardInfo.hardwareVersion;
        const uint8_t *sn = BoardInfo.serialNumber;
        LogFormat("Device index:%d", i);
        m_host.AppendToLog(CString(72, '*'));
        LogFormat("Product Name:%s", fieldText(BoardInfo.productName, sizeof BoardInfo.productName).c_str());
        LogFormat("Firmware Version:V%d.%d.%d", fw[1], fw[2], fw[3]);
        LogFormat("Hardware Version:V%d.%d.%d", hw[1], hw[2], hw[3]);
        m_host.AppendToLog("Serial Number (12 bytes):");
        LogFormat("%02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X", sn[0], sn[1], sn[2], sn[3], sn[4],
                  sn[5], sn[6], sn[7], sn[8], sn[9], sn[10], sn[11]);
        LogFormat("DLL Version: %s", fieldText(BoardInfo.libraryVersion, sizeof BoardInfo.libraryVersion).c_str());
        m_host.AppendToLog("");
    }
}

void CDeviceCommands::OnInitDevice()
{
    StopRepeatTimer();
    QXI_I2CConfig I2C_Config;
    std::memset(&I2C_Config, 0, sizeof I2C_Config); // bytes 4 to 7 are never used
    I2C_Config.mode = 1;
    I2C_Config.control = 1;
    I2C_Config.addressBits = 7;
    I2C_Config.memAddrBytes = 1;
    I2C_Config.clockHz = kClockHz;
    if (QXI_ConfigureI2C(kDevType, kDevIndex, kChannel, &I2C_Config) != 0) {
        m_host.AppendToLog("Initialize device error!");
        return;
    }
    QXI_PostConfigure(kDevType, kDevIndex, 1); // its result changes nothing
    m_host.AppendToLog("Initialize device sucessfully!");
}

void CDeviceCommands::FillWriteBuf(int step)
{
    for (int i = 0; i < kTransferBytes; ++i)
        g_WriteBuf[i] = uint8_t(step * i);
}

void CDeviceCommands::WriteStep()
{
    if (QXI_WriteI2C(kDevType, kDevIndex, kChannel, kDevAddr, kMemAddr, g_WriteBuf, kTransferBytes) != 0) {
        m_host.AppendToLog("Write data error!");
        return;
    }
    m_host.AppendToLog("Write Data:");
    LogBytes(g_WriteBuf);
}

void CDeviceCommands::ReadStep()
{
    if (QXI_ReadI2C(kDevType, kDevIndex, kChannel, kDevAddr, kMemAddr, g_ReadBuf, kTransferBytes) != 0) {
        m_host.AppendToLog("Read data error!");
        return;
    }
    m_host.AppendToLog("Read Data:");
    LogBytes(g_ReadBuf);
}

void CDeviceCommands::OnWriteOnce()
{
    StopRepeatTimer();
    FillWriteBuf(3);
    WriteStep();
}

void CDeviceCommands::OnReadOnce()
{
    StopRepeatTimer();
    ReadStep();
}

void CDeviceCommands::OnWriteReadOnce()
{
    StopRepeatTimer();
    FillWriteBuf(1);
    WriteStep();
    ReadStep(); // whether or not the write succeeded
}

void CDeviceCommands::OnWriteReadMultiple()
{
    m_host.SetTimer(kRepeatTimerId, m_timing.periodMs);
}

void CDeviceCommands::OnTimer(unsigned nIDEvent)
{
    if (nIDEvent != kRepeatTimerId)
        return;
    m_nTimerId = nIDEvent;
    // The count never wraps: past the limit only the completion line is left.
    if (m_nRunCount < INT32_MAX)
        ++m_nRunCount;
    if (int64_t(m_nRunCount) * kPairsPerBatch < kRunLimit)
        RunWriteReadBatch(kPairsPerBatch);
    else
        LogFormat("Run multiple times W&R complete: %d", m_nRunCount - 1);
}

void CDeviceCommands::RunWriteReadBatch(int count)
{
    for (int pair = 0; pair < count; ++pair) {
        FillWriteBuf(1);
        WriteStep();
        ReadStep(); // even after a failed write
        m_host.Pause(m_timing.pauseAfterPairMs);
    }
}
