/*
 * Wraps a Windows serial port handle: it opens a device path for exclusive, synchronous reading
 * and writing, or adopts a handle opened elsewhere, and then reads, writes, purges and configures
 * the line through the platform's comm calls. The DCB setters share one pattern: read the port's
 * current DCB, change their own fields and write it back, so settings they do not touch keep their
 * values. Most methods first check for a handle and return an error code when there is none. Read,
 * write, purge and the modem-status getters also report each failure or success to a repeat
 * counter, which close ends. Getters that return a value show failure as -1, 0 or false instead of
 * a code.
 */
#include "ports/CSerialPort.h"

#include "base/CLogHelper.h"
#include "base/CScanningSDK.h"
#include "base/StringUtils.h"

#include "platform/error.h"
#include "platform/file.h"
#include "platform/time.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwctype>
#include <iterator>

namespace {

// Returned when no handle is held, by the methods that need one.
constexpr int kNotOpened = ERROR_INVALID_HANDLE;
// Returned by setupReadTimeouts and setupHandshaking for a mode outside their tables.
constexpr int kInvalidArg = static_cast<int>(0x80070057u);
// write makes at most this many driver calls before it reports the bytes taken so far.
constexpr int kWritePasses = 12;

// Formats bytes for the hex-dump log. Each byte is written with "%2x ", so {0x05, 0xAB} gives
// "Data: 5 ab ".
std::string hexDump(const unsigned char* bytes, std::size_t count)
{
    std::string text = "Data:";
    // Two hex digits, a space and the terminator fit easily in 8.
    char item[8];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(item, sizeof item, "%2x ", bytes[i]);
        text += item;
    }
    return text;
}

// Tests the log bit first, so the dump string is only built when it will be written.
void logDump(const char* method, const unsigned char* bytes, std::size_t count)
{
    if (CScanningSDK::getLogger()->isEnabled(logbit::hexDump))
        SDK_LOG(logbit::hexDump, method, hexDump(bytes, count));
}

// One data-bits, parity and stop-bits triple, picked by setup's dps index.
struct DpsEntry {
    int dataBits;
    int parity;
    int stopBits;
};

// Parity groups none, even, odd, space, mark; within each 7/1, 7/2, 8/1.
constexpr DpsEntry kDps[15] = {
    {7, NOPARITY, ONESTOPBIT},    {7, NOPARITY, TWOSTOPBITS},    {8, NOPARITY, ONESTOPBIT},
    {7, EVENPARITY, ONESTOPBIT},  {7, EVENPARITY, TWOSTOPBITS},  {8, EVENPARITY, ONESTOPBIT},
    {7, ODDPARITY, ONESTOPBIT},   {7, ODDPARITY, TWOSTOPBITS},   {8, ODDPARITY, ONESTOPBIT},
    {7, SPACEPARITY, ONESTOPBIT}, {7, SPACEPARITY, TWOSTOPBITS}, {8, SPACEPARITY, ONESTOPBIT},
    {7, MARKPARITY, ONESTOPBIT},  {7, MARKPARITY, TWOSTOPBITS},  {8, MARKPARITY, ONESTOPBIT},
};

// The platform code of the last failed call, as the int these methods return. Callers take it
// before they log, because later calls can change it.
int lastSystemError()
{
    return static_cast<int>(GetLastError());
}

}  // namespace

// By default the destructor closes a handle that open(path) created.
CSerialPort::CSerialPort() : m_closeOnDestroy(true) {}

// Any non-zero value keeps the destructor's close. 0 leaves an owned handle open when the object
// dies.
CSerialPort::CSerialPort(int closeOnDestroy) : m_closeOnDestroy(closeOnDestroy != 0) {}

CSerialPort::~CSerialPort()
{
    // Only a handle opened from a path is owned. A handle adopted by open(HANDLE) is never closed
    // here, and with closeOnDestroy off even an owned one is left open.
    if (m_closeOnDestroy && m_ownedHandle != nullptr) {
        SDK_LOG(logbit::portClose, "CSerialPort::~CSerialPort", "Serial port not closed.");
        close();
    }
}

