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

// A record packet's start: a whole header followed by a barcode's or an
// image's name.
constexpr std::size_t kRecordStartLength = kHeaderLength + kPayloadNameLength;

enum class Likeness {
    none,     // the bytes are no record start
    partial,  // they begin like one, and too few have come to tell
    whole,    // a record start
};

// How the `available` bytes at `bytes` (at least one) compare with a record
// packet's start.
inline Likeness recordStartAt(const unsigned char* bytes, std::size_t available)
{
    if (bytes[0] != kSyn) {
        return Likeness::none;
    }
    if (available < 2) {
        return Likeness::partial;
    }
    if (bytes[1] != 0xFE && bytes[1] != 0x7E) {
        return Likeness::none;
    }
    if (available < kHeaderLength) {
        return Likeness::partial;
    }
    std::uint32_t length = 0;
    if (packetAt(bytes, kHeaderLength, length) != Start::packet) {
        return Likeness::none;
    }
    // The name's letters, in either case, as far as they have come.
    static constexpr char kNames[2][kPayloadNameLength + 1] = {"msgget", "imgshp"};
    const std::size_t named = std::min(available - kHeaderLength, kPayloadNameLength);
    for (const char* name : kNames) {
        bool alike = true;
        for (std::size_t i = 0; i < named && alike; ++i) {
            alike = (bytes[kHeaderLength + i] | 0x20) == static_cast<unsigned char>(name[i]);
        }
        if (alike) {
            return named == kPayloadNameLength ? Likeness::whole : Likeness::partial;
        }
    }
    return Likeness::none;
}

// No record start (recordStartIn).
constexpr std::size_t kNoRecordStart = static_cast<std::size_t>(-1);

namespace detail {

// A header's last byte, six bytes after its SYN.
constexpr std::size_t kCrOffset = kHeaderLength - 1;

using Block = unsigned char __attribute__((vector_size(16)));
using Matches = signed char __attribute__((vector_size(16)));
constexpr std::size_t kBlock = sizeof(Block);

[[gnu::always_inline]] inline bool anyOf(Matches found)
{
    std::uint64_t halves[2];
    std::memcpy(halves, &found, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// The 16 bytes at `at` that equal `value`.
[[gnu::always_inline]] inline Matches equalAt(const unsigned char* at, unsigned char value)
{
    Block block;
    std::memcpy(&block, at, sizeof block);
    return static_cast<Matches>(block == value);
}

// The places among the 16 at `at` that hold a SYN with a CR six bytes
// after it, a header's outline (reads 22 bytes).
[[gnu::always_inline]] inline Matches outlinesAt(const unsigned char* at)
{
    return equalAt(at, kSyn) & equalAt(at + kCrOffset, 0x0D);
}

// Whether any of the `count` bytes at `bytes` is a SYN. A label's payload
// is short and holds none: up to 64 bytes are four blocks of sixteen (the
// later ones overlapping the last), so that neither the blocks nor the
// bytes take a branch that a label's length decides.
[[gnu::always_inline]] inline bool holdsSyn(const unsigned char* bytes, std::size_t count)
{
    if (count < kBlock) {
        bool found = false;
        for (std::size_t at = 0; at < count; ++at) {
            found |= bytes[at] == kSyn;
        }
        return found;
    }
    const std::size_t lastBlock = count - kBlock;
    Matches found = equalAt(bytes + lastBlock, kSyn);
    for (std::size_t block = 0; block < 3; ++block) {
        found |= equalAt(bytes + std::min(block * kBlock, lastBlock), kSyn);
    }
    return anyOf(found);
}

// Whether any of the `count` places at `bytes` (which holds count + 6
// bytes) begins a header's outline. Only a place so can begin a packet,
// and an image's bytes hold a lone SYN every few hundred bytes but an
// outline every few ten thousand: a long stretch is looked at for the
// outlines straight away, two comparisons a place, in the widest blocks
// the processor has (SynPacketHeader.cpp).
bool holdsOutline(const unsigned char* bytes, std::size_t count);
// The ways it looks, for tests: in blocks of 16, and where the processor
// has them (hasBlocksOf32, hasBlocksOf64), in blocks of 32 and of 64.
bool holdsOutlineInBlocksOf16(const unsigned char* bytes, std::size_t count);
bool holdsOutlineInBlocksOf32(const unsigned char* bytes, std::size_t count);
bool holdsOutlineInBlocksOf64(const unsigned char* bytes, std::size_t count);
bool hasBlocksOf32();
bool hasBlocksOf64();

// recordStartIn past its quick look: some place from `checked` to `limit`
// may hold a SYN (a label's that does, or a long stretch, not looked at).
std::size_t recordStartNearASyn(const unsigned char* payload, std::size_t available, std::size_t limit,
                                std::size_t& checked);

}  // namespace detail

// Where a record packet starts inside a payload of `length` bytes at
// `payload`, of which `available` have come (when the payload is whole,
// the bytes that came after it count too, up to kRecordStartLength - 1 of
// them): a start at the payload's last bytes that the bytes after it
// complete is a start inside it, since its header announced a few bytes
// too many. kNoRecordStart when none is. Only the places from `checked` on
// are looked at; on return `checked` is the first place that the bytes so
// far cannot tell (a start found, one begun and not yet whole, or the end
// of what has come), so that a payload that arrives in pieces is looked at
// once. When `checked` ends below `length` with the payload whole, its last
// bytes may yet begin a start: only the next bytes, or a quiet line, tell.
//
// This is why a label that holds a whole record start is split there on
// purpose: the wire format gives a payload no way to tell its own bytes
// from a packet that came inside its announced length, and scanners do send
// headers that announce too much, while a printed code carrying a header
// and a record's name is rare. Losing such a label costs one scan; taking
// labels into another's payload would lose every label behind it.
[[gnu::always_inline]] inline std::size_t recordStartIn(const unsigned char* payload, std::size_t available,
                                                        std::size_t length, std::size_t& checked)
{
    const std::size_t limit = std::min(available, length);  // the places that have come
    if (checked >= limit) {
        return kNoRecordStart;
    }
    // A start begins with a SYN: a label's few places, which hold none, are
    // told at once.
    if (limit - checked <= 4 * detail::kBlock && !detail::holdsSyn(payload + checked, limit - checked)) [[likely]] {
        checked = limit;
        return kNoRecordStart;
    }
    return detail::recordStartNearASyn(payload, available, limit, checked);
}

}  // namespace synpacket
