#include "CReplyLook.h"

#include "CDataProcessor.h"
#include "CMenuEndings.h"
#include "SynPacketHeader.h"

#include "base/CData.h"

#include <algorithm>

namespace {

std::atomic<CReplyLook::Check*> g_check{nullptr};

}  // namespace

void CReplyLook::setCheckForTesting(Check* check)
{
    g_check.store(check, std::memory_order_release);
}

CReplyLook::CReplyLook(const std::vector<unsigned char>& buffer, CMenuEndings& endings)
    : m_buffer(buffer)
    , m_endings(endings)
{
}

void CReplyLook::noteRead(std::size_t at, std::uint64_t writesBefore)
{
    // Once a pass: a new entry only after a write.
    if (m_stamps.empty() || m_stamps.back().second != writesBefore) {
        m_stamps.emplace_back(place(at), writesBefore);
    }
}

std::uint64_t CReplyLook::stampAt(std::size_t at) const
{
    // Places and numbers both rise from entry to entry.
    const auto after = std::upper_bound(m_stamps.begin(), m_stamps.end(), place(at),
                                        [](std::uint64_t p, const auto& entry) { return p < entry.first; });
    return after == m_stamps.begin() ? 0 : std::prev(after)->second;
}

std::size_t CReplyLook::firstByteAfterWrite(std::uint64_t number) const
{
    const auto first = std::lower_bound(m_stamps.begin(), m_stamps.end(), number,
                                        [](const auto& entry, std::uint64_t n) { return entry.second < n; });
    if (first == m_stamps.end()) {
        return m_buffer.size();
    }
    return first->first > m_front ? index(first->first) : 0;
}

void CReplyLook::forgetFront(std::size_t count)
{
    if (count >= m_buffer.size()) {
        // Nothing stays: nothing to hold or to go on from.
        m_front += m_buffer.size();
        m_stamps.clear();
        m_walk = Walk{};
        m_held = Held{};
        m_holding = false;
        return;
    }
    m_front += count;
    // The entry the new first byte belongs to stays.
    while (m_stamps.size() > 1 && m_stamps[1].first <= m_front) {
        m_stamps.pop_front();
    }
}

void CReplyLook::forgetFrom(std::size_t at)
{
    const std::uint64_t cut = place(at);
    while (!m_stamps.empty() && m_stamps.back().first >= cut) {
        m_stamps.pop_back();
    }
    // The places from `at` on will hold other bytes.
    m_walk = Walk{};
    m_held = Held{};
}

void CReplyLook::beginPass(CDataProcessor* processor, bool tracing)
{
    m_processor = processor;
    m_lookAfter = processor != nullptr ? processor->newestOwed() : 0;
    m_tracing = tracing;
    m_holding = false;
}

std::size_t CReplyLook::restingReplyIn(std::size_t payload)
{
    const std::uint64_t header = stampAt(payload - 1);
    if (m_lookAfter <= header) {
        return kNone;  // every command owed was written before the header came
    }
    const std::uint64_t first = m_processor->firstOwedAfter(header);
    if (first == 0) {
        return kNone;
    }
    const std::size_t size = m_buffer.size();
    const std::size_t seen = size - payload;
    const std::size_t after = firstByteAfterWrite(first);
    // A reply to it begins no sooner than the first byte read after it.
    m_lookFrom = std::max(m_lookFrom, after > payload ? after - payload : 0);
    std::size_t at = std::max(m_lookedPayload, m_lookFrom);
    while (at < seen) {
        std::size_t scanned = 0;
        const CMenuEndings::Found found
            = m_endings.find(m_buffer.data(), payload + at, size, size, true, false, m_tracing, &scanned);
        m_walked += scanned;
        if (found.kind != CMenuEndings::Found::Kind::ending) {
            at = found.at - payload;  // the next bytes may complete an ending here
            break;
        }
        const std::size_t end = found.at + found.length - payload;
        const std::size_t begins = answerIn(payload + m_lookFrom, payload + end, header);
        if (begins != kNone && run(payload + end, header, true) == Run::over) {
            m_lookedPayload = end;
            return begins - payload;
        }
        // Followed by what no scanner sends after a packet: whatever reply
        // comes next begins after this ending.
        m_lookFrom = end;
        at = end;
    }
    m_lookedPayload = at;
    return kNone;
}