// Adopts a handle opened elsewhere without checking it or any handle already held. It is not
// recorded as owned, so close clears it but does not close it.
int CSerialPort::open(HANDLE handle)
{
    CLogHelper trace("CSerialPort::open");
    m_handle.store(handle);
    return done(0);
}

int CSerialPort::open(std::wstring path)
{
    CLogHelper trace("CSerialPort::open");
    // Fails with ERROR_ALREADY_INITIALIZED while any handle is held, adopted or owned.
    if (handle() != nullptr)
        return done(ERROR_ALREADY_INITIALIZED);

    // Share mode 0 gives exclusive access, and without the overlapped flag every read, write and
    // event wait is synchronous on the caller's thread.
    HANDLE opened = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        const int code = lastSystemError();
        SDK_LOG(logbit::system, "CSerialPort::open", "Unable to open port." + wstringToString(path));
        return done(code);
    }
    m_ownedHandle = opened;
    m_handle.store(opened);

    // Watches received characters, breaks and line errors, then puts reads in mode 0 so a read
    // returns at once with what has arrived. open's result is the code of this time-out step.
    setMask(EV_RXCHAR | EV_BREAK | EV_ERR);
    const int code = setupReadTimeouts(0);

    // The port's default configuration, looked up by its name: "\\.\com12"
    // gives "COM12"; any other path is looked up whole, upper-cased.
    std::wstring name = path;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c))); });
    if (name.compare(0, 7, L"\\\\.\\COM") == 0)
        name = name.substr(4);
    COMMCONFIG config{};
    config.dwSize = sizeof(COMMCONFIG);
    DWORD size = sizeof(COMMCONFIG);
    // Failing to get or apply the default configuration is only logged and does not fail the open.
    if (!GetDefaultCommConfigW(name.c_str(), &config, &size)) {
        SDK_LOG(logbit::system, "CSerialPort::open",
                "Unable to obtain default communication configuration.Port =" + wstringToString(path));
    } else if (!SetCommConfig(opened, &config, size)) {
        SDK_LOG(logbit::system, "CSerialPort::open",
                "Unable to set default communication configuration. Port=" + wstringToString(path));
    }
    return done(code);
}

int CSerialPort::close()
{
    CLogHelper trace("CSerialPort::close");
    m_repeats.end();  // the counts of this opening's failures
    // Cancels I/O this thread has pending on the handle before the handle is dropped.
    if (handle() != nullptr)
        cancelCommIo();
    // The handle is cleared even when it was adopted, so isOpened turns false, but only an owned
    // handle is closed.
    m_handle.store(nullptr);
    if (m_ownedHandle != nullptr) {
        CloseHandle(m_ownedHandle);
        m_ownedHandle = nullptr;
    }
    return done(0);
}

int CSerialPort::read(std::string& text)
{
    CLogHelper trace("CSerialPort::read");
    unsigned char buffer[256] = {};
    unsigned int count = 0;
    // Reads at most 255 bytes. Example: 00 00 'A' 'B' 00 'C' gives "AB". The result is read's code
    // even when the text comes out empty.
    const int code = read(buffer, 255, &count);
    // From the first non-zero byte up to the next zero byte; the 256th byte
    // is always zero, so the text ends inside the buffer.
    std::size_t start = 0;
    while (start < count && buffer[start] == 0)
        ++start;
    std::size_t end = start;
    while (end < count && buffer[end] != 0)
        ++end;
    text.assign(reinterpret_cast<const char*>(buffer) + start, end - start);
    SDK_LOG(logbit::portTraffic, "CSerialPort::read", "string readed: " + text);
    return code;
}

int CSerialPort::read(unsigned char* buffer, int size, unsigned int* count)
{
    CLogHelper trace("CSerialPort::read");
    unsigned int local = 0;
    // A null count is allowed: the byte count then goes to a local.
    unsigned int* got = count != nullptr ? count : &local;
    *got = 0;
    const HANDLE h = handle();
    if (h == nullptr) {
        m_repeats.failed(logbit::system, "CSerialPort::read", "Device is not opened.");
        return done(kNotOpened);
    }
    // A null buffer is accepted only with size 0.
    if (size < 0 || (buffer == nullptr && size != 0))
        return done(ERROR_INVALID_PARAMETER);
    DWORD n = 0;
    // How long this blocks depends on the time-outs set by setupReadTimeouts. Success with n = 0
    // reports no bytes and writes no dump.
    if (!ReadFile(h, buffer, static_cast<DWORD>(size), &n, nullptr)) {
        const int code = lastSystemError();
        m_repeats.failed(logbit::system, "CSerialPort::read", "No data is readed.");
        return done(code);
    }
    m_repeats.succeeded("CSerialPort::read");
    *got = n;
    if (n != 0)
        logDump("CSerialPort::read", buffer, n);
    return done(0);
}

