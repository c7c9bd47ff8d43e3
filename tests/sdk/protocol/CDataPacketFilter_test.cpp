// Where a packet starts and how long it is: the packet filter (which the
// menu transport and the sync ping read through) and the stream parser
// split the same bytes the same way, with the same size guard, and both
// give up a packet whose header announced more than came once the line is
// quiet.
#include "FakePort.h"
#include "QueueReceiver.h"

#include "base/CData.h"
#include "protocol/CDataPacketFilter.h"
#include "protocol/CDataParser.h"
#include "protocol/SynPacketHeader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace CDataPacketFilter_test {
namespace {

std::string header(std::uint32_t announced, unsigned char second = 0xFE)
{
    return packetClaiming(announced, "", second);
}

// The bytes outside packets, the stream fed in pieces of `step` bytes, then
// the line quiet.
std::string outsideOf(const std::string& stream, std::size_t step)
{
    CDataPacketFilter filter;
    std::string outside;
    for (std::size_t at = 0; at < stream.size(); at += step) {
        const std::string piece = stream.substr(at, step);
        filter.take(reinterpret_cast<const unsigned char*>(piece.data()), piece.size(), outside);
    }
    filter.finish(outside);
    return outside;
}

// The payloads of the packets the stream parser takes (none of them is a
// barcode or an image, so each comes as a raw record of its payload).
std::vector<std::string> packetsOf(const std::string& stream, std::size_t step)
{
    QueueReceiver receiver;
    CDataParser parser(&receiver);
    std::vector<std::string> packets;
    parser.setCallback(&packets, [](void* user, CData* record) {
        std::unique_ptr<CData> owned(record);
        if (record->getType() == CData::kRaw) {
            static_cast<std::vector<std::string>*>(user)->emplace_back(
                reinterpret_cast<const char*>(record->getData()), record->getLength());
        }
    });
    for (std::size_t at = 0; at < stream.size(); at += step) {
        const std::string piece = stream.substr(at, step);
        receiver.pushQTail(new CData(reinterpret_cast<const unsigned char*>(piece.data()),
                                     static_cast<DWORD>(piece.size())));
        parser.parseData(nullptr);
    }
    parser.lineQuiet(nullptr);
    return packets;
}

TEST(PacketStart, OneRuleForTheParserAndTheFilter)
{
    const std::string guard = header(synpacket::kMaxPayloadLength);
    std::string labels;  // over 2000 bytes
    for (int i = 0; i < 120; ++i) {
        labels += synPacket(barcodePayload("L" + std::to_string(i)));
    }
    const struct {
        const char* name;
        std::string stream;
        std::vector<std::string> packets;  // their payloads, in order
        std::string outside;               // everything else
    } cases[] = {
        {"a packet between other bytes", "ab" + synPacket("P1") + "cd", {"P1"}, "abcd"},
        {"7E in place of FE", synPacket("P2", 0x7E) + "x", {"P2"}, "x"},
        {"a packet holding a header and an answer", synPacket(header(3) + "\x06\x15\x5E\x5F") + "y",
         {header(3) + "\x06\x15\x5E\x5F"}, "y"},
        {"SYN without FE or 7E", "\x16\x41" "12345" + synPacket("P3"), {"P3"}, "\x16\x41" "12345"},
        {"header without its CR", std::string("\x16\xFE\x02\0\0\0X", 7) + "ab", {}, std::string("\x16\xFE\x02\0\0\0X", 7) + "ab"},
        {"a length over the size guard is no header",
         "\x16\xFE\xFF\xFF\xFF\xFF\r" "REV_SW?1.2\x06.", {}, "\x16\xFE\xFF\xFF\xFF\xFF\r" "REV_SW?1.2\x06."},
        {"one over the guard", header(synpacket::kMaxPayloadLength + 1) + "z", {}, header(synpacket::kMaxPayloadLength + 1) + "z"},
        // Within the guard, a header that announces more than comes is
        // given up once the line is quiet: what followed its header is back.
        {"the guard itself, never completed", guard + "OK\x06.", {}, "OK\x06."},
        {"2000 announced, 3 sent, then a packet", header(2000) + "abc" + synPacket("P4") + "tail", {"P4"}, "abctail"},
        {"a lone SYN at the end", "ab\x16", {}, "ab\x16"},
        // A record packet's start inside a payload ends it at once: the
        // header announced too much, and what came after it is scanned.
        {"labels inside a packet's length", header(2000) + "ab" + labels + "OK\x06.", {}, "abOK\x06."},
        {"an image inside a packet's length",
         header(40) + "ab" + synPacket("IMGSHP3x\x1d" + std::string(40, '\x16')) + "t", {}, "abt"},
        {"a header without a record name inside a packet", synPacket("ab" + header(5) + "MSGGE") + "q",
         {"ab" + header(5) + "MSGGE"}, "q"},
        // So does one at its last bytes that the bytes after it complete:
        // the header announced a few bytes too many.
        {"a header cut at a packet's end, its name completed after it", synPacket("ab" + header(5) + "MSGGE") + "t",
         {"MSGGE"}, "abt"},
        {"three bytes too many, a label behind", packetClaiming(5, "ab") + synPacket(barcodePayload("L")) + "t", {},
         "abt"},
        {"an empty packet", synPacket("") + "e", {}, "e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t step : {c.stream.size(), std::size_t{1}, std::size_t{5}}) {
            SCOPED_TRACE(step);
            EXPECT_EQ(outsideOf(c.stream, step), c.outside);
            EXPECT_EQ(packetsOf(c.stream, step), c.packets);
        }
    }
}

// The sync ping searches what its filter lets out as it reads: an answer
// behind a corrupt header is out at once, and one behind a header that
// announces too much comes out when the ping's read falls quiet.
TEST(PacketStart, AnAnswerBehindABrokenHeaderIsLetOut)
{
    const std::string answer = "\x06\x15\x5E\x5F";
    CDataPacketFilter corrupt;
    std::string outside;
    const std::string bytes = "\x16\xFE\xFF\xFF\xFF\xFF\r" + answer;
    corrupt.take(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), outside);
    EXPECT_NE(outside.find(answer), std::string::npos) << "before the line fell quiet";

    CDataPacketFilter tooLong;
    outside.clear();
    const std::string behind = header(2000) + answer;
    tooLong.take(reinterpret_cast<const unsigned char*>(behind.data()), behind.size(), outside);
    EXPECT_EQ(outside, "");
    tooLong.finish(outside);
    EXPECT_EQ(outside, answer);
}

}  // namespace
}  // namespace CDataPacketFilter_test