void CReplyLook::packetDropped(std::size_t payload)
{
    m_spanHeader = std::max(m_spanHeader, stampAt(payload - 1));
}

std::size_t CReplyLook::replyInDroppedSpan(std::size_t start, std::size_t end, bool rested)
{
    if (m_lookAfter <= m_spanHeader) {
        return kNone;
    }
    const std::uint64_t first = m_processor->firstOwedAfter(m_spanHeader);
    if (first == 0) {
        return kNone;
    }
    const std::size_t from = std::max(start, firstByteAfterWrite(first));
    if (from >= end) {
        return kNone;
    }
    // The response held at the end of the last pass is asked about again at
    // the next: where its reply begins is known, unless the owed commands
    // changed meanwhile.
    const std::uint64_t version = m_processor->owedVersion();
    const Held asked{true, place(from), place(end), m_spanHeader, version, 0};
    std::size_t begins = kNone;
    if (m_held.valid && m_held.from == asked.from && m_held.end == asked.end && m_held.header == asked.header
        && m_held.owedVersion == asked.owedVersion) {
        begins = index(m_held.begins);
        if (Check* check = g_check.load(std::memory_order_acquire)) {
            check->answer(*this, from, end, m_spanHeader, begins);
        }
    } else {
        begins = answerIn(from, end, m_spanHeader);
    }
    m_held = Held{};
    if (begins == kNone) {
        return kNone;
    }
    switch (run(end, m_spanHeader, rested)) {
    case Run::open:
        m_held = asked;
        m_held.begins = place(begins);
        m_holding = true;
        return kHoldReply;
    case Run::broken:
        return kNone;
    case Run::over:
        break;
    }
    return begins;
}

std::size_t CReplyLook::answerIn(std::size_t from, std::size_t end, std::uint64_t header)
{
    const std::size_t begins = readAnswer(from, end, header);
    if (Check* check = g_check.load(std::memory_order_acquire)) {
        check->answer(*this, from, end, header, begins);
    }
    return begins;
}

std::size_t CReplyLook::readAnswer(std::size_t from, std::size_t end, std::uint64_t header)
{
    m_walked += end - from;
    const CData reply(m_buffer.data() + from, static_cast<DWORD>(end - from));
    std::size_t replyAt = kNone;
    const std::uint64_t owner = m_processor->ownerNumber(&reply, replyAt);
    // It must have come after its command was written: what the broken
    // packet held before is no answer, whatever it reads like.
    if (owner <= header || firstByteAfterWrite(owner) > from + replyAt) {
        return kNone;
    }
    return from + replyAt;
}

CReplyLook::Run CReplyLook::run(std::size_t at, std::uint64_t header, bool rested)
{
    const Run verdict = readRun(at, header, rested);
    if (Check* check = g_check.load(std::memory_order_acquire)) {
        check->run(*this, at, header, rested, verdict);
    }
    return verdict;
}