int CSerialPort::write(const unsigned char* buffer, int length, unsigned int* count)
{
    CLogHelper trace("CSerialPort::write");
    unsigned int local = 0;
    unsigned int* written = count != nullptr ? count : &local;
    *written = 0;
    const HANDLE h = handle();
    if (h == nullptr) {
        m_repeats.failed(logbit::system, "CSerialPort::write", "Device is not opened.");
        return done(kNotOpened);
    }
    if (length < 0 || (buffer == nullptr && length != 0))
        return done(ERROR_INVALID_PARAMETER);

    // total counts the bytes the driver has taken over all passes, so each retry resumes after
    // them.
    unsigned int total = 0;
    for (int pass = 1; length > 0 && pass <= kWritePasses; ++pass) {
        // Every pass starts at the first byte the driver has not taken.
        DWORD n = 0;
        // Example: for 10 bytes, pass 1 takes 6. The loop sleeps 2 ms, logs LOOPS, and pass 2
        // writes the last 4 from offset 6; after its sleep the loop ends.
        if (!WriteFile(h, buffer + total, static_cast<DWORD>(length) - total, &n, nullptr)) {
            const int code = lastSystemError();
            *written = n;
            m_repeats.failed(logbit::portClose, "CSerialPort::write", "No data is written.");
            return done(code);
        }
        total += n;
        // The 12th pass ends the loop without a sleep, even with bytes left. Success is still
        // returned, with the partial total in the count.
        if (pass == kWritePasses)
            break;
        // The 2 ms pause follows every pass but the 12th, including the pass that completes the
        // write.
        Sleep(2);
        if (total >= static_cast<unsigned int>(length))
            break;
        SDK_LOG(logbit::portTraffic, "CSerialPort::write", "Serial port write - LOOPS.");
    }
    m_repeats.succeeded("CSerialPort::write");
    if (length > 0)
        logDump("CSerialPort::write", buffer, static_cast<std::size_t>(length));
    *written = total;
    return done(0);
}

int CSerialPort::flush()
{
    // Shares purge's behaviour, so unsent output is thrown away rather than waited for.
    return purge();
}

int CSerialPort::purge()
{
    CLogHelper trace("CSerialPort::purge");
    const HANDLE h = handle();
    if (h == nullptr) {
        m_repeats.failed(logbit::system, "CSerialPort::purge", "Device is not opened.");
        return done(kNotOpened);
    }
    // Aborts pending reads and writes and empties both driver queues.
    if (!PurgeComm(h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) {
        const int code = lastSystemError();
        m_repeats.failed(logbit::system, "CSerialPort::purge", "Overlapped completed without result.");
        return done(code);
    }
    m_repeats.succeeded("CSerialPort::purge");
    return done(0);
}

bool CSerialPort::isOpened()
{
    return handle() != nullptr;
}

int CSerialPort::getLastError()
{
    // Returns the stored m_lastError; reading it does not reset it.
    return m_lastError.load();
}

HANDLE CSerialPort::getHandle()
{
    return handle();
}

// Estimates how long a read of `size` bytes can block under the port's current time-outs. It
// returns 0 when there is no handle, size is negative or the time-outs cannot be read.
DWORD CSerialPort::readWaitMs(int size)
{
    const HANDLE h = handle();
    COMMTIMEOUTS t{};
    if (h == nullptr || size < 0 || !GetCommTimeouts(h, &t))
        return 0;
    if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0)
        return 0;  // read mode 0: a read answers at once with what has arrived
    if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
        t.ReadTotalTimeoutConstant != 0 && t.ReadTotalTimeoutConstant != MAXDWORD)
        return t.ReadTotalTimeoutConstant;  // waits that long for a first byte, then answers with it
    // Covers read mode 1 and any setting with only an interval time-out.
    if (t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0)
        return INFINITE;  // no total time-out: a read waits for its bytes without limit
    // Otherwise the limit is multiplier times size plus constant: multiplier 10, constant 50 and
    // size 4 give 90 ms. The sum is computed in 64 bits and clamped, because the two DWORD terms
    // can exceed INFINITE.
    const std::uint64_t total =
        static_cast<std::uint64_t>(t.ReadTotalTimeoutMultiplier) * static_cast<std::uint64_t>(size) +
        t.ReadTotalTimeoutConstant;
    return total >= INFINITE ? INFINITE : static_cast<DWORD>(total);
}

