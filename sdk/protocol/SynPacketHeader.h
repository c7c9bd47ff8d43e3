// The header of a SYN-framed data packet (device to host):
//     0x16 (SYN), 0xFE or 0x7E, payload length (4 bytes, little-endian), 0x0D
// followed by the payload; there is no trailer. Whatever reads a scanner's
// stream (the stream parser, and through CDataPacketFilter the menu
// transport and the sync ping) asks packetAt where a packet starts and how
// long it is, so that all of them split the same bytes the same way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace synpacket {

constexpr std::size_t kHeaderLength = 7;
constexpr unsigned char kSyn = 0x16;
// The size guard: the most payload a header may announce. A longer one is
// a corrupt header, not a packet (no scanner sends 10,000 KB at once).
constexpr std::uint32_t kMaxPayloadLength = 10240000;

// Four bytes as an unsigned number, least significant first.
inline std::uint32_t littleEndian32(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8)
        | (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

enum class Start {
    none,       // no packet starts here: the byte is an ordinary one
    undecided,  // a SYN with fewer bytes after it than a header needs
    packet,     // a header within the size guard
};

// What the `available` bytes at `bytes` (at least one) begin with; for a
// packet, `length` gets the payload length its header announces. Once the
// line has fallen quiet, undecided counts as none.
inline Start packetAt(const unsigned char* bytes, std::size_t available, std::uint32_t& length)
{
    if (bytes[0] != kSyn) {
        return Start::none;
    }
    if (available < kHeaderLength) {
        return Start::undecided;
    }
    if ((bytes[1] != 0xFE && bytes[1] != 0x7E) || bytes[6] != 0x0D) {
        return Start::none;
    }
    const std::uint32_t announced = littleEndian32(bytes + 2);
    if (announced > kMaxPayloadLength) {
        return Start::none;
    }
    length = announced;
    return Start::packet;
}

}  // namespace synpacket
