// The serial port a search probes a device on. Whoever reads it (the sync
// ping, its drain, the menu queries) reads through it, and it notes whether
// what came showed a scanner: the sync ping's answer outside data packets,
// or a data packet. On a busy machine a scanner's answer can reach the host
// after the ping at the right line setting gave up, and be drained at the
// next setting instead: the search then knows that a scanner is there and
// probes the port again rather than give it up.
//
// Used on the searching thread only, like any CSerialPort.
#pragma once

#include "ports/CSerialPort.h"
#include "protocol/CDataPacketFilter.h"

#include <cstddef>
#include <string>

class CSerialProbePort : public CSerialPort {
public:
    CSerialProbePort() = default;
    ~CSerialProbePort() override = default;

    using CSerialPort::read;
    int read(unsigned char* buffer, int size, unsigned int* count) override;

    // Since the port was made or last told to forget: a read brought the
    // ping's answer or a data packet's bytes.
    bool heardScanner() const { return m_heard; }
    void forget();

private:
    void note(const unsigned char* bytes, std::size_t count);

    CDataPacketFilter m_packets;
    std::string m_outside;  // the last bytes outside packets, which may begin an answer
    std::size_t m_read = 0;     // bytes read since forget()
    std::size_t m_emitted = 0;  // of them, outside packets so far
    bool m_heard = false;
};