CReplyLook::Run CReplyLook::readRun(std::size_t at, std::uint64_t header, bool rested)
{
    const std::uint64_t asked = place(at);
    const std::uint64_t bytesEnd = place(m_buffer.size());
    const std::uint64_t version = m_processor->owedVersion();
    if (m_walk.header != header || m_walk.owedVersion != version) {
        // Another header, or a command written, answered, given up or
        // forgotten since: what the walk found may no longer hold.
        m_walk = Walk{};
        m_walk.header = header;
        m_walk.owedVersion = version;
    }
    if (m_walk.fragile != kNoPlace && m_walk.walkedTo != bytesEnd) {
        // More bytes came after an ending that they may make a longer one.
        while (!m_walk.steps.empty() && m_walk.steps.back() > m_walk.fragile) {
            m_walk.steps.pop_back();
        }
        m_walk.stop = Stop::unwalked;
        m_walk.fragile = kNoPlace;
    }
    // Places before the one asked for are never asked for again.
    while (!m_walk.steps.empty() && m_walk.steps.front() < asked) {
        m_walk.steps.pop_front();
    }
    Walk ahead;
    if (m_walk.steps.empty() || m_walk.steps.front() != asked) {
        // Not a place the walk went through: a walk of its own from there,
        // which becomes the remembered one where it meets it.
        ahead = std::move(m_walk);
        m_walk = Walk{};
        m_walk.header = header;
        m_walk.owedVersion = version;
        m_walk.steps.push_back(asked);
    }
    Walk& walk = m_walk;
    for (;;) {
        const bool goesOn = walk.stop == Stop::unwalked
            || ((walk.stop == Stop::bytesEnd || walk.stop == Stop::untold) && walk.walkedTo != bytesEnd);
        if (!goesOn) {
            break;
        }
        const std::uint64_t from = walk.steps.back();
        while (!ahead.steps.empty() && ahead.steps.front() < from) {
            ahead.steps.pop_front();
        }
        if (!ahead.steps.empty() && ahead.steps.front() == from) {
            // The two walks meet: from here on, the remembered one's.
            walk.steps.pop_back();
            while (!walk.steps.empty()) {
                ahead.steps.push_front(walk.steps.back());
                walk.steps.pop_back();
            }
            if (walk.fragile != kNoPlace) {
                ahead.fragile = walk.fragile;
            }
            walk = std::move(ahead);
            ahead = Walk{};
            continue;
        }
        const Step step = stepAt(from, walk.stop == Stop::untold ? walk.resume : from, header);
        if (step.stop == Stop::unwalked) {
            if (step.fragile && walk.fragile == kNoPlace) {
                walk.fragile = from;
            }
            walk.steps.push_back(step.next);
            walk.stop = Stop::unwalked;
            continue;
        }
        walk.stop = step.stop;
        walk.resume = step.resume;
        walk.walkedTo = bytesEnd;
    }
    switch (walk.stop) {
    case Stop::bytesEnd:
        return rested ? Run::over : Run::open;
    case Stop::untold:
        return rested ? Run::broken : Run::open;
    case Stop::recordStart:
        return Run::over;
    case Stop::unwalked:
    case Stop::broken:
        break;
    }
    return Run::broken;
}

CReplyLook::Step CReplyLook::stepAt(std::uint64_t at, std::uint64_t from, std::uint64_t header)
{
    const std::size_t size = m_buffer.size();
    const std::size_t begin = index(at);
    if (begin >= size) {
        return {Stop::bytesEnd};
    }
    const synpacket::Likeness start = synpacket::recordStartAt(m_buffer.data() + begin, size - begin);
    if (start != synpacket::Likeness::none) {
        return start == synpacket::Likeness::whole ? Step{Stop::recordStart} : Step{Stop::untold, 0, at};
    }
    // The reply's ending, within the longest a reply may be.
    const std::size_t limit = std::min(size, begin + kLongestReply);
    std::size_t scanned = 0;
    const CMenuEndings::Found found
        = m_endings.find(m_buffer.data(), index(from), limit, size, false, true, m_tracing, &scanned);
    m_walked += scanned;
    switch (found.kind) {
    case CMenuEndings::Found::Kind::recordStart:
        return {Stop::broken};  // a record starts after bytes that are no reply
    case CMenuEndings::Found::Kind::none:
    case CMenuEndings::Found::Kind::partial: {
        if (limit < size) {
            return {Stop::broken};  // longer than any reply
        }
        // A reply, or something else, still coming. The places that had
        // every ending's length of bytes after them begin none.
        const std::size_t longest = std::max<std::size_t>(m_endings.longest(), 1);
        const std::size_t settled = size >= longest ? size - longest + 1 : 0;
        return {Stop::untold, 0, place(std::max(index(from), settled))};
    }
    case CMenuEndings::Found::Kind::ending:
        break;
    }
    const std::size_t end = found.at + found.length;
    if (answerIn(begin, end, header) != begin) {
        return {Stop::broken};
    }
    return {Stop::unwalked, place(end), 0, found.at + m_endings.longest() > size};
}
