// The stream parser against byte streams cut into chunks in every way.
#include "../SdkLogCapture.h"
#include "FakePort.h"
#include "QueueReceiver.h"

#include "base/CBarcodeData.h"
#include "protocol/CDataParser.h"
#include "protocol/CImageData.h"
#include "protocol/CMenuData.h"
#include "protocol/SynPacketHeader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace CDataParser_test {
namespace {

struct Got {
    int kind;
    std::string bytes;
    std::string label;  // barcodes
    int format = -99;  // images
    int response = -99;  // menu replies
    int terminator = -99;
    bool operator==(const Got& o) const
    {
        return kind == o.kind && bytes == o.bytes && label == o.label && format == o.format
            && response == o.response && terminator == o.terminator;
    }
};

std::ostream& operator<<(std::ostream& out, const Got& g)
{
    out << "{kind " << g.kind << ", " << g.bytes.size() << " bytes, label '" << g.label << "', format " << g.format
        << ", response " << g.response << ", terminator " << g.terminator << "}";
    return out;
}

class ParserHarness {
public:
    ParserHarness()
        : parser(&receiver)
    {
        parser.setCallback(this, &ParserHarness::collect);
    }
    // Queues one chunk and runs one identify pass over it.
    void feed(const std::string& chunk)
    {
        auto* record = new CData(static_cast<DWORD>(chunk.size()));
        record->fillData(reinterpret_cast<const unsigned char*>(chunk.data()), static_cast<DWORD>(chunk.size()), 0);
        receiver.pushQTail(record);
        parser.parseData(nullptr);
    }
    // The line falls quiet.
    void quiet() { parser.lineQuiet(nullptr); }
    static void collect(void* user, CData* record)
    {
        std::unique_ptr<CData> owned(record);
        Got g{record->getType(), std::string(reinterpret_cast<const char*>(record->getData()), record->getLength()),
              ""};
        if (auto* barcode = dynamic_cast<CBarcodeData*>(record)) {
            g.label = barcode->getLabel();
        }
        if (auto* image = dynamic_cast<CImageData*>(record)) {
            g.format = image->getFormat();
        }
        if (auto* menu = dynamic_cast<CMenuData*>(record)) {
            g.response = menu->response;
            g.terminator = menu->terminator;
        }
        static_cast<ParserHarness*>(user)->got.push_back(g);
    }

