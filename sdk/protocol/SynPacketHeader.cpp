#include "SynPacketHeader.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace synpacket::detail {

// The plain look: blocks of sixteen, four at a turn, the last block
// overlapping the ones before it.
bool holdsOutlineInBlocksOf16(const unsigned char* bytes, std::size_t count)
{
    if (count < kBlock) {
        bool found = false;
        for (std::size_t at = 0; at < count; ++at) {
            found |= bytes[at] == kSyn && bytes[at + kCrOffset] == 0x0D;
        }
        return found;
    }
    Matches found = outlinesAt(bytes + count - kBlock);
    std::size_t at = 0;
    for (; at + 4 * kBlock <= count; at += 4 * kBlock) {
        found |= outlinesAt(bytes + at) | outlinesAt(bytes + at + kBlock) | outlinesAt(bytes + at + 2 * kBlock)
            | outlinesAt(bytes + at + 3 * kBlock);
    }
    for (; at + kBlock <= count; at += kBlock) {
        found |= outlinesAt(bytes + at);
    }
    return anyOf(found);
}

#if defined(__x86_64__)
namespace {

using Wide = unsigned char __attribute__((vector_size(32)));
constexpr std::size_t kWide = sizeof(Wide);
constexpr std::size_t kWidest = 64;

// As outlinesAt, 32 places at once (reads 38 bytes).
[[gnu::target("avx2"), gnu::always_inline]] inline Wide outlinesAt32(const unsigned char* at)
{
    Wide here;
    Wide there;
    std::memcpy(&here, at, sizeof here);
    std::memcpy(&there, at + kCrOffset, sizeof there);
    return static_cast<Wide>(here == kSyn) & static_cast<Wide>(there == 0x0D);
}

// As outlinesAt, 64 places at once, their matches a mask (reads 70 bytes).
[[gnu::target("avx512bw"), gnu::always_inline]] inline __mmask64 outlinesAt64(const unsigned char* at)
{
    const __mmask64 syns = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(at), _mm512_set1_epi8(kSyn));
    return _mm512_mask_cmpeq_epi8_mask(syns, _mm512_loadu_si512(at + kCrOffset), _mm512_set1_epi8(0x0D));
}

}  // namespace

// The same look in blocks of 32 on a processor that has them: an image's
// bytes then cost about half as much.
[[gnu::target("avx2")]] bool holdsOutlineInBlocksOf32(const unsigned char* bytes, std::size_t count)
{
    if (count < kWide) {
        return holdsOutlineInBlocksOf16(bytes, count);
    }
    // The last block overlaps the ones before it.
    Wide found = outlinesAt32(bytes + count - kWide);
    std::size_t at = 0;
    for (; at + 4 * kWide <= count; at += 4 * kWide) {
        found |= outlinesAt32(bytes + at) | outlinesAt32(bytes + at + kWide) | outlinesAt32(bytes + at + 2 * kWide)
            | outlinesAt32(bytes + at + 3 * kWide);
    }
    for (; at + kWide <= count; at += kWide) {
        found |= outlinesAt32(bytes + at);
    }
    std::uint64_t quarters[4];
    std::memcpy(quarters, &found, sizeof quarters);
    return (quarters[0] | quarters[1] | quarters[2] | quarters[3]) != 0;
}

// And in blocks of 64, each comparison giving a mask that the next one
// takes up: fewer operations again for each byte.
[[gnu::target("avx512bw")]] bool holdsOutlineInBlocksOf64(const unsigned char* bytes, std::size_t count)
{
    if (count < kWidest) {
        return holdsOutlineInBlocksOf32(bytes, count);
    }
    __mmask64 found = outlinesAt64(bytes + count - kWidest);
    std::size_t at = 0;
    for (; at + 4 * kWidest <= count; at += 4 * kWidest) {
        found |= outlinesAt64(bytes + at) | outlinesAt64(bytes + at + kWidest)
            | outlinesAt64(bytes + at + 2 * kWidest) | outlinesAt64(bytes + at + 3 * kWidest);
    }
    for (; at + kWidest <= count; at += kWidest) {
        found |= outlinesAt64(bytes + at);
    }
    return found != 0;
}

bool hasBlocksOf32()
{
    return __builtin_cpu_supports("avx2");
}

bool hasBlocksOf64()
{
    return __builtin_cpu_supports("avx512bw") && hasBlocksOf32();
}

bool holdsOutline(const unsigned char* bytes, std::size_t count)
{
    static const auto look = hasBlocksOf64() ? &holdsOutlineInBlocksOf64
        : hasBlocksOf32()                    ? &holdsOutlineInBlocksOf32
                                             : &holdsOutlineInBlocksOf16;
    return look(bytes, count);
}
#else
bool holdsOutlineInBlocksOf32(const unsigned char* bytes, std::size_t count)
{
    return holdsOutlineInBlocksOf16(bytes, count);
}

bool holdsOutlineInBlocksOf64(const unsigned char* bytes, std::size_t count)
{
    return holdsOutlineInBlocksOf16(bytes, count);
}

bool hasBlocksOf32()
{
    return false;
}

bool hasBlocksOf64()
{
    return false;
}

bool holdsOutline(const unsigned char* bytes, std::size_t count)
{
    return holdsOutlineInBlocksOf16(bytes, count);
}
#endif

namespace {

// From `checked` on, some place before `told` holds an outline: a start
// found there, or one begun whose rest has not come, leaves `checked` at
// its place; none leaves it at `told`.
std::size_t recordStartAtAnOutline(const unsigned char* payload, std::size_t available, std::size_t told,
                                   std::size_t& checked)
{
    for (std::size_t at = checked; at < told; ++at) {
        const void* syn = std::memchr(payload + at, kSyn, told - at);
        if (syn == nullptr) {
            break;
        }
        at = static_cast<std::size_t>(static_cast<const unsigned char*>(syn) - payload);
        if (payload[at + kCrOffset] != 0x0D) {
            continue;
        }
        const Likeness likeness = recordStartAt(payload + at, available - at);
        if (likeness != Likeness::none) {
            checked = at;
            return likeness == Likeness::whole ? at : kNoRecordStart;
        }
    }
    checked = told;
    return kNoRecordStart;
}

}  // namespace

std::size_t recordStartNearASyn(const unsigned char* payload, std::size_t available, std::size_t limit,
                                std::size_t& checked)
{
    // A place whose header's last byte has come begins a start only with a
    // SYN there and a CR six bytes on: those places are told by that
    // outline, and each place that has one by its bytes.
    const std::size_t told = available > kCrOffset ? std::min(limit, available - kCrOffset) : 0;
    if (checked < told && holdsOutline(payload + checked, told - checked)) {
        const std::size_t found = recordStartAtAnOutline(payload, available, told, checked);
        if (checked < told) {
            return found;
        }
    }
    // The last few places, whose headers the end of what has come cuts: one
    // that begins like a start waits for the bytes after it.
    for (std::size_t at = std::max(checked, told); at < limit; ++at) {
        if (payload[at] == kSyn && recordStartAt(payload + at, available - at) != Likeness::none) {
            checked = at;
            return kNoRecordStart;
        }
    }
    checked = limit;
    return kNoRecordStart;
}

}  // namespace synpacket::detail
