#include "CDataPacketFilter.h"

#include "SynPacketHeader.h"

#include <algorithm>

void CDataPacketFilter::take(const unsigned char* bytes, std::size_t count, std::string& outside)
{
    m_held.insert(m_held.end(), bytes, bytes + count);
    if (m_packetEnd == 0 || m_held.size() >= m_packetEnd || recordInsideHeldPacket()) {
        scan(false, outside);
    }
}

void CDataPacketFilter::finish(std::string& outside)
{
    scan(true, outside);
}

bool CDataPacketFilter::recordInsideHeldPacket()
{
    const std::size_t received = std::min(m_held.size(), m_packetEnd) - synpacket::kHeaderLength;
    return synpacket::recordStartIn(m_held.data() + synpacket::kHeaderLength, received, m_checked)
        != synpacket::kNoRecordStart;
}

void CDataPacketFilter::scan(bool quiet, std::string& outside)
{
    std::size_t at = 0;
    const std::size_t size = m_held.size();
    if (m_packetEnd != 0) {
        // The packet at the front: whole now, or broken (another packet
        // starts inside it, or the line is quiet before it is whole).
        const bool whole = size >= m_packetEnd && !recordInsideHeldPacket();
        at = whole ? m_packetEnd : synpacket::kHeaderLength;
        m_packetEnd = 0;
    }
    while (at < size) {
        std::uint32_t length = 0;
        const synpacket::Start start = synpacket::packetAt(m_held.data() + at, size - at, length);
        if (start == synpacket::Start::undecided && !quiet) {
            break;  // the rest of a header may follow
        }
        if (start == synpacket::Start::packet) {
            const std::size_t whole = synpacket::kHeaderLength + static_cast<std::size_t>(length);
            const std::size_t received = std::min(size - at, whole) - synpacket::kHeaderLength;
            std::size_t checked = 0;
            if (synpacket::recordStartIn(m_held.data() + at + synpacket::kHeaderLength, received, checked)
                != synpacket::kNoRecordStart) {
                // Its header announced too much: what follows it is scanned.
                at += synpacket::kHeaderLength;
                continue;
            }
            if (size - at >= whole) {
                at += whole;
                continue;
            }
            if (!quiet) {
                // Held from its header on until its payload is complete.
                m_packetEnd = whole;
                m_checked = checked;
                break;
            }
            at += synpacket::kHeaderLength;
            continue;
        }
        outside.push_back(static_cast<char>(m_held[at]));
        ++at;
    }
    m_held.erase(m_held.begin(), m_held.begin() + static_cast<std::ptrdiff_t>(at));
}