    QueueReceiver receiver;
    CDataParser parser;
    std::vector<Got> got;
};

Got barcode(const std::string& label)
{
    return {CData::kBarcode, std::string("e") + "E0" + '\x00' + label, label};
}
Got menu(const std::string& bytes, int response, int terminator)
{
    return {CData::kMenuResponse, bytes, "", -99, response, terminator};
}
Got raw(const std::string& bytes)
{
    return {CData::kRaw, bytes, ""};
}

const std::string kAck = "\x06";
const std::string kNak = "\x15";
const std::string kEnq = "\x05";

struct StreamCase {
    const char* name;
    std::string stream;
    std::vector<Got> expected;
};

std::vector<StreamCase> streamCases()
{
    const std::string image = std::string("IMGSHP") + "xx3y\x1d" + std::string(1000, '\xAB');
    std::vector<StreamCase> cases = {
        {"barcode", synPacket(barcodePayload("012345678905")), {barcode("012345678905")}},
        {"barcode 7E header", synPacket(barcodePayload("A1"), 0x7E), {barcode("A1")}},
        {"barcode prefix in lower case", synPacket("msgget" + barcodePayload("X").substr(6)), {barcode("X")}},
        {"prefixes in mixed case", synPacket("mSgGeT" + barcodePayload("M").substr(6)) + synPacket("iMgShP" + image.substr(6)),
         {barcode("M"), {CData::kImage, std::string(1000, '\xAB'), "", 3}}},
        // Only ASCII letters fold: a byte that differs from a prefix letter
        // in another bit (high bit, or '@' against '`') is no prefix.
        {"prefix with a byte off by another bit is raw",
         synPacket("MSGGE\xD4" + barcodePayload("Y").substr(6)) + synPacket("@SGGET" + barcodePayload("Z").substr(6)),
         {raw("MSGGE\xD4" + barcodePayload("Y").substr(6)), raw("@SGGET" + barcodePayload("Z").substr(6))}},
        {"image", synPacket(image),
         {{CData::kImage, std::string(1000, '\xAB'), "", 3}}},
        {"image without separator is kind 3", synPacket("IMGSHPabc"), {{CData::kMenuResponse, "IMGSHPabc", ""}}},
        {"other payload is raw", synPacket("HELLO"), {raw("HELLO")}},
        {"menu reply", "DECHDR1" + kAck + "!", {menu("DECHDR1" + kAck + "!", 0, 2)}},
        {"packets and replies joined",
         synPacket(barcodePayload("ONE")) + "REVINF" + kAck + "." + synPacket(barcodePayload("TWO")) + "XY" + kNak
             + "@",
         {barcode("ONE"), menu("REVINF" + kAck + ".", 0, 0), barcode("TWO"), menu("XY" + kNak + "@", 1, 1)}},
        {"reply starts after the previous packet", synPacket("P") + "XYZ" + kAck + ".",
         {raw("P"), menu("XYZ" + kAck + ".", 0, 0)}},
        {"garbage between packets",
         synPacket(barcodePayload("ONE")) + std::string("\x01\x02zz\x16\x41garbage", 12) + synPacket(barcodePayload("TWO")),
         {barcode("ONE"), barcode("TWO")}},
        {"zero-length packet yields nothing", synPacket("") + synPacket(barcodePayload("N")), {barcode("N")}},
        {"short barcode payload yields nothing", synPacket("MSGGET123") + synPacket("R"), {raw("R")}},
        {"barcode payload of 10 bytes is an empty barcode", synPacket(std::string("MSGGET\0\0\0\0", 10)),
         {{CData::kBarcode, "", ""}}},
        {"short payloads stay raw", synPacket("MSG") + synPacket("IMGSH"), {raw("MSG"), raw("IMGSH")}},
        // A length above the size guard is no header: its bytes start the
        // next menu reply.
        {"corrupt length", std::string("\x16\xFE\xFF\xFF\xFF\xFF\r", 7) + "OK" + kAck + ".",
         {menu(std::string("\x16\xFE\xFF\xFF\xFF\xFF\rOK", 9) + kAck + ".", 0, 0)}},
    };
    // A packet is taken by its header's length alone. One whose header
    // announces more than comes is dropped once the line falls quiet (each
    // stream ends so), and what came after its header is scanned again.
    const std::string record20 = barcodePayload(std::string(16, 'A'));  // a 20-byte record
    std::string labels;
    std::vector<Got> labelsGot;
    for (int i = 0; i < 30; ++i) {
        labels += synPacket(barcodePayload("L" + std::to_string(i)));
        labelsGot.push_back(barcode("L" + std::to_string(i)));
    }
    std::string manyLabels;  // over 2000 bytes
    std::vector<Got> manyLabelsGot;
    for (int i = 0; i < 100; ++i) {
        const std::string label = "M" + std::to_string(i) + std::string(1, '\0') + "\x16\xFE";
        manyLabels += synPacket(barcodePayload(label));
        manyLabelsGot.push_back(barcode(label));
    }
    std::string someLabels;  // whole packets, over 1200 bytes
    std::vector<Got> imageAndLabelsGot = {{CData::kImage, std::string(1000, '\xAB'), "", 3}};
    for (std::size_t i = 0; someLabels.size() < 1200; ++i) {
        someLabels += synPacket(barcodePayload(manyLabelsGot[i].label));
        imageAndLabelsGot.push_back(manyLabelsGot[i]);
    }
    imageAndLabelsGot.push_back(barcode("END"));
    const std::string headerInLabel = std::string("A\x16\xFE\x05\0\0\0\rMSGGE-", 15) + "MSGGET"
        + std::string("\x16\xFE\x05\0\0\0XMSGGET", 13) + "\x16\xFE\x05\0\0";
    std::vector<StreamCase> lengthCases = {
        // The 4 bytes after the prefix are free: nothing is read into them.
        {"any bytes after the barcode prefix",
         synPacket(barcodePayload("D", 'e', "E0", "0042")) + synPacket(barcodePayload("Z", 'e', "E0", std::string(4, '\0')))
             + synPacket(barcodePayload("F", 'e', "E0", "\xFF\xFF\xFF\xFF"))
             + synPacket(barcodePayload("R", 'e', "E0", std::string("\x05\0\0\0", 4)))
             + synPacket("msgget" + std::string("\x63\0\0\0", 4) + "eE0" + '\0' + "X", 0x7E),
         {barcode("D"), barcode("Z"), barcode("F"), barcode("R"), barcode("X")}},
        {"outer length 2000 for a 20-byte record: the labels after it arrive", packetClaiming(2000, record20) + labels,
         labelsGot},
        {"outer length 100,000: the labels and the reply after them arrive",
         packetClaiming(100000, record20) + synPacket(barcodePayload("ONE")) + "DECHDR1" + kAck + "!",
         {barcode("ONE"), menu("DECHDR1" + kAck + "!", 0, 2)}},
        // Too short a length cuts the label; the rest of it matches nothing.
        {"outer length 20 for a 20-byte record", packetClaiming(20, record20) + synPacket(barcodePayload("NEXT")),
         {barcode(std::string(6, 'A')), barcode("NEXT")}},
        {"a SYN inside the dropped record is no header",
         packetClaiming(500, "MSGGET" + std::string("\x16\0\0\0", 4) + "eE0" + '\0' + std::string(18, 'Q'))
             + synPacket(barcodePayload("Z")),
         {barcode("Z")}},
        // A reply behind a dropped packet is a reply (the bytes before it,
        // which match nothing, are its head as always).
        {"a reply after a dropped packet",
         packetClaiming(2000, record20) + "junk" + kAck + "." + synPacket(barcodePayload("GOOD")) + "OK" + kAck + ".",
         {menu(record20 + "junk" + kAck + ".", 0, 0), barcode("GOOD"), menu("OK" + kAck + ".", 0, 0)}},
        // Only the quiet line ends a pending header: a SYN that could start
        // one holds the reply behind it until then.
        {"a SYN too close to the end holds the reply until the line is quiet", "\x16OK" + kAck + ".",
         {menu("\x16OK" + kAck + ".", 0, 0)}},
        {"a header at the size guard is a packet", packetClaiming(synpacket::kMaxPayloadLength, "ABC") + "OK" + kAck + ".",
         {menu("ABCOK" + kAck + ".", 0, 0)}},
        // Labels that fill all the length a header announced: a scanner's
        // payload never holds the start of the next record, so the packets
        // inside it are packets, each delivered once, in order.
        {"outer length 2000 that the labels behind it fill", packetClaiming(2000, record20) + manyLabels,
         manyLabelsGot},
        {"outer length 2000 that an image and labels fill",
         packetClaiming(2000, record20) + synPacket(image) + someLabels + synPacket(barcodePayload("END")),
         imageAndLabelsGot},
        // Only a whole header followed by a record's name starts a record
        // inside a payload; anything less is the label's own bytes.
        {"a label holding a header without a name, a name without a header, a cut header",
         synPacket(barcodePayload(headerInLabel)) + synPacket(barcodePayload("NEXT")),
         {barcode(headerInLabel), barcode("NEXT")}},
        // A label that ends like the first bytes of a packet start is whole
        // when the bytes after it are no start's (here the next packet's,
        // whose length is no CR).
        {"labels ending with a SYN, or a SYN and FE, before the next packet",
         synPacket(barcodePayload("E1\x16")) + synPacket(barcodePayload("E2\x16\xFE")) + synPacket(barcodePayload("E3")),
         {barcode("E1\x16"), barcode("E2\x16\xFE"), barcode("E3")}},
    };
    // A header that announces a few bytes more than its record (a firmware
    // that counts the CR, or the header, in the length) takes the first
    // bytes of the next packet's start: the bytes after it complete that
    // start, so the header was broken, and the next label is a label.
    std::string behind;
    std::vector<Got> behindGot;
    for (int i = 0; i < 8; ++i) {
        behind += synPacket(barcodePayload("K" + std::to_string(i)));
        behindGot.push_back(barcode("K" + std::to_string(i)));
    }
    const std::pair<std::uint32_t, const char*> tooMany[] = {
        {1, "a header announcing 1 byte too many"},   {2, "a header announcing 2 bytes too many"},
        {5, "a header announcing 5 bytes too many"},  {7, "a header announcing 7 bytes too many"},
        {12, "a header announcing 12 bytes too many"}, {13, "a header announcing 13 bytes too many"}};
    for (const auto& [over, name] : tooMany) {
        cases.push_back(
            {name, packetClaiming(static_cast<std::uint32_t>(record20.size()) + over, record20) + behind, behindGot});
    }
    cases.insert(cases.end(), lengthCases.begin(), lengthCases.end());

    const std::string statuses[3] = {kAck, kNak, kEnq};
    const std::string marks = ".@!";
    for (int s = 0; s < 3; ++s) {
        for (int m = 0; m < 3; ++m) {
            StreamCase c{"each ending", "SERNUM?123" + statuses[s] + marks[m], {}};
            c.expected.push_back(menu(c.stream, s, m));
            cases.push_back(c);
        }
    }
    return cases;
}

// The look for another packet's start inside a payload reads the payload
// in blocks: a start (or a lone SYN, or a SYN and 0xFE without the rest,
// which are none) is told right at every place of payloads of every length
// around the block sizes, whether the payload is looked at whole or as its
// bytes come, one at a time; and a start at a payload's last bytes is told
// by the bytes that come after the payload: a start when they complete it,
// none when they do not, undecided (the look stops there) until they come.
TEST(CDataParserRecordStart, IsToldRightAtEveryPlaceOfEveryLength)
{
    const std::string start = std::string("\x16\xFE\x14\0\0\0\r", 7) + "msgGET";
    const auto at = [](const std::string& bytes, std::size_t available, std::size_t length, std::size_t& from) {
        return synpacket::recordStartIn(reinterpret_cast<const unsigned char*>(bytes.data()), available, length, from);
    };
    for (std::size_t length = 0; length <= 150; ++length) {
        SCOPED_TRACE("a payload of " + std::to_string(length) + " bytes");
        const std::string plain(length, 'x');
        std::size_t checked = 0;
        EXPECT_EQ(at(plain, length, length, checked), synpacket::kNoRecordStart);
        EXPECT_EQ(checked, length);
        for (std::size_t place = 0; place < length; ++place) {
            // A lone SYN; a start whose name is another; a header's outline
            // whose second byte is no header's; a header's first bytes
            // without its CR.
            for (const std::string& lone :
                 {std::string("\x16"), std::string("\x16\xFE\x14\0\0\0\rmsgGEX", 13),
                  std::string("\x16\x41\x14\0\0\0\rmsgGET", 13), std::string("\x16\x7E\x14\0\0\0\nmsgGET", 13)}) {
                std::string holding = plain + std::string(12, 'y');
                holding.replace(place, lone.size(), lone);
                checked = 0;
                ASSERT_EQ(at(holding, holding.size(), length, checked), synpacket::kNoRecordStart)
                    << "no start at " << place;
                EXPECT_EQ(checked, length);
            }
            std::string holding = plain + std::string(12, 'y');
            holding.replace(place, start.size(), start);
            const bool inside = place + start.size() <= length;
            checked = 0;
            ASSERT_EQ(at(holding, holding.size(), length, checked), place) << "whole";
            // Byte by byte: found as soon as its start is whole, and until
            // then the look never stops before it.
            std::size_t found = synpacket::kNoRecordStart;
            std::size_t foundWith = 0;
            checked = 0;
            for (std::size_t available = 0; available <= holding.size() && found == synpacket::kNoRecordStart;
                 ++available) {
                found = at(holding, available, length, checked);
                foundWith = available;
                if (found == synpacket::kNoRecordStart) {
                    ASSERT_LE(checked, place) << "with " << available << " bytes";
                }
            }
            ASSERT_EQ(found, place) << "byte by byte";
            EXPECT_EQ(foundWith, place + start.size()) << "found as soon as its start was whole";
            if (inside) {
                continue;
            }
            // A start at the payload's last bytes, cut by the end of what has
            // come: undecided; the bytes after it that are no start's: none.
            checked = 0;
            EXPECT_EQ(at(holding, place + start.size() - 1, length, checked), synpacket::kNoRecordStart);
            EXPECT_EQ(checked, place) << "undecided";
            std::string other = holding;
            other[place + start.size() - 1] = 'Z';
            EXPECT_EQ(at(other, other.size(), length, checked), synpacket::kNoRecordStart);
            EXPECT_EQ(checked, length) << "decided";
        }
    }
}

// Every way of looking for a header's outline (a SYN with a CR six bytes
// after it), in blocks of 16, and of 32 and 64 where the processor has
// them, finds one at every place of stretches of every length around the
// block sizes, and nothing where SYNs and CRs stand at other distances;
// none reads a byte past the sixth after the stretch.
TEST(CDataParserRecordStart, EveryWayOfLookingFindsTheSameOutlines)
{
    std::vector<std::pair<const char*, bool (*)(const unsigned char*, std::size_t)>> looks = {
        {"blocks of 16", &synpacket::detail::holdsOutlineInBlocksOf16},
    };
    // Wider blocks are looked at only where the processor has them; elsewhere
    // the look would not even run.
    if (synpacket::detail::hasBlocksOf32()) {
        looks.emplace_back("blocks of 32", &synpacket::detail::holdsOutlineInBlocksOf32);
    } else {
        std::printf("this processor has no blocks of 32: they are looked at in blocks of 16\n");
    }
    if (synpacket::detail::hasBlocksOf64()) {
        looks.emplace_back("blocks of 64", &synpacket::detail::holdsOutlineInBlocksOf64);
    } else {
        std::printf("this processor has no blocks of 64: they are looked at in narrower ones\n");
    }
    constexpr std::size_t kAfter = synpacket::kHeaderLength - 1;
    for (const auto& [name, look] : looks) {
        SCOPED_TRACE(name);
        for (std::size_t count = 0; count <= 300; ++count) {
            // Exactly count + 6 bytes, so that a read past them shows under
            // the address sanitizer.
            std::vector<unsigned char> plain(count + kAfter);
            for (std::size_t i = 0; i < plain.size(); ++i)
                plain[i] = static_cast<unsigned char>(i % 7 == 0 ? 0x16 : (i % 7 == 5 ? 0x0D : 0xEF));
            ASSERT_FALSE(look(plain.data(), count)) << count << " places of SYNs and CRs apart";
            for (std::size_t place = 0; place < count; ++place) {
                std::vector<unsigned char> bytes(count + kAfter, 0xEF);
                bytes[place] = 0x16;
                bytes[place + kAfter] = 0x0D;
                ASSERT_TRUE(look(bytes.data(), count)) << count << " places, an outline at " << place;
                // CRs everywhere but six bytes after the one SYN.
                std::vector<unsigned char> crs(count + kAfter, 0x0D);
                crs[place] = 0x16;
                crs[place + kAfter] = 0xEF;
                ASSERT_FALSE(look(crs.data(), count)) << count << " places, a SYN without its CR at " << place;
            }
        }
    }
}

TEST(CDataParserStream, WholeStreamGivesTheRecordsInOrder)
{
    for (const StreamCase& c : streamCases()) {
        ParserHarness h;
        h.feed(c.stream);
        h.quiet();
        EXPECT_EQ(h.got, c.expected) << c.name;
        EXPECT_FALSE(h.parser.isIdentifying()) << c.name;
        EXPECT_FALSE(h.parser.awaitsBytes()) << c.name;
    }
}

TEST(CDataParserStream, SplitAtEveryByteGivesTheSameRecords)
{
    for (const StreamCase& c : streamCases()) {
        for (std::size_t cut = 1; cut < c.stream.size(); ++cut) {
            ParserHarness h;
            h.feed(c.stream.substr(0, cut));
            h.feed(c.stream.substr(cut));
            h.quiet();
            EXPECT_EQ(h.got, c.expected) << c.name << " cut at " << cut;
        }
    }
}

TEST(CDataParserStream, OneByteChunksAndJoinedCopiesGiveTheSameRecords)
{
    for (const StreamCase& c : streamCases()) {
        ParserHarness bytes;
        for (char b : c.stream) {
            bytes.feed(std::string(1, b));
        }
        bytes.quiet();
        EXPECT_EQ(bytes.got, c.expected) << c.name;

        ParserHarness joined;
        joined.feed(c.stream + c.stream);
        joined.quiet();
        std::vector<Got> twice = c.expected;
        twice.insert(twice.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(joined.got, twice) << c.name;
    }
}

TEST(CDataParserStream, HalfReceivedPacketKeepsTheIdentifyingFlag)
{
    ParserHarness h;
    const std::string packet = synPacket("ABC");
    h.feed(packet.substr(0, 8));
    EXPECT_TRUE(h.parser.isIdentifying());
    EXPECT_EQ(h.parser.getMarkLocation(), 0);
    h.feed(packet.substr(8));
    EXPECT_FALSE(h.parser.isIdentifying());
    EXPECT_EQ(h.parser.getFinishLocation(), 10);
    EXPECT_EQ(h.parser.getMarkLocation(), 10);
    EXPECT_EQ(h.got, std::vector<Got>{raw("ABC")});

    // By the time the record is delivered the packet is no longer half
    // received: a caller woken by the callback may switch state at once.
    struct Probe {
        CDataParser* parser;
        std::vector<bool> identifying;
        static void callback(void* user, CData* record)
        {
            delete record;
            auto* probe = static_cast<Probe*>(user);
            probe->identifying.push_back(probe->parser->isIdentifying());
        }
    } probe{&h.parser, {}};
    h.parser.setCallback(&probe, &Probe::callback);
    h.feed(packet.substr(0, 8));
    h.feed(packet.substr(8));
    EXPECT_EQ(probe.identifying, std::vector<bool>{false});

    h.feed(packet.substr(0, 8));
    ASSERT_TRUE(h.parser.isIdentifying());
    h.parser.clearLocalBuf();
    EXPECT_FALSE(h.parser.isIdentifying());
    EXPECT_EQ(h.parser.getBufferLength(), 0u);
}

// A packet whose header announces more than comes waits while the line
// talks, and is dropped, in one log line, only when it falls quiet (until
// then every chunk may still complete it) or when the start of another
// packet comes inside it: that one is no part of its payload.
TEST(CDataParserStream, AnUnfinishedPacketWaitsUntilTheLineFallsQuiet)
{
    vxtest::SdkLogCapture log;
    const std::string record20 = barcodePayload(std::string(16, 'A'));
    ParserHarness h;
    h.quiet();  // nothing awaits bytes: nothing happens
    EXPECT_TRUE(h.got.empty());
    h.feed(packetClaiming(2000, record20));
    for (int i = 0; i < 10; ++i) {
        // Bytes that could be payload: a packet header without a record
        // name after it, "MSGGET" without a header before it.
        h.feed(std::string("\x16\xFE\x05\0\0\0\rXYZABMSGGET", 18) + std::string(8, char('a' + i)));
        EXPECT_TRUE(h.parser.isIdentifying());
        EXPECT_TRUE(h.parser.awaitsBytes());
    }
    EXPECT_TRUE(h.got.empty());
    EXPECT_EQ(h.parser.getMarkLocation(), 0);
    EXPECT_TRUE(vxtest::SdkLogCapture::linesWith("packet dropped").empty());
    h.quiet();
    // What came after the header is scanned again: the plain packets in it
    // arrive.
    EXPECT_EQ(h.got, std::vector<Got>(10, raw("XYZAB")));
    EXPECT_FALSE(h.parser.isIdentifying());
    EXPECT_FALSE(h.parser.awaitsBytes());
    h.quiet();
    EXPECT_EQ(h.got.size(), 10u);
    auto lines = vxtest::SdkLogCapture::linesWith("packet dropped");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("after 290 of the 2000 bytes"), std::string::npos) << lines[0];

    // Labels behind the broken packet: the first one's start ends it at once,
    // with no wait for the line to fall quiet.
    ParserHarness talking;
    talking.feed(packetClaiming(2000, record20) + "junk");
    for (int i = 0; i < 10; ++i) {
        talking.feed(synPacket(barcodePayload("L" + std::to_string(i))));
        ASSERT_EQ(talking.got.size(), static_cast<std::size_t>(i + 1));
        EXPECT_EQ(talking.got.back(), barcode("L" + std::to_string(i)));
        EXPECT_FALSE(talking.parser.awaitsBytes());
    }
    lines = vxtest::SdkLogCapture::linesWith("packet dropped");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("its header announces 2000 bytes, but another packet starts 34 bytes into them"),
              std::string::npos)
        << lines[1];

