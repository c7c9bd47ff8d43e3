#include "CDataPacketFilter.h"

#include "SynPacketHeader.h"

#include <algorithm>

void CDataPacketFilter::take(const unsigned char* bytes, std::size_t count, std::string& outside)
{
    m_held.insert(m_held.end(), bytes, bytes + count);
    std::size_t checked = m_checked;
    if (m_packetEnd == 0
        || judge(0, static_cast<std::uint32_t>(m_packetEnd - synpacket::kHeaderLength), checked) != Verdict::undecided) {
        scan(false, outside);
    } else {
        m_checked = checked;
    }
}

void CDataPacketFilter::finish(std::string& outside)
{
    scan(true, outside);
}

CDataPacketFilter::Verdict CDataPacketFilter::judge(std::size_t at, std::uint32_t length, std::size_t& checked) const
{
    const std::size_t afterHeader = m_held.size() - at - synpacket::kHeaderLength;
    const std::size_t seen = std::min(afterHeader, static_cast<std::size_t>(length) + synpacket::kRecordStartLength - 1);
    if (synpacket::recordStartIn(m_held.data() + at + synpacket::kHeaderLength, seen, length, checked)
        != synpacket::kNoRecordStart) {
        return Verdict::broken;
    }
    return afterHeader >= length && checked >= length ? Verdict::whole : Verdict::undecided;
}

void CDataPacketFilter::scan(bool quiet, std::string& outside)
{
    std::size_t at = 0;
    const std::size_t size = m_held.size();
    // A packet held at the front is looked at on from where the look
    // stopped; every other packet from its first byte.
    std::size_t checked = m_packetEnd != 0 ? m_checked : 0;
    m_packetEnd = 0;
    while (at < size) {
        std::uint32_t length = 0;
        const synpacket::Start start = synpacket::packetAt(m_held.data() + at, size - at, length);
        if (start == synpacket::Start::undecided && !quiet) {
            break;  // the rest of a header may follow
        }
        if (start == synpacket::Start::packet) {
            const Verdict verdict = judge(at, length, checked);
            const bool payloadCame = size - at - synpacket::kHeaderLength >= length;
            if (verdict == Verdict::undecided && !quiet) {
                // Held from its header on until it is decided.
                m_packetEnd = synpacket::kHeaderLength + static_cast<std::size_t>(length);
                m_checked = checked;
                break;
            }
            checked = 0;
            // Whole, or whole when the line fell quiet before the bytes that
            // could have begun another packet at its end: stepped over.
            // Otherwise its header announced too much: what follows the
            // header is scanned.
            at += synpacket::kHeaderLength
                + (verdict != Verdict::broken && payloadCame ? static_cast<std::size_t>(length) : 0);
            continue;
        }
        outside.push_back(static_cast<char>(m_held[at]));
        ++at;
    }
    m_held.erase(m_held.begin(), m_held.begin() + static_cast<std::ptrdiff_t>(at));
}
