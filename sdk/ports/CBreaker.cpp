#include "ports/CBreaker.h"

#include "base/CLogHelper.h"
#include "base/CScanningSDK.h"
#include "ports/CFilterDriver.h"
#include "ports/CSerialPort.h"
#include "protocol/CHandshakingHandler.h"
#include "protocol/CLateLook.h"

#include "platform/time.h"

#include <cstring>
#include <utility>

namespace {

constexpr unsigned char kSyncCommand[4] = {0x16, 0x43, 0x0D, 0x00};
constexpr unsigned char kAck = 0x06;
constexpr std::size_t kAnswerLength = 4;
constexpr int kDefaultReadCount = 6;
constexpr int kReadDelayMs = 2;

struct BaudTuning {
    int baudRate;
    int readCount;
    int transactionTimeoutMs;  // 0: no reset of the filter driver
};

// 4800 baud reads 16 times, not 24.
constexpr BaudTuning kTuning[] = {
    {300, 384, 320000},  {600, 192, 160000}, {1200, 96, 80000}, {2400, 48, 40000}, {4800, 16, 20000},
    {9600, 8, 0},        {19200, 8, 0},      {38400, 5, 0},     {57600, 5, 0},     {115200, 5, 0},
};

// The row of the tuning table for a baud rate; null outside the table.
const BaudTuning* tuningFor(int baudRate)
{
    for (const BaudTuning& t : kTuning)
        if (t.baudRate == baudRate)
            return &t;
    return nullptr;
}

}  // namespace

bool CBreaker::detect()
{
    return false;
}

void CBreaker::restore() {}

namespace {

// Reads what the port holds, as far as a ping reads at most: a port that
// notes what it reads (the search's) then sees a scanner's answer that came
// too late for the last ping, where a purge alone would throw it away
// unseen.
void readPending(CSerialPort& port)
{
    unsigned char chunk[256];
    std::size_t total = 0;
    unsigned int n = 0;
    while (total < CBreaker::kAnswerSearchLimit && port.read(chunk, static_cast<int>(sizeof chunk), &n) == 0 &&
           n > 0)
        total += n;
}

}  // namespace

bool CBreaker::verifyPing(const unsigned char* answer)
{
    if (answer[0] != 0x06 || answer[1] != 0x15)
        return false;
    return (answer[2] == 0x5E && answer[3] == 0x5F) || (answer[2] == 0xDE && answer[3] == 0xDF);
}

int CBreaker::replyWindowMs(int baudRate, bool usbSerial)
{
    const BaudTuning* tuning = usbSerial ? nullptr : tuningFor(baudRate);
    return (tuning != nullptr ? tuning->readCount : kDefaultReadCount) * kReadDelayMs;
}

void CBreaker::readRaw(unsigned char* buffer, unsigned capacity, unsigned* count, unsigned expected)
{
    *count = 0;
    CLateLook::readUntilQuiet(*m_portInfo, *this, [&] { return std::pair(buffer + *count, capacity - *count); },
                              [&](unsigned n) {
                                  *count += n;
                                  return expected != 0 && *count >= expected;
                              });
}

bool CBreaker::findAnswer(std::string& outside)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(outside.data());
    bool answered = false;
    for (std::size_t at = 0; !answered && at + kAnswerLength <= outside.size(); ++at)
        answered = verifyPing(bytes + at);
    // Only the last bytes may still begin an answer.
    if (outside.size() >= kAnswerLength)
        outside.erase(0, outside.size() - (kAnswerLength - 1));
    return answered;
}

