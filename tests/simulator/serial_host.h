// A host's side of a simulated serial port, for the simulator's tests.
#pragma once

#include "TestSupport.h"

#include "platform/file.h"
#include "platform/serial.h"

#include <chrono>
#include <string>

namespace simtest {

// Sets the line to `baud`, 8 data bits, no parity, one stop bit, with reads
// that return at once.
inline bool setLineAndPolledReads(HANDLE h, DWORD baud)
{
    DCB dcb{};
    if (!GetCommState(h, &dcb))
        return false;
    dcb.BaudRate = baud;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    COMMTIMEOUTS t{MAXDWORD, 0, 0, 0, 0};
    return SetCommState(h, &dcb) && SetCommTimeouts(h, &t);
}

// Opens the serial port whose device is `devicePath` (the pty a simulator
// program published) by its COM name, at `baud` with reads that return at
// once; INVALID_HANDLE_VALUE when there is none.
inline HANDLE openPublishedPort(const std::string& devicePath, DWORD baud)
{
    std::string com;
    for (const auto& port : platform::listSerialPorts())
        if (port.devicePath == devicePath)
            com = "\\\\.\\" + port.comName;
    if (com.empty())
        return INVALID_HANDLE_VALUE;
    HANDLE h = CreateFileA(com.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE && !setLineAndPolledReads(h, baud)) {
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

// Reads until `got` holds at least `count` bytes; false when they do not
// come within `bound`.
inline bool readAtLeast(HANDLE h, std::size_t count, std::string& got,
                        std::chrono::milliseconds bound = std::chrono::seconds(20))
{
    return vxtest::waitUntil(
        [&] {
            char buffer[4096];
            DWORD r = 0;
            if (ReadFile(h, buffer, sizeof buffer, &r, nullptr))
                got.append(buffer, r);
            return got.size() >= count;
        },
        bound);
}

}  // namespace simtest