int CSerialPort::cancelCommIo()
{
    const HANDLE h = handle();
    // Returns CancelIo's result, or 0 when there is no handle.
    return h != nullptr ? CancelIo(h) : 0;
}

// Shared by the DCB getters and setters: it fetches the current DCB, which setters edit and write
// back. It logs on failure but does not call done; each caller does.
int CSerialPort::readState(DCB* dcb, const char* method, const char* notOpened, const char* failed)
{
    const HANDLE h = handle();
    if (h == nullptr) {
        SDK_LOG(logbit::system, method, notOpened);
        return kNotOpened;
    }
    *dcb = DCB{};
    // GetCommState expects DCBlength to be set in the structure it fills.
    dcb->DCBlength = sizeof(DCB);
    if (!GetCommState(h, dcb)) {
        const int code = lastSystemError();
        SDK_LOG(logbit::system, method, failed);
        return code;
    }
    return 0;
}

int CSerialPort::writeState(DCB& dcb, const char* method, const char* failed)
{
    // No handle check here: every caller runs readState first, which already fails without a
    // handle.
    if (!SetCommState(handle(), &dcb)) {
        const int code = lastSystemError();
        SDK_LOG(logbit::system, method, failed);
        return done(code);
    }
    return done(0);
}

int CSerialPort::setup(int baudRate, unsigned dps)
{
    CLogHelper trace("CSerialPort::setup");
    if (handle() == nullptr) {
        SDK_LOG(logbit::system, "CSerialPort::setup", "Device is not opened.");
        return done(kNotOpened);
    }
    if (dps >= std::size(kDps)) {
        SDK_LOG(logbit::system, "CSerialPort::setup", "CSerialPort::setup - Not supported dps setting.");
        m_lastError.store(0);
        return kNotOpened;
    }
    // dps 5 is 8 data bits, even parity and one stop bit; dps 14 is 8 data bits, mark parity and
    // one stop bit.
    const DpsEntry& e = kDps[dps];
    return setup(baudRate, e.dataBits, e.parity, e.stopBits);
}

int CSerialPort::setup(int baudRate, int dataBits, int parity, int stopBits)
{
    CLogHelper trace("CSerialPort::setup");
    DCB dcb;
    if (const int code = readState(&dcb, "CSerialPort::setup", "Device is not opened.",
                                   "Unable to obtain DCB information.");
        code != 0)
        return done(code);
    // Passed on unchecked: the platform refuses what the line cannot take
    // (87) and changes nothing.
    dcb.BaudRate = static_cast<DWORD>(baudRate);
    dcb.ByteSize = static_cast<BYTE>(dataBits);
    dcb.Parity = static_cast<BYTE>(parity);
    dcb.StopBits = static_cast<BYTE>(stopBits);
    // Parity checking is turned on for any parity except NOPARITY, which is 0. getParity reads it
    // back the same way.
    dcb.fParity = parity != 0 ? 1 : 0;
    return writeState(dcb, "CSerialPort::setup", "Unable to set DCB information.");
}

int CSerialPort::setupDTR(int dtrControl)
{
    CLogHelper trace("CSerialPort::setupDTR");
    DCB dcb;
    if (const int code = readState(&dcb, "CSerialPort::setupDTR", "Device is not opened.",
                                   "Unable to obtain DCB information\n");
        code != 0)
        return done(code);
    // fDtrControl is a two-bit field, so only the low two bits are kept: 5 becomes 1.
    dcb.fDtrControl = static_cast<DWORD>(dtrControl) & 3u;
    return writeState(dcb, "CSerialPort::setupDTR", "CSerialPort::setupDTR - Unable to set DCB information\n");
}