    // A packet that completes before the line falls quiet is a packet,
    // however long it took.
    ParserHarness slow;
    const std::string good = synPacket(barcodePayload("SLOW"));
    for (char b : good) {
        EXPECT_TRUE(slow.got.empty());
        slow.feed(std::string(1, b));
    }
    EXPECT_EQ(slow.got, std::vector<Got>{barcode("SLOW")});
    EXPECT_FALSE(slow.parser.awaitsBytes());
}

// A wrong outer length costs at most the broken packet: every label that
// comes after it arrives, in order, once the line has paused, whether the
// labels follow in the same burst or after the pause.
TEST(CDataParserStream, AWrongLengthLosesNoLabelAfterTheBrokenPacket)
{
    const std::string record20 = barcodePayload(std::string(16, 'A'));
    std::vector<std::string> labels;
    std::string stream;
    std::vector<Got> expected;
    for (int i = 0; i < 20; ++i) {
        labels.push_back(std::string("M") + char('0' + i % 10) + std::string(1, '\0') + "\xFF" + std::to_string(i));
        stream += synPacket(barcodePayload(labels.back()));
        expected.push_back(barcode(labels.back()));
    }
    const struct {
        std::uint32_t announced;
        std::vector<Got> broken;  // what the broken packet itself gives
        bool sameBurst;           // the labels may follow it without a pause
    } cases[] = {
        {20, {barcode(std::string(6, 'A'))}, true},
        // A few bytes more: they would take the first bytes of the next
        // label's start.
        {31, {}, true},
        {32, {}, true},
        {37, {}, true},
        {42, {}, true},
        {43, {}, true},
        {2000, {}, true},
        {100000, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.announced);
        std::vector<Got> all = c.broken;
        all.insert(all.end(), expected.begin(), expected.end());

        ParserHarness paused;
        paused.feed(packetClaiming(c.announced, record20));
        paused.quiet();
        paused.feed(stream);
        paused.quiet();
        EXPECT_EQ(paused.got, all);

        if (c.sameBurst) {
            ParserHarness burst;
            const std::string bytes = packetClaiming(c.announced, record20) + stream;
            for (std::size_t at = 0; at < bytes.size(); at += 13) {
                burst.feed(bytes.substr(at, 13));
            }
            burst.quiet();
            EXPECT_EQ(burst.got, all);
        }
    }
}

