// The header of a SYN-framed data packet (device to host):
//     0x16 (SYN), 0xFE or 0x7E, payload length (4 bytes, little-endian), 0x0D
// followed by the payload; there is no trailer. Whatever reads a scanner's
// stream (the stream parser, and through CDataPacketFilter the menu
// transport and the sync ping) asks packetAt where a packet starts and how
// long it is, so that all of them split the same bytes the same way.
//
// A payload names what it holds by its first six bytes, in any case:
// "MSGGET" a barcode, "IMGSHP" an image, anything else plain data
// (payloadKind). A packet whose payload holds another packet's whole header
// followed by one of those names announced the wrong length: a scanner's
// label or image never carries the start of the next one, so such a payload
// is a run of other packets, not a record (recordStartIn).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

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
    tooLong,    // a whole header announcing more than the size guard: corrupt
};

// What the `available` bytes at `bytes` (at least one) begin with; for a
// packet (and a header too long to be one), `length` gets the payload
// length its header announces. Once the line has fallen quiet, undecided
// counts as none.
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
    length = littleEndian32(bytes + 2);
    return length > kMaxPayloadLength ? Start::tooLong : Start::packet;
}

enum class Payload {
    other,    // plain data
    barcode,  // "MSGGET"
    image,    // "IMGSHP"
};

constexpr std::size_t kPayloadNameLength = 6;

namespace detail {

// Six bytes, least significant first, with bit 5 of each set: every ASCII
// letter in lower case. A byte matches a name's letter in either case
// exactly when it equals the letter with bit 5 set (only 'M' and 'm' give
// 'm' so), and every name byte is a letter. Compared this way, the device's
// bytes match the same whatever locale the host program has set. Written
// as four bytes and two, which the compiler reads at once.
constexpr std::uint64_t folded(const unsigned char* bytes)
{
    const std::uint32_t low = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8)
        | (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    const std::uint32_t high = static_cast<std::uint32_t>(bytes[4]) | (static_cast<std::uint32_t>(bytes[5]) << 8);
    return ((static_cast<std::uint64_t>(high) << 32) | low) | 0x202020202020ULL;
}

constexpr std::uint64_t foldedName(const char (&name)[kPayloadNameLength + 1])
{
    unsigned char bytes[kPayloadNameLength] = {};
    for (std::size_t i = 0; i < kPayloadNameLength; ++i) {
        bytes[i] = static_cast<unsigned char>(name[i]);
    }
    return folded(bytes);
}

constexpr std::uint64_t kBarcodeName = foldedName("MSGGET");
constexpr std::uint64_t kImageName = foldedName("IMGSHP");

}  // namespace detail

// What the `available` bytes of a payload at `bytes` name.
inline Payload payloadKind(const unsigned char* bytes, std::size_t available)
{
    if (available < kPayloadNameLength) {
        return Payload::other;
    }
    const std::uint64_t name = detail::folded(bytes);
    return name == detail::kBarcodeName ? Payload::barcode
        : name == detail::kImageName    ? Payload::image
                                        : Payload::other;
}

// Where a record packet (a whole header followed by a barcode or image
// name) starts inside the `received` bytes of a payload at `payload`; -1
// when none does. Only starts from `checked` on are looked at; on return
// `checked` is the first start that the bytes received so far could not
// decide, so that a payload that arrives in pieces is looked at once.
constexpr std::size_t kNoRecordStart = static_cast<std::size_t>(-1);

// Whether any of the `count` bytes at `bytes` is a SYN. Every payload is
// looked at this way, and a label's is short and holds none: up to 64
// bytes are four blocks of sixteen (the later ones overlapping the last),
// so that neither the blocks nor the bytes take a branch that a label's
// length decides.
[[gnu::always_inline]] inline bool holdsSyn(const unsigned char* bytes, std::size_t count)
{
    using Block = unsigned char __attribute__((vector_size(16)));
    using Matches = signed char __attribute__((vector_size(16)));
    constexpr std::size_t kBlock = sizeof(Block);
    if (count < kBlock) {
        bool found = false;
        for (std::size_t at = 0; at < count; ++at) {
            found |= bytes[at] == kSyn;
        }
        return found;
    }
    const auto synsIn = [](const unsigned char* at) {
        Block block;
        std::memcpy(&block, at, sizeof block);
        return static_cast<Matches>(block == kSyn);
    };
    const std::size_t lastBlock = count - kBlock;
    Matches found = synsIn(bytes + lastBlock);
    if (count <= 4 * kBlock) {
        for (std::size_t block = 0; block < 3; ++block) {
            found |= synsIn(bytes + std::min(block * kBlock, lastBlock));
        }
    } else {
        for (std::size_t at = 0; at < lastBlock; at += kBlock) {
            found |= synsIn(bytes + at);
        }
    }
    std::uint64_t halves[2];
    std::memcpy(halves, &found, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

namespace detail {

// recordStartIn past its quick look: from `checked` to `last`, some byte is
// a SYN.
[[gnu::noinline]] inline std::size_t recordStartAfterSyn(const unsigned char* payload, std::size_t last,
                                                          std::size_t& checked)
{
    for (std::size_t at = checked; at <= last; ++at) {
        const void* syn = std::memchr(payload + at, kSyn, last - at + 1);
        if (syn == nullptr) {
            break;
        }
        at = static_cast<std::size_t>(static_cast<const unsigned char*>(syn) - payload);
        std::uint32_t length = 0;
        if (packetAt(payload + at, kHeaderLength, length) == Start::packet
            && payloadKind(payload + at + kHeaderLength, kPayloadNameLength) != Payload::other) {
            checked = at;
            return at;
        }
    }
    checked = last + 1;
    return kNoRecordStart;
}

}  // namespace detail

[[gnu::always_inline]] inline std::size_t recordStartIn(const unsigned char* payload, std::size_t received,
                                                        std::size_t& checked)
{
    constexpr std::size_t kStartLength = kHeaderLength + kPayloadNameLength;
    if (received < kStartLength) {
        return kNoRecordStart;
    }
    const std::size_t last = received - kStartLength;  // the last start the bytes decide
    if (checked > last) {
        return kNoRecordStart;
    }
    // All the bytes received are looked at, not only the starts the bytes
    // decide: more bytes at once cost less here than a shorter look, and a
    // SYN too late to start a packet is sorted out below.
    if (!holdsSyn(payload + checked, received - checked)) [[likely]] {
        checked = last + 1;
        return kNoRecordStart;
    }
    return detail::recordStartAfterSyn(payload, last, checked);
}

}  // namespace synpacket