int CSerialPort::setupRTS(int rtsControl)
{
    CLogHelper trace("CSerialPort::setupRTS");
    DCB dcb;
    if (const int code = readState(&dcb, "CSerialPort::setupRTS", "Device is not opened.",
                                   "Unable to obtain DCB information.");
        code != 0)
        return done(code);
    // fRtsControl is two bits wide as well, so values above 3 keep only their low two bits.
    dcb.fRtsControl = static_cast<DWORD>(rtsControl) & 3u;
    return writeState(dcb, "CSerialPort::setupRTS", "Unable to set DCB information");
}

int CSerialPort::setupHandshaking(int mode)
{
    CLogHelper trace("CSerialPort::setupHandshaking");
    DCB dcb;
    if (const int code = readState(&dcb, "CSerialPort::setupHandshaking", "Device is not opened.",
                                   "Unable to obtain DCB information.");
        code != 0)
        return done(code);
    // Per mode: CTS and DSR output flow, DTR and RTS control, XON/XOFF out
    // and in. 0 none, 1 hardware, 2 software, 3 lines simply on.
    struct Handshake {
        unsigned outxCts, outxDsr, dtrControl, rtsControl, outX, inX;
    };
    static const Handshake kModes[] = {
        {0, 0, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, 0, 0},
        {1, 1, DTR_CONTROL_HANDSHAKE, RTS_CONTROL_HANDSHAKE, 0, 0},
        {0, 0, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE, 1, 1},
        {0, 0, DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE, 0, 0},
    };
    // A mode outside 0 to 3 returns before anything is written, leaving the port's DCB unchanged.
    if (mode < 0 || mode >= static_cast<int>(std::size(kModes)))
        return done(kInvalidArg);
    const Handshake& h = kModes[mode];
    dcb.fOutxCtsFlow = h.outxCts;
    dcb.fOutxDsrFlow = h.outxDsr;
    dcb.fDtrControl = h.dtrControl;
    dcb.fRtsControl = h.rtsControl;
    dcb.fOutX = h.outX;
    dcb.fInX = h.inX;
    return writeState(dcb, "CSerialPort::setupHandshaking", "Unable to set DCB information.");
}

// Sets only the three read time-outs. The write time-outs read from the port are written back as
// they were.
int CSerialPort::setupReadTimeouts(unsigned interval, unsigned totalConstant, unsigned totalMultiplier)
{
    CLogHelper trace("CSerialPort::setupReadTimeouts");
    const HANDLE h = handle();
    if (h == nullptr) {
        SDK_LOG(logbit::system, "CSerialPort::setupReadTimeouts", "Device is not opened.");
        return done(kNotOpened);
    }
    COMMTIMEOUTS t{};
    if (!GetCommTimeouts(h, &t)) {
        const int code = lastSystemError();
        SDK_LOG(logbit::system, "CSerialPort::setupReadTimeouts", "Unable to obtain timeout information.");
        return done(code);
    }
    t.ReadIntervalTimeout = interval;
    t.ReadTotalTimeoutConstant = totalConstant;
    t.ReadTotalTimeoutMultiplier = totalMultiplier;
    if (!SetCommTimeouts(h, &t)) {
        const int code = lastSystemError();
        SDK_LOG(logbit::system, "CSerialPort::setupReadTimeouts", "Unable to set timeout information.");
        return done(code);
    }
    return done(0);
}