// Every packet the parser drops is told at the error bit, with what its
// header announced and what arrived: whatever the reason, a scanner's
// record is never lost without a word. A SYN that could begin no header is
// an ordinary byte and no packet.
TEST(CDataParserStream, EveryDroppedPacketIsLoggedAtTheErrorBit)
{
    const std::string record20 = barcodePayload(std::string(16, 'A'));  // 30 bytes of payload
    const std::string behind = synPacket(barcodePayload("BEHIND"));
    std::string labels;
    for (int i = 0; i < 80; ++i) {
        labels += synPacket(barcodePayload("L" + std::to_string(i)));
    }
    const struct {
        const char* name;
        std::string beforePause;  // the line falls quiet after these
        std::string afterPause;
        const char* logged;  // "" none
        std::size_t records;  // how many arrive
        Got last;
    } cases[] = {
        {"a header cut after four bytes", std::string("\x16\xFE\x1E\0", 4),
         std::string("\0\0\r", 3) + record20 + behind, "packet dropped: "
         "the line fell quiet after 4 of the 7 bytes of its header.", 1,
         barcode("BEHIND")},
        {"a header cut after its SYN", "\x16", synPacket(record20).substr(1) + behind,
         "packet dropped: "
         "the line fell quiet after 1 of the 7 bytes of its header.", 1, barcode("BEHIND")},
        {"a payload cut", synPacket(record20).substr(0, 15), synPacket(record20).substr(15) + behind,
         "packet dropped: "
         "the line fell quiet after 8 of the 30 bytes its header announces.", 1, barcode("BEHIND")},
        {"a header announcing more than the size guard", std::string("\x16\xFE\xFF\xFF\xFF\xFF\r", 7) + behind, "",
         "header ignored: its header announces 4294967295 bytes, more than the 10240000 a packet may hold; its bytes "
         "are taken as ordinary bytes.",
         1, barcode("BEHIND")},
        {"labels inside a packet's length", packetClaiming(2000, record20) + labels, "",
         "packet dropped: "
         "its header announces 2000 bytes, but another packet starts 30 bytes into them.", 80, barcode("L79")},
        {"a SYN that begins no header", "\x16OK", kAck + ".", "", 1, menu("\x16OK" + kAck + ".", 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::SdkLogCapture log(logbit::error);
        ParserHarness h;
        h.feed(c.beforePause);
        h.quiet();
        if (!c.afterPause.empty()) {
            h.feed(c.afterPause);
        }
        h.quiet();
        ASSERT_EQ(h.got.size(), c.records);
        EXPECT_EQ(h.got.back(), c.last);
        const auto lines = vxtest::SdkLogCapture::linesWith("CDataParser::identifySynFeData, ");
        if (std::string(c.logged).empty()) {
            EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0], std::string("CDataParser::identifySynFeData, ") + c.logged);
    }
}

// A packet whose last bytes could begin another packet's start is held
// until the next bytes tell (they complete the start: its header announced
// too much; they do not: it is whole) or the line falls quiet (it is whole).
TEST(CDataParserStream, APacketEndingLikeAStartWaitsForTheNextBytesOrTheQuietLine)
{
    vxtest::SdkLogCapture log(logbit::error);
    ParserHarness h;
    h.feed(synPacket(barcodePayload("W\x16")));
    EXPECT_TRUE(h.got.empty());
    EXPECT_TRUE(h.parser.awaitsBytes());
    EXPECT_TRUE(h.parser.isIdentifying());
    h.feed("Z");
    EXPECT_EQ(h.got, std::vector<Got>{barcode("W\x16")});
    EXPECT_FALSE(h.parser.awaitsBytes());

    h.feed(synPacket(barcodePayload("V\x16\xFE\x05")));
    EXPECT_EQ(h.got.size(), 1u);
    h.quiet();
    EXPECT_EQ(h.got.back(), barcode("V\x16\xFE\x05"));
    EXPECT_FALSE(h.parser.awaitsBytes());
    EXPECT_TRUE(vxtest::SdkLogCapture::linesWith("packet dropped").empty());

    // Three bytes too many, and the next label's start coming a byte at a
    // time: held until its name is whole, then dropped, and the label is a
    // label.
    const std::string record20 = barcodePayload(std::string(16, 'A'));
    const std::string next = synPacket(barcodePayload("NEXT"));
    h.feed(packetClaiming(static_cast<std::uint32_t>(record20.size()) + 3, record20) + next.substr(0, 3));
    for (std::size_t at = 3; at < 13; ++at) {
        EXPECT_TRUE(h.parser.awaitsBytes()) << at;
        h.feed(next.substr(at, 1));
    }
    EXPECT_EQ(vxtest::SdkLogCapture::linesWith("packet dropped").size(), 1u);
    h.feed(next.substr(13));
    EXPECT_EQ(h.got.back(), barcode("NEXT"));
    EXPECT_EQ(h.got.size(), 3u);
}

// The bytes a dropped packet's header announced are its own until they
// have all come, or the line falls quiet, the buffer is flushed or the
// processor leaves identify mode, whichever comes first, whether or not a
// packet waits for its bytes meanwhile: a menu reply among them is the
// dropped packet's (never a command's answer), one after them the line's.
// Until then the parser awaits a quiet line, so that the processing thread
// waits with a time-out.
TEST(CDataParserStream, ADroppedPacketsBytesEndAtTheirAnnouncedEndOrAQuietLine)
{
    const std::string record20 = barcodePayload(std::string(16, 'A'));
    const std::string labelInside = packetClaiming(3000, record20) + synPacket(barcodePayload("INSIDE"));
    const std::string reply = "REV_SW?1.0" + kAck + "!";
    const std::string own = "a menu response within the bytes of a dropped packet";
    const auto quiet = [](ParserHarness& h) { h.quiet(); };
    const struct {
        const char* name;
        std::string sent;  // a reply follows it, then the end
        std::function<void(ParserHarness&)> end;
    } cases[] = {
        {"a label inside, then a quiet line", labelInside, quiet},
        {"a label inside, then the announced bytes", labelInside,
         [](ParserHarness& h) { h.feed(std::string(3000, 'x')); }},
        {"a label inside, then a flush", labelInside, [](ParserHarness& h) { h.parser.clearLocalBuf(); }},
        {"a label inside, then leaving identify mode", labelInside,
         [](ParserHarness& h) { h.parser.leaveIdentify(nullptr); }},
        {"a packet waiting for its bytes, then a quiet line", packetClaiming(3000, record20), quiet},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::SdkLogCapture log(logbit::trace);
        ParserHarness h;
        h.feed(c.sent);
        h.feed(reply);
        EXPECT_TRUE(h.parser.awaitsQuietLine());
        c.end(h);
        EXPECT_EQ(vxtest::SdkLogCapture::count(own), 1u) << "the reply before the end";
        EXPECT_FALSE(h.parser.awaitsQuietLine());
        h.feed(reply);
        EXPECT_EQ(vxtest::SdkLogCapture::count(own), 1u) << "the reply after the end";
        ASSERT_FALSE(h.got.empty());
        EXPECT_EQ(h.got.back().kind, CData::kMenuResponse);
        EXPECT_TRUE(h.got.back().bytes.ends_with(reply)) << ::testing::PrintToString(h.got.back().bytes);
        EXPECT_FALSE(h.parser.awaitsQuietLine());
    }
}

// A scanner that repeats a broken header would write a log line for each:
// a run of drops of one kind is logged once in full, and its length when
// it ends (with the next record). Drops with records between them are each
// a run of one, logged once each.
TEST(CDataParserStream, ARunOfDropsIsLoggedOnceAndCounted)
{
    const std::string record20 = barcodePayload(std::string(16, 'A'));
    const std::string label = synPacket(barcodePayload("GOOD"));
    const std::string tooLong = std::string("\x16\xFE\xFF\xFF\xFF\xFF\r", 7) + "zz";
    const std::string overByOne = packetClaiming(static_cast<std::uint32_t>(record20.size()) + 1, record20);
    const auto repeated = [](const std::string& bytes, int times) {
        std::string all;
        for (int i = 0; i < times; ++i)
            all += bytes;
        return all;
    };
    const struct {
        const char* name;
        std::vector<std::string> pieces;  // each fed, then the line falls quiet
        std::vector<std::string> lines;   // how the logged lines begin, in order
    } cases[] = {
        {"10,000 headers announcing more than the guard",
         {repeated(tooLong, 10000) + label},
         {"header ignored: its header announces 4294967295 bytes",
          "header ignored: it announced more than a packet may hold, 10000 times in a row."}},
        {"10,000 headers announcing a byte too many",
         {repeated(overByOne, 10000) + label},
         {"packet dropped: its header announces 31 bytes, but another packet starts 30 bytes into them.",
          "packet dropped: another packet started inside the bytes its header announced, 10000 times in a row."}},
        {"10,000 headers cut by a quiet line", std::vector<std::string>(10000, "\x16\xFE"),
         {"packet dropped: the line fell quiet after 2 of the 7 bytes of its header.",
          "packet dropped: the line fell quiet inside its header, 10000 times in a row."}},
        {"broken headers with labels between them",
         {overByOne + label + overByOne + label + overByOne + label},
         {"packet dropped: its header announces 31", "packet dropped: its header announces 31",
          "packet dropped: its header announces 31"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::SdkLogCapture log(logbit::error);
        {
            ParserHarness h;
            for (const std::string& piece : c.pieces) {
                h.feed(piece);
                h.quiet();
            }
            h.feed(label);
            EXPECT_EQ(h.got.back(), barcode("GOOD"));
        }
        const auto lines = vxtest::SdkLogCapture::linesWith("CDataParser::identifySynFeData, ");
        ASSERT_EQ(lines.size(), c.lines.size()) << ::testing::PrintToString(lines);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].rfind(std::string("CDataParser::identifySynFeData, ") + c.lines[i], 0), 0u)
                << lines[i];
        }
    }
}

