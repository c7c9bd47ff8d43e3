// The endings that close a menu response (the nine status/storage pairs of
// defaultMenuPatterns unless setPattern gave others), and the one scan for
// them that the stream parser's look for replies uses (CReplyLook).
//
// Threads: replace may be called from any thread; it only tries the list's
// lock and refuses rather than wait, so a caller may be refused while a
// pass compares. Everything else runs on the processing thread: match
// holds the lock for the comparison of one position; refresh takes the
// list's summary under it once after each replacement.
#pragma once

#include "base/CCriticalSectionHolder.h"

#include <atomic>
#include <bitset>
#include <cstddef>
#include <string>
#include <vector>

class CMenuEndings {
public:
    CMenuEndings();

    // Replaces the whole list; false, changing nothing, when the list is
    // being compared right now. The caller refuses empty entries.
    bool replace(const std::vector<std::string>& patterns);
    // Takes up a list that replace changed since the last call. Called as
    // a pass begins, not on every position.
    void refresh();

    // Whether an ending may begin with `byte`. A position that begins none
    // and lies at least longest() bytes from the end can neither match nor
    // be partial.
    bool mayStart(unsigned char byte) const { return m_starts[byte]; }
    std::size_t longest() const { return m_longest; }

    // Whether the bytes at `at` (`bytes` holding `size`) begin with an
    // ending: the first of the list, in its order, that they hold whole
    // (its length in `length`). `partial` is set when an ending is longer
    // than the bytes left there, and cleared on a match. With `tracing`,
    // each comparison is logged.
    bool match(const unsigned char* bytes, std::size_t at, std::size_t size, std::size_t& length, bool& partial,
               bool tracing);

    // What find met.
    struct Found {
        enum class Kind {
            ending,       // an ending at `at`, `length` bytes long
            partial,      // at `at` an ending may begin that the bytes after `size` would complete
            recordStart,  // a record packet starts at `at`, or may (synpacket::recordStartAt)
            none,         // nothing before `at` (the limit)
        };
        Kind kind;
        std::size_t at;
        std::size_t length = 0;
    };
    // The first ending at or after `from` that begins before `limit`
    // (`bytes` holding `size`). Only positions whose byte may begin an
    // ending are compared. `stopAtPartial`: the scan stops where an ending
    // may begin that the bytes still to come would complete.
    // `stopAtRecordStart`: the scan stops at a SYN that begins, or may
    // begin, a record packet. `scanned`, when given, counts the positions
    // looked at.
    Found find(const unsigned char* bytes, std::size_t from, std::size_t limit, std::size_t size, bool stopAtPartial,
               bool stopAtRecordStart, bool tracing, std::size_t* scanned = nullptr);

private:
    std::vector<std::string> m_patterns;
    // The list in brief, taken by refresh (m_version counts the
    // replacements; m_summaryVersion is the one the summary was taken
    // from).
    std::bitset<256> m_starts;
    std::size_t m_longest = 0;
    std::atomic<unsigned> m_version{1};
    unsigned m_summaryVersion = 0;
    CCriticalSectionHolder m_lock;
};
