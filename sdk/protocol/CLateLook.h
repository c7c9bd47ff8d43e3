// Reading a line as a wait for a device's answer does, and a look at it
// once more after such a wait gave up.
//
// A wait reads until it has what it needs or the line stays quiet: as many
// reads in a row as the PORTINFO's read count find nothing, each followed by
// a sleep of its read delay; any data starts the count again. On a busy
// machine the kernel can hand the host a device's answer (and the labels a
// scanning scanner sends around it) just after such a wait ended, and the
// host's next step (a drain, a purge before the next command) would discard
// them. A caller that would give the device up looks once more: the look
// takes what has come since; when nothing has, it ends at once (a line
// without a device costs it nothing). Otherwise it reads on as the wait did,
// steps over data packets (continuing the wait's packet filter, so that a
// packet the wait saw begin is stepped over whole) and ends as soon as the
// caller has seen enough, when the line stays quiet, or after kLookWindows
// of the wait's windows however much comes (a line that keeps talking is
// not waited out).
//
// Used on the caller's thread; nothing else may read the port meanwhile.
// The caller's stopper (cancel flag and budget) ends a read between reads.
#pragma once

#include "CDataPacketFilter.h"

#include "base/CStopper.h"
#include "discovery/PORTINFO.h"

#include "platform/time.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

class CLateLook {
public:
    // How long a look lasts at most, in the wait's windows (read count x
    // read delay).
    static constexpr int kLookWindows = 4;

    // What a look found.
    struct Found {
        // The bytes outside data packets, in order.
        std::string outside;
        // The look met data packets, and the last of them was whole.
        bool wholePacket = false;
        bool anything() const { return wholePacket || !outside.empty(); }
    };

    // Reads the record's port into what `room()` gives (a pointer and a
    // capacity) until `took(n)`, told of n new bytes, answers that it has
    // enough, the line stays quiet as described above, or `stopper` is
    // stopped. A negative read delay is taken as none.
    template <typename Room, typename Took>
    static void readUntilQuiet(PORTINFO& portInfo, const CStopper& stopper, Room room, Took took);

    // The look, continuing `packets` (the filter of the wait that gave up;
    // it is finished afterwards); it ends early once `enough(found)`.
    template <typename Enough>
    static Found look(PORTINFO& portInfo, const CStopper& stopper, CDataPacketFilter& packets, Enough enough);
    // The look with a filter of its own, ending at the first thing that
    // came late (anything()).
    static Found look(PORTINFO& portInfo, const CStopper& stopper);

private:
    // Whether the packets fed to `packets` so far (`count` bytes, `outside`
    // of them outside packets) were whole: a byte after the last one comes
    // straight out of the filter unless that packet (or its header) is
    // still unfinished.
    static bool endsWithWholePacket(const CDataPacketFilter& packets, std::size_t count, std::size_t outside);
    static void logFound(std::size_t count, const Found& found);
};

template <typename Room, typename Took>
void CLateLook::readUntilQuiet(PORTINFO& portInfo, const CStopper& stopper, Room room, Took took)
{
    int attempts = 0;
    while (attempts < portInfo.readCount) {
        ++attempts;
        if (stopper.isStopped())
            return;
        const auto [at, capacity] = room();
        unsigned int n = 0;
        const int rc = portInfo.port->read(at, static_cast<int>(capacity), &n);
        if (rc == 0 && n > 0) {
            if (took(n))
                return;
            attempts = 0;
        }
        // The record is the caller's: a negative delay must not become a
        // sleep of days.
        Sleep(portInfo.readDelay > 0 ? static_cast<DWORD>(portInfo.readDelay) : 0);
    }
}

template <typename Enough>
CLateLook::Found CLateLook::look(PORTINFO& portInfo, const CStopper& stopper, CDataPacketFilter& packets,
                                 Enough enough)
{
    Found found;
    if (portInfo.port == nullptr || stopper.isStopped())
        return found;
    const DWORD start = GetTickCount();
    const DWORD longest = static_cast<DWORD>(kLookWindows * std::max(portInfo.readCount, 1)
                                             * std::max(portInfo.readDelay, 1));
    unsigned char chunk[256];
    std::size_t count = 0;
    const auto took = [&](unsigned n) {
        count += n;
        packets.take(chunk, n, found.outside);
        found.wholePacket = endsWithWholePacket(packets, count, found.outside.size());
        return enough(found) || platform::tickElapsed(start, GetTickCount()) >= longest;
    };
    unsigned int n = 0;
    if (portInfo.port->read(chunk, static_cast<int>(sizeof chunk), &n) == 0 && n > 0 && !took(n))
        readUntilQuiet(portInfo, stopper, [&] { return std::pair(chunk, static_cast<unsigned>(sizeof chunk)); },
                       took);
    packets.finish(found.outside);
    logFound(count, found);
    return found;
}
