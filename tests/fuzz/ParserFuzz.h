// What the stream parser's fuzz targets share: the SDK's log thrown away
// (every dropped packet is logged as on a connection; written to the
// working folder it would fill it), and the check that no record the
// parser delivers holds a whole record packet's start.
#pragma once

#include "base/CData.h"
#include "base/CLogger.h"
#include "base/CScanningSDK.h"
#include "protocol/SynPacketHeader.h"

#include <cstddef>
#include <cstdlib>
#include <string>

namespace vxfuzz {

inline void discardLine(int, std::string) {}

// Installs the discarding logger, once.
inline void discardSdkLog()
{
    static CLogger logger = CLogger::createCustomizeLogger(0, &discardLine);
    static const bool installed = [] {
        CScanningSDK::SetLogger(&logger);
        return true;
    }();
    (void)installed;
}

// Aborts when `record` holds another packet's start: a header that
// announced too much never takes another packet into its record. Touches
// every byte on the way, so that a bad length shows up under the
// sanitizers.
inline void checkNoRecordStart(const CData* record)
{
    volatile unsigned sum = 0;
    for (DWORD i = 0; i < record->getLength(); ++i) {
        sum = sum + record->getData()[i];
    }
    std::size_t checked = 0;
    if (record->getLength() > 0
        && synpacket::recordStartIn(record->getData(), record->getLength(), record->getLength(), checked)
            != synpacket::kNoRecordStart) {
        std::abort();  // another packet's start inside a record
    }
}

}  // namespace vxfuzz