int CSerialPort::setupReadTimeouts(int mode)
{
    CLogHelper trace("CSerialPort::setupReadTimeouts");
    const HANDLE h = handle();
    if (h == nullptr) {
        SDK_LOG(logbit::system, "CSerialPort::setupReadTimeouts", "Device is not opened.");
        return done(kNotOpened);
    }
    COMMTIMEOUTS t{};
    if (!GetCommTimeouts(h, &t)) {
        const int code = lastSystemError();
        SDK_LOG(logbit::system, "CSerialPort::setupReadTimeouts", "Unable to obtain timeout information.");
        return done(code);
    }
    if (mode == 0)
        t.ReadIntervalTimeout = MAXDWORD;  // a read returns at once with what has arrived
    else if (mode == 1)
        t.ReadIntervalTimeout = 0;  // a read waits for the full count
    else
        return done(kInvalidArg);
    // Both modes clear the total limits. In mode 1 a read then blocks until its whole count
    // arrives, which readWaitMs reports as INFINITE.
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = 0;
    if (!SetCommTimeouts(h, &t)) {
        const int code = lastSystemError();
        SDK_LOG(logbit::system, "CSerialPort::setupReadTimeouts", "Unable to set timeout information.");
        return done(code);
    }
    return done(0);
}

int CSerialPort::setupQueueSize(int inputSize, int outputSize)
{
    CLogHelper trace("CSerialPort::setupQueueSize");
    const HANDLE h = handle();
    if (h == nullptr) {
        SDK_LOG(logbit::system, "CSerialPort::setupQueueSize", "Device is not opened.");
        return done(kNotOpened);
    }
    // Both sizes zero means the driver's queue sizes are kept and nothing is called.
    if (inputSize == 0 && outputSize == 0)
        return done(0);
    if (!SetupComm(h, static_cast<DWORD>(inputSize), static_cast<DWORD>(outputSize))) {
        const int code = lastSystemError();
        SDK_LOG(logbit::system, "CSerialPort::setupQueueSize", " Unable to setup the COM-port.");
        // A failed resize closes the port, so later calls fail as not opened.
        close();
        return done(code);
    }
    return done(0);
}

int CSerialPort::getBaudrate()
{
    CLogHelper trace("CSerialPort::getBaudrate");
    DCB dcb;
    const int code = readState(&dcb, "CSerialPort::getBaudrate", "Device is not opened.",
                               "Unable to obtain DCB information.");
    done(code);
    // Like the other DCB getters below, this returns -1 when the DCB cannot be read; done receives
    // the code either way.
    return code != 0 ? -1 : static_cast<int>(dcb.BaudRate);
}

int CSerialPort::getDataBits()
{
    CLogHelper trace("CSerialPort::getDataBits");
    DCB dcb;
    const int code = readState(&dcb, "CSerialPort::getDataBits", "CSerialPort::GetDataBits - Device is not opened.",
                               "CSerialPort::GetDataBits - Unable to obtain DCB information.");
    done(code);
    return code != 0 ? -1 : dcb.ByteSize;
}

int CSerialPort::getParity()
{
    CLogHelper trace("CSerialPort::getParity");
    DCB dcb;
    const int code = readState(&dcb, "CSerialPort::getParity", "CSerialPort::GetParity - Device is not opened.",
                               "CSerialPort::GetParity - Unable to obtain DCB information.");
    done(code);
    if (code != 0)
        return -1;
    // Returns 0 while parity checking is off, even if the DCB's Parity field holds another value.
    return dcb.fParity != 0 ? dcb.Parity : 0;
}

int CSerialPort::getStopBits()
{
    CLogHelper trace("CSerialPort::getStopBits");
    DCB dcb;
    const int code = readState(&dcb, "CSerialPort::getStopBits", "CSerialPort::GetStopBits - Device is not opened.",
                               "CSerialPort::GetStopBits - Unable to obtain DCB information.");
    done(code);
    return code != 0 ? -1 : dcb.StopBits;
}

int CSerialPort::getHandshaking()
{
    CLogHelper trace("CSerialPort::getHandshaking");
    DCB dcb;
    const int code = readState(&dcb, "CSerialPort::getHandshaking", "Device is not opened.",
                               "Unable to obtain DCB information.");
    done(code);
    if (code != 0)
        return -1;
    // Maps back to setupHandshaking's modes: DTR and RTS handshake gives 1, XON/XOFF both ways
    // gives 2. Mode 3 (lines simply on) and any other mix read as 0.
    if (dcb.fDtrControl == DTR_CONTROL_HANDSHAKE && dcb.fRtsControl == RTS_CONTROL_HANDSHAKE)
        return 1;
    if (dcb.fOutX != 0 && dcb.fInX != 0)
        return 2;
    return 0;
}