TEST(CDataParserStream, UnparsedBytesAreThoseAfterTheLastRecognisedItem)
{
    ParserHarness h;
    h.feed(synPacket("P") + "half reply");
    std::string out = "tail";
    h.parser.copyUnparsed(out);
    EXPECT_EQ(out, "tailhalf reply");
}

TEST(CDataParserBuffer, CompactsAfterAFullPassOverHalfTheReserve)
{
    ParserHarness h;
    const std::string packet = synPacket(std::string(59983, 'x'));  // ends at 59,990
    h.feed(packet + "0123456789");
    ASSERT_EQ(h.got.size(), 1u);
    EXPECT_EQ(h.parser.getBufferLength(), 10u);
    EXPECT_EQ(h.parser.getMarkLocation(), -1);
    EXPECT_EQ(h.parser.getFinishLocation(), -1);
    // The kept tail still joins the next reply.
    h.feed(kAck + ".");
    ASSERT_EQ(h.got.size(), 2u);
    EXPECT_EQ(h.got[1], menu("0123456789" + kAck + ".", 0, 0));
}

// Images back to back, each pass ending inside the next one: the bytes of
// the images already delivered are let go of while the next one comes, so
// the buffer holds about one image however many follow, and each image
// arrives whole.
TEST(CDataParserBuffer, ImagesBackToBackKeepTheBufferToAboutOneImage)
{
    ParserHarness h;
    std::string stream;
    std::vector<Got> expected;
    for (int i = 0; i < 40; ++i) {
        std::string image(40 * 1024, '\0');
        for (std::size_t b = 0; b < image.size(); ++b)
            image[b] = static_cast<char>((b * 7 + static_cast<std::size_t>(i)) % 251);
        stream += synPacket(std::string("IMGSHP") + "2" + '\0' + "\x1d" + image);
        expected.push_back({CData::kImage, image, "", 2});
    }
    std::size_t most = 0;
    for (std::size_t at = 0; at < stream.size(); at += 4096) {
        h.feed(stream.substr(at, 4096));
        most = std::max(most, h.parser.getBufferLength());
    }
    EXPECT_EQ(h.got, expected);
    EXPECT_LE(most, 2 * (40 * 1024 + 4096)) << "the buffer held " << most << " bytes";
}

