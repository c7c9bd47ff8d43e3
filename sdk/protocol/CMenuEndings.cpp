/*
 * Keeps the byte strings that end a menu reply and finds them in a received buffer. replace swaps
 * the list under a lock it only tries, then bumps a version counter. When that version has moved,
 * refresh rebuilds a 256-bit set of possible first bytes and the longest length. find uses that
 * set to pass over positions cheaply and calls match, which compares the entries in list order
 * under the lock, so refresh must run before find's filter reflects a new list.
 */
#include "CMenuEndings.h"

#include "SynPacketHeader.h"

#include "base/CScanningSDK.h"
#include "base/CScopedLock.h"
#include "base/MenuPatterns.h"

#include <algorithm>
#include <cstring>

// m_version starts at 1 and m_summaryVersion at 0, so the first refresh always builds the summary.
CMenuEndings::CMenuEndings()
    : m_patterns(defaultMenuPatterns())
{
}

bool CMenuEndings::replace(const std::vector<std::string>& patterns)
{
    // Refuses rather than waits while match or refresh holds the lock; the list and version then
    // stay as they were.
    if (!m_lock.tryEnter()) {
        return false;
    }
    m_patterns = patterns;
    // The release store pairs with refresh's acquire load, so a refresh that sees the new number
    // also sees the new list.
    m_version.fetch_add(1, std::memory_order_release);
    m_lock.leave();
    return true;
}

void CMenuEndings::refresh()
{
    // An unchanged version means the summary is current, so no lock is taken.
    if (m_version.load(std::memory_order_acquire) == m_summaryVersion) {
        return;
    }
    CScopedLock lock(m_lock.get());
    m_summaryVersion = m_version.load(std::memory_order_relaxed);
    m_starts.reset();
    m_longest = 0;
    for (const std::string& pattern : m_patterns) {
        if (pattern.empty()) {
            // An empty entry matches at any byte, so every byte may start one; it leaves m_longest
            // as it is.
            m_starts.set();  // matches anywhere
            continue;
        }
        m_starts.set(static_cast<unsigned char>(pattern[0]));
        m_longest = std::max(m_longest, pattern.size());
    }
}

bool CMenuEndings::match(const unsigned char* bytes, std::size_t at, std::size_t size, std::size_t& length,
                         bool& partial, bool tracing)
{
    CScopedLock lock(m_lock.get());
    const unsigned char* here = bytes + at;
    for (const std::string& pattern : m_patterns) {
        // Later, shorter entries are still tried: at 8 of size 10, a 3-byte entry is partial while
        // a 2-byte one may match.
        if (pattern.size() > size - at) {
            partial = true;
            continue;
        }
        // Most positions differ at the first byte: no library call for them.
        if (pattern.empty()
            || (static_cast<unsigned char>(pattern[0]) == here[0]
                && std::memcmp(pattern.data(), here, pattern.size()) == 0)) {
            // The first match in list order wins, even over a longer later entry; an empty entry
            // answers length 0.
            length = pattern.size();
            partial = false;
            if (tracing) {
                CScanningSDK::getLogger()->log("CDataParser::checkPatternMatch, Found match string " + pattern,
                                               logbit::trace);
            }
            return true;
        }
        if (tracing) {
            CScanningSDK::getLogger()->log(
                "CDataParser::checkPatternMatch, Not match string "
                    + std::string(reinterpret_cast<const char*>(here), pattern.size()),
                logbit::trace);
        }
    }
    return false;
}

CMenuEndings::Found CMenuEndings::find(const unsigned char* bytes, std::size_t from, std::size_t limit,
                                       std::size_t size, bool stopAtPartial, bool stopAtRecordStart, bool tracing,
                                       std::size_t* scanned)
{
    std::size_t at = from;
    for (; at < limit; ++at) {
        const unsigned char byte = bytes[at];
        if (stopAtRecordStart && byte == synpacket::kSyn
            && synpacket::recordStartAt(bytes + at, size - at) != synpacket::Likeness::none) {
            break;
        }
        // Bytes that begin no ending are skipped without taking the lock.
        if (!m_starts[byte]) {
            continue;
        }
        std::size_t length = 0;
        bool partial = false;
        if (match(bytes, at, size, length, partial, tracing)) {
            // Counts positions through the matched one: from 10 with a match at 12 adds 3.
            if (scanned != nullptr) {
                *scanned += at + 1 - from;
            }
            return {Found::Kind::ending, at, length};
        }
        if (partial && stopAtPartial) {
            if (scanned != nullptr) {
                *scanned += at + 1 - from;
            }
            return {Found::Kind::partial, at};
        }
    }
    // The loop ended at limit or at a record start, and that position itself is not counted.
    if (scanned != nullptr) {
        *scanned += at - from;
    }
    // at < limit only when the record-start check broke the loop.
    return {at < limit ? Found::Kind::recordStart : Found::Kind::none, at};
}
