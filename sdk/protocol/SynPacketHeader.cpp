#include "SynPacketHeader.h"

namespace synpacket::detail {

// The plain look: blocks of sixteen, four at a turn, the last block
// overlapping the ones before it.
bool holdsStartPairInBlocksOf16(const unsigned char* bytes, std::size_t count)
{
    if (count < kBlock) {
        bool found = false;
        for (std::size_t at = 0; at < count; ++at) {
            found |= bytes[at] == kSyn && (bytes[at + 1] == 0xFE || bytes[at + 1] == 0x7E);
        }
        return found;
    }
    Matches found = startPairsAt(bytes + count - kBlock);
    std::size_t at = 0;
    for (; at + 4 * kBlock <= count; at += 4 * kBlock) {
        found |= startPairsAt(bytes + at) | startPairsAt(bytes + at + kBlock) | startPairsAt(bytes + at + 2 * kBlock)
            | startPairsAt(bytes + at + 3 * kBlock);
    }
    for (; at + kBlock <= count; at += kBlock) {
        found |= startPairsAt(bytes + at);
    }
    return anyOf(found);
}

#if defined(__x86_64__)
namespace {

using Wide = unsigned char __attribute__((vector_size(32)));
constexpr std::size_t kWide = sizeof(Wide);

// As startPairsAt, 32 places at once (reads 33 bytes).
[[gnu::target("avx2"), gnu::always_inline]] inline Wide startPairsAt32(const unsigned char* at)
{
    Wide here;
    Wide next;
    std::memcpy(&here, at, sizeof here);
    std::memcpy(&next, at + 1, sizeof next);
    // 0xFE and 0x7E differ in their top bit alone.
    return static_cast<Wide>(here == kSyn) & static_cast<Wide>((next | 0x80) == 0xFE);
}

}  // namespace

// The same look in blocks of 32 on a processor that has them: an image's
// bytes then cost about half as much.
[[gnu::target("avx2")]] bool holdsStartPairInBlocksOf32(const unsigned char* bytes, std::size_t count)
{
    if (count < kWide) {
        return holdsStartPairInBlocksOf16(bytes, count);
    }
    // The last block overlaps the ones before it.
    Wide found = startPairsAt32(bytes + count - kWide);
    std::size_t at = 0;
    for (; at + 4 * kWide <= count; at += 4 * kWide) {
        found |= startPairsAt32(bytes + at) | startPairsAt32(bytes + at + kWide)
            | startPairsAt32(bytes + at + 2 * kWide) | startPairsAt32(bytes + at + 3 * kWide);
    }
    for (; at + kWide <= count; at += kWide) {
        found |= startPairsAt32(bytes + at);
    }
    std::uint64_t quarters[4];
    std::memcpy(quarters, &found, sizeof quarters);
    return (quarters[0] | quarters[1] | quarters[2] | quarters[3]) != 0;
}
#else
bool holdsStartPairInBlocksOf32(const unsigned char* bytes, std::size_t count)
{
    return holdsStartPairInBlocksOf16(bytes, count);
}
#endif

bool hasBlocksOf32()
{
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

bool holdsStartPairLong(const unsigned char* bytes, std::size_t count)
{
#if defined(__x86_64__)
    static const auto look = hasBlocksOf32() ? &holdsStartPairInBlocksOf32 : &holdsStartPairInBlocksOf16;
    return look(bytes, count);
#else
    return holdsStartPairInBlocksOf16(bytes, count);
#endif
}

}  // namespace synpacket::detail