bool CBreaker::readAnswer()
{
    // Labels the scanner scans meanwhile come as data packets around the
    // answer; they are stepped over (and dropped: nobody collects data
    // while a port is being pinged). A line that keeps talking without an
    // answer is given up after kAnswerSearchLimit bytes.
    m_packets = CDataPacketFilter();
    m_outside.clear();
    bool answered = false;
    bool full = false;
    unsigned char chunk[64];
    std::size_t total = 0;
    CLateLook::readUntilQuiet(*m_portInfo, *this, [&] { return std::pair(chunk, static_cast<unsigned>(sizeof chunk)); },
                              [&](unsigned n) {
                                  total += n;
                                  m_packets.take(chunk, n, m_outside);
                                  answered = findAnswer(m_outside);
                                  full = total >= kAnswerSearchLimit;
                                  return answered || full;
                              });
    if (answered)
        return true;
    m_waitedOut = !full && !isStopped();
    // As far as this wait goes nothing more comes: a SYN too close to the
    // end to start a header is an ordinary byte. A look goes on from the
    // filter as it stands.
    CDataPacketFilter ended = m_packets;
    std::string rest = m_outside;
    ended.finish(rest);
    return findAnswer(rest);
}

bool CBreaker::answerOrPacketCameLate()
{
    bool answered = false;
    const CLateLook::Found found = CLateLook::look(*m_portInfo, *this, m_packets, [&](const CLateLook::Found& now) {
        std::string seen = m_outside + now.outside;
        answered = findAnswer(seen);
        return answered || now.wholePacket;
    });
    std::string seen = m_outside + found.outside;
    return answered || findAnswer(seen) || found.wholePacket;
}

bool CBreaker::pingWithLateLook(bool usbSerial, bool filterDriverPort)
{
    for (int late = 0;; ++late) {
        if (ping(usbSerial, filterDriverPort))
            return true;
        if (!m_waitedOut || late == kLatePings || isStopped() || !answerOrPacketCameLate())
            return false;
        SDK_LOG(logbit::retry, "CBreaker::pingWithLateLook",
                "The answer or a data packet came after the reply window: pinging again.");
    }
}

bool CBreaker::ping(bool usbSerial, bool filterDriverPort)
{
    CLogHelper trace("CBreaker::ping");
    m_lineNeverQuiet = false;
    m_waitedOut = false;
    if (m_portInfo == nullptr || m_portInfo->port == nullptr || !m_portInfo->port->isOpened()) {
        SDK_LOG(logbit::error, "CBreaker::ping", "Port isn't opened.");
        return false;
    }
    auto* port = dynamic_cast<CSerialPort*>(m_portInfo->port);
    if (port == nullptr) {
        SDK_LOG(logbit::error, "CBreaker::ping", "Disaster- the interface port in the PORTINFO.");
        return false;
    }
    if (isStopped()) {
        SDK_LOG(logbit::error, "CBreaker::ping", "Stopped.");
        return false;
    }
    readPending(*port);
    port->purge();
    m_portInfo->readCount = kDefaultReadCount;
    m_portInfo->readDelay = kReadDelayMs;

    if (!usbSerial) {
        if (const BaudTuning* t = tuningFor(port->getBaudrate())) {
            if (t->transactionTimeoutMs != 0 && filterDriverPort &&
                !CFilterDriver::resetTransTimeout(port->getHandle(), t->transactionTimeoutMs))
                return false;
            m_portInfo->readCount = t->readCount;
        }
    }

    CHandshakingHandler drain(port);
    drain.setCancelFlag(getCancelFlag());
    drain.setTimeout(getRemaingTimeout());
    if (!drain.clearPortData()) {
        m_lineNeverQuiet = drain.neverQuiet();
        return false;
    }

    unsigned char buffer[64] = {};
    std::memcpy(buffer, kSyncCommand, sizeof kSyncCommand);
    unsigned int written = 0;
    if (port->write(buffer, sizeof kSyncCommand, &written) != 0) {
        SDK_LOG(logbit::error, "CBreaker::ping", "Error happened during writing the SYNC Command to the port.");
        return false;
    }
    Sleep(10);
    const unsigned char ack = kAck;
    port->write(&ack, 1, &written);

    if (isStopped())
        return false;
    return readAnswer();
}
