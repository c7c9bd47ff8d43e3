// The look for replies to commands written after a packet header that
// announced too much, through the stream parser fed by hand: its work grows
// with the bytes that came, never with their square, however they come, and
// what it remembers between passes stays true when the commands owed a
// reply change.
#include "../SdkLogCapture.h"
#include "FakePort.h"
#include "QueueReceiver.h"

#include "protocol/CDataParser.h"
#include "protocol/CDataProcessor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace CReplyLook_test {
namespace {

// A header that announces `announced` bytes, and a whole label.
std::string header(std::uint32_t announced)
{
    return packetClaiming(announced, "");
}

std::string wholeLabel(const std::string& label)
{
    return synPacket(barcodePayload(label));
}

// A parser fed chunk by chunk, each read stamped with the writes made
// before it, and a processor that owes the commands written (its port never
// sends, so its own parser sees nothing).
class Looking {
public:
    Looking() { parser.setCallback(this, &Looking::collect); }
    void write(const std::string& command)
    {
        std::string error;
        ASSERT_EQ(processor.sendMsgAsync("\x16M\r" + command, error), 0) << error;
        ++writes;
    }
    void read(const std::string& bytes)
    {
        auto* record = new CData(static_cast<DWORD>(bytes.size()));
        record->fillData(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<DWORD>(bytes.size()), 0);
        receiver.push(record, writes);
        parser.parseData(&processor);
        came += bytes.size();
    }
    void rest() { parser.lineRested(&processor); }
    void quiet() { parser.lineQuiet(&processor); }
    static void collect(void* user, CData* record)
    {
        std::unique_ptr<CData> owned(record);
        static_cast<Looking*>(user)->got.push_back(
            std::to_string(record->getType()) + ":"
            + std::string(reinterpret_cast<const char*>(record->getData()), record->getLength()));
    }

    FakePort port;
    CDataProcessor processor{&port, 1, 0, 0, 0};
    StampingReceiver receiver;
    CDataParser parser{&receiver};
    std::uint64_t writes = 0;
    std::size_t came = 0;
    std::vector<std::string> got;
};

const std::string kReply = "REV_SW?1.0\x06!";
// Bytes that end no reply: what came before them was the packet's own.
const std::string kNoReply = "ZZ";
constexpr std::uint32_t kAnnounced = 9000000;

// The look's work, in bytes walked, for every byte that came: a run of
// replies walked again for each of its replies costs thousands.
constexpr std::uint64_t kWalksPerByte = 10;

// A header that announces 9,000,000 bytes, a command written once it was
// read, then 20,000 of its replies and two bytes that are no reply, and the
// line rests, then falls quiet. The replies are the packet's own: nothing
// is cut, none answers the command, and each reaches the callback as the
// dropped packet's bytes once the line has fallen quiet. However they come,
// the look walks each byte a few times in all.
TEST(ReplyLook, ARunOfRepliesEndingInOtherBytesIsWalkedOnceHoweverItComes)
{
    constexpr int kReplies = 20000;
    const std::string label = wholeLabel("INSIDE");
    const struct {
        const char* name;
        std::string before;  // read before the command is written
        bool onePerRead;
    } cases[] = {
        {"in one read, after a waiting header", header(kAnnounced), false},
        {"one per read, after a waiting header", header(kAnnounced), true},
        {"one per read, within a dropped packet's bytes", header(kAnnounced) + label, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::SdkLogCapture log(logbit::error);
        Looking look;
        look.read(c.before);
        look.write("REV_SW?");
        if (c.onePerRead) {
            for (int i = 0; i < kReplies; ++i)
                look.read(kReply);
            look.read(kNoReply);
        } else {
            std::string run;
            for (int i = 0; i < kReplies; ++i)
                run += kReply;
            look.read(run + kNoReply);
        }
        look.rest();
        EXPECT_TRUE(look.parser.awaitsBytes() || look.parser.awaitsQuietLine());
        look.quiet();
        EXPECT_EQ(vxtest::SdkLogCapture::count("but a reply to a command written after it came"), 0u);
        EXPECT_NE(look.processor.newestOwed(), 0u) << "the command was answered from the packet's bytes";
        std::size_t replies = 0;
        for (const std::string& record : look.got)
            replies += record == "3:" + kReply ? 1 : 0;
        EXPECT_EQ(replies, static_cast<std::size_t>(kReplies));
        EXPECT_LE(look.parser.replyLookWalked(), kWalksPerByte * look.came)
            << "bytes walked for " << look.came << " bytes that came";
    }
}

// What the look remembers of a response it holds within a dropped packet's
// bytes (where the reply in it begins), and of the run of replies after it,
// belongs to the commands owed as it was found. A command written meanwhile
// whose echo names those replies better (REV_SW? beside REV?) makes them
// its replies, which came before it was written: no answers. The held
// response is then the dropped packet's own, and so are the replies read
// before that command; the reply read after it answers it.
TEST(ReplyLook, WhatItRemembersStaysTrueWhenTheCommandsOwedChange)
{
    const std::string label = "1:" + std::string("eE0\0INSIDE", 10);
    const std::string beeper = "BEPLVL2\x06!";
    const struct {
        const char* name;
        std::vector<std::string> asked;  // written once the dropped packet's bytes began
        std::string held;                // read then: the pass ends holding its first response
        std::size_t own;                 // responses that went to the callback as the packet's own
        std::vector<std::string> records;
    } cases[] = {
        // Where the held reply begins was found while REV? owned it.
        {"the held reply", {"REV?"}, kReply, 1, {label, "3:" + kReply, "3:" + kReply}},
        // The run after the held reply was walked while REV? owned it; the
        // held reply answers BEPLVL?, and stays the packet's own.
        {"the replies after the held one", {"BEPLVL?", "REV?"}, beeper + kReply, 2,
         {label, "3:" + beeper, "3:" + kReply, "3:" + kReply}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::SdkLogCapture log(logbit::error | logbit::trace);
        Looking look;
        look.read(header(kAnnounced) + wholeLabel("INSIDE"));
        for (const std::string& command : c.asked)
            look.write(command);
        look.read(c.held);
        ASSERT_TRUE(look.parser.awaitsBytes()) << "the first response is held";
        look.write("REV_SW?");
        look.read(kReply);
        look.rest();
        EXPECT_EQ(vxtest::SdkLogCapture::count("a menu response within the bytes of a dropped packet goes to the "
                                               "callback"),
                  c.own);
        EXPECT_EQ(look.got, c.records);
    }
}

}  // namespace
}  // namespace CReplyLook_test
