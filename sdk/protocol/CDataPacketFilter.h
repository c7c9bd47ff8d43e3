// Separates the data packets that a scanner sends unasked (the labels it
// scans, SYN-framed) from the rest of what it sends: a host that waits for
// an answer (the sync ping's, a menu reply) takes the bytes outside packets
// and steps over every whole packet, whose payload may hold any bytes.
// Packets are told by synpacket::packetAt, as the stream parser tells them.
//
// Fed in pieces as they are read, on one thread. Between pieces it holds the
// bytes it cannot decide yet: a SYN and what follows it up to a whole
// header, or a packet whose payload is not complete (at most the size
// guard's worth), or a whole packet whose last bytes may begin the start of
// another record packet. When the line falls quiet (finish) before its
// payload is whole, or when the start of another record packet comes
// inside it or at its last bytes (synpacket::recordStartIn), such a
// packet's header announced more than was sent: the bytes after its header
// are scanned again, so an answer that came behind a broken packet is found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CDataPacketFilter {
public:
    // Appends to `outside` the bytes of the piece that lie outside data
    // packets, as far as they can be told yet.
    void take(const unsigned char* bytes, std::size_t count, std::string& outside);
    // The line has fallen quiet (or the caller reads no more): what was
    // held is decided with the bytes there are. A SYN too close to the end
    // to start a whole header is an ordinary byte; a packet whose payload is
    // not complete is no packet, and the scan goes on after its header.
    void finish(std::string& outside);

private:
    void scan(bool quiet, std::string& outside);
    enum class Verdict { whole, broken, undecided };
    // The packet whose header is at `at` in what is held and whose payload
    // is `length` bytes: whole, broken (another packet starts inside it),
    // or undecided until more bytes come. `checked` as for recordStartIn.
    Verdict judge(std::size_t at, std::uint32_t length, std::size_t& checked) const;

    std::vector<unsigned char> m_held;  // bytes not yet decided
    // While a packet is undecided, m_held begins with its header and
    // m_packetEnd is its whole length (header and payload); else 0.
    std::size_t m_packetEnd = 0;
    // Of that packet's payload, where the look for another packet's start
    // goes on.
    std::size_t m_checked = 0;
};
