#include "discovery/CSerialProbePort.h"

#include "ports/CBreaker.h"

namespace {

// Bytes the filter may hold back undecided (a SYN and the start of a
// header): more than these gone into packets means a packet began.
constexpr std::size_t kUndecided = 6;

}  // namespace

int CSerialProbePort::read(unsigned char* buffer, int size, unsigned int* count)
{
    unsigned int local = 0;
    unsigned int* got = count != nullptr ? count : &local;
    const int result = CSerialPort::read(buffer, size, got);
    if (result == 0 && buffer != nullptr && *got > 0)
        note(buffer, *got);
    return result;
}

void CSerialProbePort::note(const unsigned char* bytes, std::size_t count)
{
    m_read += count;
    const std::size_t before = m_outside.size();
    m_packets.take(bytes, count, m_outside);
    m_emitted += m_outside.size() - before;
    if (m_read > m_emitted + kUndecided || CBreaker::findAnswer(m_outside))
        m_heard = true;
}

void CSerialProbePort::forget()
{
    m_packets = CDataPacketFilter();
    m_outside.clear();
    m_read = 0;
    m_emitted = 0;
    m_heard = false;
}
