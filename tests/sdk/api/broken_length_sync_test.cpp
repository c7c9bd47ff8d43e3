// A packet whose header announces far more bytes than it holds, with a
// whole label 20 bytes in, is dropped and the label arrives. The bytes its
// header announced end where the line falls quiet, if the line falls quiet
// before they have come: the replies after that are the scanner's answers,
// not the dropped packet's own bytes. So on RS-232 and over HID, once the
// line has been quiet, synchronous commands get their replies at once, a
// switch to raw and back works, and the next label is a label.
#include "ScannerLines.h"

#include "../SdkLogCapture.h"
#include "base/CData.h"
#include "base/CLogger.h"

#include <cstdint>
#include <string>
#include <tuple>

namespace broken_length_sync_test {

using namespace vxtest;

namespace {

// What the log shows once the parser has ended a dropped packet's bytes
// because the line fell quiet (or, had the scanner's write stalled inside
// the packet, dropped it there).
const char kLineFellQuiet[] = "the line fell quiet";

// A header announcing `announced` bytes, then a barcode record of 20 bytes
// ("MSGGET", its 4 free bytes, the code id, the AIM id, the spare byte and
// six label bytes): sent in front of a scanned label's packet, it makes a
// packet that holds that whole label 20 bytes in.
std::string brokenHeaderAndRecord(std::uint32_t announced)
{
    std::string bytes = "\x16\xFE";
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<char>((announced >> (8 * i)) & 0xFF));
    bytes += '\r';
    bytes += std::string("MSGGET0000dE0\0", 14) + "BROKEN";
    return bytes;
}

class BrokenLengthSync : public LineTest,
                         public ::testing::WithParamInterface<std::tuple<Line, std::uint32_t>> {
protected:
    // A synchronous REV_SW? query: its result and reply text.
    std::pair<int, std::string> revision()
    {
        int result = -1;
        std::unique_ptr<CMenuData> reply(m_collection.sendMenuCmdSync(&result, menuFrame("REV_SW?!"), 3000));
        return {result, replyText(reply.get())};
    }
};

TEST_P(BrokenLengthSync, OnceTheLineIsQuietSyncsAndSwitchesAnswerAtOnce)
{
    const auto [line, announced] = GetParam();
    Scanner scanner = plugAndConnect(line, "span-" + std::to_string(announced));
    SdkLogCapture log(logbit::error | logbit::trace);

    vxsim::DataFaults broken;
    broken.garbage = brokenHeaderAndRecord(announced);
    scanner.setDataFaults(broken);
    scanner.scan("INSIDE");
    scanner.setDataFaults({});
    EXPECT_EQ(records(1), std::vector<std::string>{"INSIDE"});
    EXPECT_EQ(SdkLogCapture::count("packet dropped"), 1u)
        << ::testing::PrintToString(SdkLogCapture::linesWith("packet dropped"));

    // The scanner says nothing more: the line falls quiet, and what its
    // broken header announced ends there.
    EXPECT_TRUE(waitUntil([] { return SdkLogCapture::count(kLineFellQuiet) > 0; }))
        << "the dropped packet's bytes never ended";

    for (int ask = 0; ask < 2; ++ask) {
        SCOPED_TRACE(ask);
        const auto [result, reply] = revision();
        EXPECT_EQ(result, 0) << lastErrorOf(m_collection);
        EXPECT_EQ(reply.rfind("REV_SW", 0), 0u) << ::testing::PrintToString(reply);
        EXPECT_EQ(reply.substr(reply.size() < 2 ? 0 : reply.size() - 2), "\x06!") << ::testing::PrintToString(reply);
    }
    EXPECT_EQ(m_collection.switchProcessorState(0), 0) << lastErrorOf(m_collection);
    EXPECT_EQ(m_collection.switchProcessorState(1), 0) << lastErrorOf(m_collection);
    EXPECT_EQ(m_collection.getCurrentState(), 1);

    scanner.scan("AFTER");
    // Every reply went to the command that asked for it: the callback had
    // the two labels only.
    EXPECT_EQ(records(2), (std::vector<std::string>{"INSIDE", "AFTER"}));
}

INSTANTIATE_TEST_SUITE_P(LinesAndLengths, BrokenLengthSync,
                         ::testing::Combine(::testing::Values(kRs232At115200, kHidPos),
                                            ::testing::Values(3000u, 1000000u)),
                         [](const ::testing::TestParamInfo<std::tuple<Line, std::uint32_t>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_"
                                 + std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace broken_length_sync_test