TEST(CDataParserBuffer, UnrecognisedBytesOverTheSizeGuardGoOutAsOneRecord)
{
    ParserHarness h;
    const std::size_t guard = CDataParser::kSizeGuard;
    h.feed(std::string(guard, 'z'));
    EXPECT_TRUE(h.got.empty());
    EXPECT_EQ(h.parser.getBufferLength(), guard);
    h.feed("z");
    ASSERT_EQ(h.got.size(), 1u);
    EXPECT_EQ(h.got[0].kind, CData::kMenuResponse);
    EXPECT_EQ(h.got[0].bytes.size(), guard + 1);
    EXPECT_EQ(h.parser.getBufferLength(), 0u);
    h.feed("AB" + kAck + "!");
    ASSERT_EQ(h.got.size(), 2u);
    EXPECT_EQ(h.got[1], menu("AB" + kAck + "!", 0, 2));
}

TEST(CDataParserPatterns, ReplacedListIsUsedAndWithoutCallbackRecordsAreDropped)
{
    ParserHarness h;
    ASSERT_TRUE(h.parser.setPattern({"1\x06\x31\x06", "\x06."}));
    h.feed("AB1\x06\x31\x06" "C\x06!" "D\x06.");
    ASSERT_EQ(h.got.size(), 2u);
    EXPECT_EQ(h.got[0].bytes, "AB1\x06\x31\x06");
    EXPECT_EQ(h.got[1].bytes, "C\x06!D\x06.");  // '!' no longer ends a reply

    h.parser.setCallback(nullptr, nullptr);
    h.feed(synPacket(barcodePayload("LOST")) + "E\x06.");  // freed, not leaked (checked under ASan)
    EXPECT_EQ(h.got.size(), 2u);
}