int CSerialPort::setEventChar(char character, bool addToMask)
{
    CLogHelper trace("CSerialPort::setEventChar");
    DCB dcb;
    if (const int code = readState(&dcb, "CSerialPort::setEventChar", "Device is not opened.",
                                   "Unable to obtain DCB information.");
        code != 0)
        return done(code);
    dcb.EvtChar = character;
    if (addToMask)
        setMask(getEventMask() | EV_RXFLAG);
    return writeState(dcb, "CSerialPort::setEventChar", "Unable to set DCB information.");
}

int CSerialPort::setMask(unsigned mask)
{
    CLogHelper trace("CSerialPort::setMask");
    const HANDLE h = handle();
    if (h == nullptr) {
        SDK_LOG(logbit::system, "CSerialPort::setMask", "Device is not opened.");
        return done(kNotOpened);
    }
    if (!SetCommMask(h, mask)) {
        const int code = lastSystemError();
        SDK_LOG(logbit::system, "CSerialPort::setMask", "Unable to set event mask.");
        return done(code);
    }
    // The mask is cached only after the platform accepts it. getEventMask and getEventType read
    // this cache, not the port.
    m_eventMask.store(mask);
    return done(0);
}

int CSerialPort::waitEvent()
{
    CLogHelper trace("CSerialPort::waitEvent");
    const HANDLE h = handle();
    if (h == nullptr) {
        SDK_LOG(logbit::system, "CSerialPort::waitEvent", "Device is not opened.");
        return done(kNotOpened);
    }
    DWORD events = 0;
    // Blocks until an event in the mask occurs, since the handle has no overlapped I/O. The events
    // are kept for getEventType.
    if (!WaitCommEvent(h, &events, nullptr)) {
        const int code = lastSystemError();
        SDK_LOG(logbit::system, "CSerialPort::waitEvent", "Unable to wait for COM event.");
        return done(code);
    }
    m_lastEvent.store(events);
    return done(0);
}

unsigned CSerialPort::getEventMask()
{
    if (handle() == nullptr) {
        SDK_LOG(logbit::system, "CSerialPort::getEventMask", "Device is not opened.");
        done(kNotOpened);
        return 0;
    }
    done(0);
    // The value last accepted by setMask, or 0 without a handle.
    return m_eventMask.load();
}

char CSerialPort::getEventChar()
{
    CLogHelper trace("CSerialPort::getEventChar");
    DCB dcb;
    const int code = readState(&dcb, "CSerialPort::getEventChar", "Device is not opened.",
                               "Unable to obtain DCB information.");
    done(code);
    // Returns 0 both when the DCB cannot be read and when the event character is 0.
    return code != 0 ? 0 : dcb.EvtChar;
}

int CSerialPort::getTimeout(COMMTIMEOUTS* timeouts)
{
    CLogHelper trace("CSerialPort::getTimeout");
    const HANDLE h = handle();
    if (h == nullptr) {
        SDK_LOG(logbit::system, "CSerialPort::getTimeout", "Device is not opened.");
        return done(kNotOpened);
    }
    if (!GetCommTimeouts(h, timeouts)) {
        const int code = lastSystemError();
        SDK_LOG(logbit::system, "CSerialPort::getTimeout", "Unable to obtain timeout information.");
        return done(code);
    }
    return done(0);
}

int CSerialPort::setTimeout(COMMTIMEOUTS timeouts)
{
    CLogHelper trace("CSerialPort::setTimeout");
    const HANDLE h = handle();
    if (h == nullptr) {
        SDK_LOG(logbit::system, "CSerialPort::setTimeout", "Device is not opened.");
        return done(kNotOpened);
    }
    if (!SetCommTimeouts(h, &timeouts)) {
        const int code = lastSystemError();
        SDK_LOG(logbit::system, "CSerialPort::setTimeout", "Unable to set timeout information.");
        return done(code);
    }
    return done(0);
}

int CSerialPort::getDCB(DCB* dcb)
{
    CLogHelper trace("CSerialPort::getDCB");
    DCB local;
    const int code = readState(&local, "CSerialPort::getDCB", "Device is not opened.",
                               "Unable to obtain DCB information.");
    // dcb may be null: the code is still returned and the DCB is dropped.
    if (code == 0 && dcb != nullptr)
        *dcb = local;
    return done(code);
}

