/*
 * Holds the non-template parts of the late look: the whole-packet test, the log line and the look
 * that uses a filter of its own.
 */
#include "CLateLook.h"

#include "base/CScanningSDK.h"
#include "base/StringUtils.h"

bool CLateLook::endsWithWholePacket(const CDataPacketFilter& packets, std::size_t count, std::size_t outside)
{
    // A copy is fed one zero byte so the caller's filter stays unchanged. A marker comes out only
    // when no packet is unfinished, and count > outside shows packets were met.
    CDataPacketFilter after = packets;
    std::string marker;
    const unsigned char zero = 0;
    after.take(&zero, 1, marker);
    return !marker.empty() && count > outside;
}

void CLateLook::logFound(std::size_t count, const Found& found)
{
    if (count > 0)
        SDK_LOG(logbit::retry, "CLateLook::look",
                intToString(static_cast<int>(count)) + " bytes came after the wait"
                    + (found.wholePacket ? ", data packets among them." : "."));
}

CLateLook::Found CLateLook::look(PORTINFO& portInfo, const CStopper& stopper)
{
    CDataPacketFilter packets;
    return look(portInfo, stopper, packets, [](const Found& found) { return found.anything(); });
}