// The parser keeps a summary of the list (which bytes start an ending) to
// skip most positions without comparing: a list replaced between two passes
// must be in force for the next pass, here at positions far from the chunk's
// end where only the summary decides whether a comparison is made.
TEST(CDataParserPatterns, ListReplacedBetweenPassesRulesTheNextPass)
{
    ParserHarness h;
    h.feed("AB\x06!tail");  // the default list: ACK '!' ends a reply
    ASSERT_EQ(h.got.size(), 1u);
    EXPECT_EQ(h.got[0].bytes, "AB\x06!");

    ASSERT_TRUE(h.parser.setPattern({"XY"}));
    h.feed("-cXY-\x06!-XY-more-bytes");
    ASSERT_EQ(h.got.size(), 3u);
    EXPECT_EQ(h.got[1].bytes, "tail-cXY");
    EXPECT_EQ(h.got[2].bytes, "-\x06!-XY");  // ACK '!' no longer ends one

    ASSERT_TRUE(h.parser.setPattern({"\x06."}));
    h.feed("XY\x06!XY\x06.XYXYXY");
    ASSERT_EQ(h.got.size(), 4u);
    EXPECT_EQ(h.got[3].bytes, "-more-bytesXY\x06!XY\x06.");
}

// An empty ending would match everywhere and make one pass deliver
// zero-length replies for ever: a list holding one is refused whole.
TEST(CDataParserPatterns, ListWithAnEmptyEntryIsRefusedAndTheOldOneStays)
{
    ParserHarness h;
    ASSERT_TRUE(h.parser.setPattern({"\x06."}));
    ASSERT_FALSE(h.parser.setPattern({"\x06@", ""}));
    ASSERT_FALSE(h.parser.setPattern({""}));
    h.feed("A\x06@" "B\x06.");
    ASSERT_EQ(h.got.size(), 1u);
    EXPECT_EQ(h.got[0].bytes, "A\x06@B\x06.");
}