int CSerialPort::setDCB(DCB* dcb)
{
    CLogHelper trace("CSerialPort::setDCB");
    const HANDLE h = handle();
    if (h == nullptr) {
        SDK_LOG(logbit::system, "CSerialPort::setDCB", "Device is not opened.");
        return done(kNotOpened);
    }
    // Writes the caller's DCB whole, unlike the other setters, which change only their own fields
    // of the port's current DCB.
    if (!SetCommState(h, dcb)) {
        const int code = lastSystemError();
        SDK_LOG(logbit::system, "CSerialPort::setDCB", "Unable to set DCB information.");
        return done(code);
    }
    return done(0);
}

bool CSerialPort::modemBit(DWORD bits, const char* method, const char* failed)
{
    const HANDLE h = handle();
    if (h == nullptr) {
        m_repeats.failed(logbit::system, method, "Device is not opened.");
        done(kNotOpened);
        return false;
    }
    DWORD status = 0;
    if (!GetCommModemStatus(h, &status)) {
        const int code = lastSystemError();
        m_repeats.failed(logbit::system, method, failed);
        done(code);
        return false;
    }
    m_repeats.succeeded(method);
    done(0);
    // True when any of `bits` is on, so isSignalOn(MS_CTS_ON | MS_DSR_ON) is true with DSR alone.
    // False also covers a missing handle or a failed status call, so false alone does not mean the
    // line is off.
    return (status & bits) != 0;
}

bool CSerialPort::getCTS()
{
    return modemBit(MS_CTS_ON, "CSerialPort::getCTS", "Unable to obtain the modem status.");
}

bool CSerialPort::getDSR()
{
    return modemBit(MS_DSR_ON, "CSerialPort::getDSR", "Unable to obtain the modem status.");
}

bool CSerialPort::getRing()
{
    return modemBit(MS_RING_ON, "CSerialPort::getRing", "Unable to obtain the modem status");
}

bool CSerialPort::getRLSD()
{
    return modemBit(MS_RLSD_ON, "CSerialPort::getRLSD", "Unable to obtain the modem status");
}

bool CSerialPort::isSignalOn(unsigned mask)
{
    return modemBit(mask, "CSerialPort::isSignalOn", "Unable to obtain the modem status");
}

int CSerialPort::Break()
{
    CLogHelper trace("CSerialPort::Break");
    const HANDLE h = handle();
    if (h == nullptr) {
        SDK_LOG(logbit::system, "CSerialPort::Break", "Device is not opened.");
        return done(kNotOpened);
    }
    // Holds a break on the line for 100 ms, blocking the caller for that time.
    SetCommBreak(h);
    Sleep(100);
    ClearCommBreak(h);
    return done(0);
}

unsigned CSerialPort::getError()
{
    CLogHelper trace("CSerialPort::getError");
    const HANDLE h = handle();
    if (h == nullptr) {
        SDK_LOG(logbit::system, "CSerialPort::getError", "Device is not opened.");
        done(kNotOpened);
        return 0;
    }
    DWORD errors = 0;
    // ClearCommError also clears the port's error flags, so each error is seen by one call only. A
    // result of 0 means either no error or a failed call.
    if (!ClearCommError(h, &errors, nullptr)) {
        const int code = lastSystemError();
        SDK_LOG(logbit::system, "CSerialPort::getError", "Unable to obtain COM status.");
        done(code);
        return 0;
    }
    done(0);
    return errors;
}

unsigned CSerialPort::getEventType()
{
    if (handle() == nullptr) {
        SDK_LOG(logbit::system, "CSerialPort::getEventType", "Device is not opened.");
        done(kNotOpened);
        return 0;
    }
    done(0);
    // Only events still in the mask count. The stored events are cleared in the same step, so each
    // wait's events are returned once. Example: with mask EV_RXCHAR|EV_BREAK and last events
    // EV_RXCHAR|EV_ERR, the call gives EV_RXCHAR and the next call gives 0.
    return m_eventMask.load() & m_lastEvent.exchange(0);
}