// A callback pair swapped while records are being delivered: every
// delivery gets a callback together with its own user pointer, never the
// callback of one pair and the user of the other.
TEST(CDataParserCallback, SwapsDuringDeliveryNeverMixTwoPairs)
{
    struct Side {
        std::atomic<int> calls{0};
        std::atomic<int> mixed{0};
    };
    static Side sides[2];
    struct Callbacks {
        static void first(void* user, CData* record)
        {
            delete record;
            sides[0].calls.fetch_add(1);
            if (user != &sides[0])
                sides[0].mixed.fetch_add(1);
        }
        static void second(void* user, CData* record)
        {
            delete record;
            sides[1].calls.fetch_add(1);
            if (user != &sides[1])
                sides[1].mixed.fetch_add(1);
        }
    };
    QueueReceiver receiver;
    CDataParser parser(&receiver);
    parser.setCallback(&sides[0], &Callbacks::first);
    std::string stream;
    for (int i = 0; i < 64; ++i)
        stream += synPacket(barcodePayload("L"));

    std::atomic<bool> swapping{false};
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        for (int n = 0; !stop.load(); ++n) {
            if (n % 2 == 0)
                parser.setCallback(&sides[1], &Callbacks::second);
            else
                parser.setCallback(&sides[0], &Callbacks::first);
            swapping.store(true);
        }
    });
    // Deliveries start only once swaps are running, and go on until both
    // callbacks have been called many times over.
    while (!swapping.load())
        std::this_thread::yield();
    for (int pass = 0; pass < 100000 && (sides[0].calls.load() < 50000 || sides[1].calls.load() < 50000); ++pass) {
        receiver.pushQTail(new CData(reinterpret_cast<const unsigned char*>(stream.data()),
                                     static_cast<DWORD>(stream.size())));
        parser.parseData(nullptr);
    }
    stop.store(true);
    swapper.join();
    EXPECT_GE(sides[0].calls.load(), 50000);
    EXPECT_GE(sides[1].calls.load(), 50000);
    EXPECT_EQ(sides[0].mixed.load(), 0);
    EXPECT_EQ(sides[1].mixed.load(), 0);
}

TEST(CDataParserRaw, EachChunkReachesTheCallbackUnchanged)
{
    ParserHarness h;
    for (const std::string& chunk : {std::string("\x16\xFE", 2), std::string("abc\x06.")}) {
        auto* record = new CData(static_cast<DWORD>(chunk.size()));
        record->fillData(reinterpret_cast<const unsigned char*>(chunk.data()), static_cast<DWORD>(chunk.size()), 0);
        h.receiver.pushQTail(record);
        h.parser.parseRaw();
    }
    h.parser.parseRaw();  // empty queue: nothing
    ASSERT_EQ(h.got.size(), 2u);
    EXPECT_EQ(h.got[0], raw(std::string("\x16\xFE", 2)));
    EXPECT_EQ(h.got[1], raw("abc\x06."));
}

}  // namespace
}  // namespace CDataParser_test
