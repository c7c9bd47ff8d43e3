// Every label a scanner sends reaches the caller through the facade, in
// order, whatever the scanner puts in the 4 bytes after "MSGGET" (which the
// wire format leaves free), on RS-232 at 9600 and at 115200 baud and over
// both HID interfaces; and a packet whose header announces the wrong length
// costs no label, and no menu reply, that comes after it.
#include "ScannerLines.h"

#include "../SdkLogCapture.h"
#include "base/CLogger.h"

#include <thread>
#include <tuple>

namespace label_delivery_test {

using namespace vxtest;

namespace {

class LabelDelivery : public LineTest, public ::testing::WithParamInterface<std::tuple<Line, vxsim::BarcodeSpare>> {
protected:
    Scanner plugAndConnect(vxsim::BarcodeSpare spare)
    {
        return LineTest::plugAndConnect(std::get<0>(GetParam()), "labels-" + std::to_string(static_cast<int>(spare)),
                                        [spare](vxsim::MenuModel& menu) { menu.barcodeSpare = spare; });
    }
};

// Labels of mixed bytes: zero bytes, 0xFF, a menu ending and a packet
// header inside a label, and labels that cross from one HID report into
// the next.
std::vector<std::string> mixedLabels(int count, const std::string& tag)
{
    std::vector<std::string> labels;
    for (int i = 0; i < count; ++i) {
        const std::string n = tag + std::to_string(i);
        switch (i % 4) {
        case 0: labels.push_back("N" + std::string(1, '\0') + n); break;
        case 1: labels.push_back("\xFF" + n + "\xFF"); break;
        case 2: labels.push_back(std::string(60, 'W') + n); break;
        default: labels.push_back("\x06." + n + "\x16\xFE\x05" + std::string(3, '\0') + "\r"); break;
        }
    }
    return labels;
}

TEST_P(LabelDelivery, AHundredLabelsArriveInOrder)
{
    Scanner scanner = plugAndConnect(std::get<1>(GetParam()));
    const std::vector<std::string> labels = mixedLabels(100, "L");
    for (const std::string& label : labels)
        scanner.scan(label);
    EXPECT_EQ(records(labels.size()), labels);
}

// A header that announces too little cuts its own label; one that announces
// too much waits for bytes that never come, and is dropped once the line
// pauses. The labels sent right behind it arrive all the same, and so does
// the reply to a command sent once the line has paused after it (until
// then, a reply among the bytes the broken header announced is the broken
// packet's own, and answers no command).
TEST_P(LabelDelivery, AWrongLengthLosesNoLabelOrReplyBehindIt)
{
    SdkLogCapture log(logbit::error);
    Scanner scanner = plugAndConnect(std::get<1>(GetParam()));
    const std::string record16(16, 'A');  // a 20-byte record: code id, AIM, spare byte and these
    std::vector<std::string> expected;
    for (std::uint32_t announced : {20u, 2000u, 100000u}) {
        SCOPED_TRACE(announced);
        vxsim::DataFaults broken;
        broken.announcedLength = announced;
        scanner.setDataFaults(broken);
        scanner.scan(record16);
        scanner.setDataFaults({});
        const std::vector<std::string> behind = mixedLabels(20, "B" + std::to_string(announced) + "-");
        scanner.scanJoined(behind);
        if (announced == 20)
            expected.push_back(std::string(6, 'A'));  // the first 10 bytes of the record
        expected.insert(expected.end(), behind.begin(), behind.end());
        EXPECT_EQ(records(expected.size()), expected);
    }

    vxsim::DataFaults broken;
    broken.announcedLength = 2000;
    scanner.setDataFaults(broken);
    const std::size_t dropped = SdkLogCapture::count("packet dropped");
    scanner.scan(record16);
    scanner.setDataFaults({});
    EXPECT_TRUE(waitUntil([&] { return SdkLogCapture::count("packet dropped") > dropped; }, std::chrono::seconds(30)));
    int result = -1;
    std::unique_ptr<CMenuData> reply(m_collection.sendMenuCmdSync(&result, menuFrame("BEPLVL?!"), 5000));
    ASSERT_EQ(result, 0) << lastErrorOf(m_collection);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->response, 0);
    EXPECT_NE(replyText(reply.get()).find("BEPLVL2\x06!"), std::string::npos) << replyText(reply.get());
    const std::vector<std::string> after = mixedLabels(8, "C");
    for (const std::string& label : after)
        scanner.scan(label);
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_EQ(records(expected.size()), expected);
}

// The same on every line, with the filling that changes packet by packet.
class EveryLine : public LabelDelivery {};

// A header that announces far more than its 20-byte record, with other
// packets right behind it: its payload then holds a whole packet start and
// a barcode's name, which no label holds, so the broken packet is dropped
// there and logged, and every label behind it arrives once, in order,
// whether they come at once, 20 ms apart, or after a pause in which the
// line fell quiet and dropped the broken packet by itself.
TEST_P(EveryLine, ABrokenLengthIsNeverALabel)
{
    SdkLogCapture log(logbit::error);
    Scanner scanner = plugAndConnect(std::get<1>(GetParam()));
    const std::string record16(16, 'A');
    enum class Pace { atOnce, apart, afterAPause };
    const std::pair<Pace, const char*> paces[] = {
        {Pace::atOnce, "at once"}, {Pace::apart, "20 ms apart"}, {Pace::afterAPause, "after a pause"}};
    std::vector<std::string> expected;
    for (std::uint32_t announced : {2000u, 100000u}) {
        for (const auto& [pace, paceName] : paces) {
            SCOPED_TRACE(std::to_string(announced) + " announced, labels " + paceName);
            const std::size_t dropped = SdkLogCapture::count("packet dropped");
            vxsim::DataFaults broken;
            broken.announcedLength = announced;
            scanner.setDataFaults(broken);
            scanner.scan(record16);
            scanner.setDataFaults({});
            const std::vector<std::string> behind =
                mixedLabels(100, "B" + std::to_string(announced) + "-" + std::to_string(static_cast<int>(pace)) + "-");
            switch (pace) {
            case Pace::atOnce:
                scanner.scanJoined(behind);
                break;
            case Pace::apart:
                // The scanner's own pace, not a wait for the host.
                for (const std::string& label : behind) {
                    scanner.scan(label);
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                break;
            case Pace::afterAPause:
                EXPECT_TRUE(waitUntil([&] { return SdkLogCapture::count("packet dropped") > dropped; },
                                      std::chrono::seconds(30)));
                scanner.scanJoined(behind);
                break;
            }
            expected.insert(expected.end(), behind.begin(), behind.end());
            const std::vector<std::string> got = records(expected.size());
            EXPECT_EQ(got, expected);
            for (const std::string& record : got)
                EXPECT_EQ(record.find("MSGGET"), std::string::npos) << ::testing::PrintToString(record);
            EXPECT_EQ(SdkLogCapture::count("packet dropped"), dropped + 1)
                << ::testing::PrintToString(SdkLogCapture::linesWith("packet dropped"));
        }
    }
}

// A header that announces a few bytes more than its record (a firmware that
// counts the CR, or the header, in the length) takes the first bytes of the
// next packet's start into its payload: the bytes after it complete that
// start, so the broken packet is dropped there and logged once, and the
// labels behind it arrive whole, once, in order, whether they come at once
// or 20 ms apart.
TEST_P(EveryLine, ABrokenLengthAFewBytesOverIsNeverALabel)
{
    SdkLogCapture log(logbit::error);
    Scanner scanner = plugAndConnect(std::get<1>(GetParam()));
    const std::string record16(16, 'A');
    // "MSGGET", its 4 free bytes, the code id, the AIM id, the spare byte
    // and the label.
    const std::uint32_t payload = 10 + 4 + static_cast<std::uint32_t>(record16.size());
    std::vector<std::string> expected;
    for (std::uint32_t over : {1u, 2u, 5u, 7u, 12u, 13u}) {
        for (bool apart : {false, true}) {
            SCOPED_TRACE(std::to_string(over) + " bytes over, labels " + (apart ? "20 ms apart" : "at once"));
            const std::size_t dropped = SdkLogCapture::count("packet dropped");
            vxsim::DataFaults broken;
            broken.announcedLength = payload + over;
            scanner.setDataFaults(broken);
            scanner.scan(record16);
            scanner.setDataFaults({});
            const std::vector<std::string> behind =
                mixedLabels(12, "O" + std::to_string(over) + (apart ? "a" : "j") + "-");
            if (apart) {
                for (const std::string& label : behind) {
                    scanner.scan(label);
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the scanner's own pace
                }
            } else {
                scanner.scanJoined(behind);
            }
            expected.insert(expected.end(), behind.begin(), behind.end());
            EXPECT_EQ(records(expected.size()), expected);
            EXPECT_EQ(SdkLogCapture::count("packet dropped"), dropped + 1)
                << ::testing::PrintToString(SdkLogCapture::linesWith("packet dropped"));
        }
    }
}

// A scanner that pauses inside a packet for 300 ms (between two pieces on
// RS-232, between two input reports of one message on HID) has not fallen
// quiet: the packet arrives whole, once, and so does the next.
TEST_P(EveryLine, APauseInsideAPacketCostsNothing)
{
    SdkLogCapture log(logbit::error);
    Scanner scanner = plugAndConnect(std::get<1>(GetParam()));
    const std::string first = std::string(100, 'P') + "FIRST";
    scanner.pauseInsidePackets(std::chrono::milliseconds(300));
    scanner.scan(first);
    scanner.setDataFaults({});
    scanner.scan("NEXT");
    EXPECT_EQ(records(2), (std::vector<std::string>{first, "NEXT"}));
    EXPECT_EQ(SdkLogCapture::count("packet dropped"), 0u)
        << ::testing::PrintToString(SdkLogCapture::linesWith("packet dropped"));
}

std::string nameOf(const ::testing::TestParamInfo<std::tuple<Line, vxsim::BarcodeSpare>>& info)
{
    static const char* const spares[] = {"varied", "digits", "zeros", "ones", "recordLength"};
    return std::string(std::get<0>(info.param).name) + "_" + spares[static_cast<int>(std::get<1>(info.param))];
}

// The host reads the 4 bytes the same way whatever the line: every filling
// runs on one serial line and one HID interface, and every other line gets
// the filling that changes packet by packet (digits, zeros, 0xFF in turn).
INSTANTIATE_TEST_SUITE_P(Scanners, LabelDelivery,
                         ::testing::Combine(::testing::Values(kRs232At9600, kHidPos),
                                            ::testing::Values(vxsim::BarcodeSpare::recordLength,
                                                              vxsim::BarcodeSpare::digits,
                                                              vxsim::BarcodeSpare::zeros, vxsim::BarcodeSpare::ones,
                                                              vxsim::BarcodeSpare::varied)),
                         nameOf);
INSTANTIATE_TEST_SUITE_P(Lines, LabelDelivery,
                         ::testing::Combine(::testing::Values(kRs232At115200, kHidLob),
                                            ::testing::Values(vxsim::BarcodeSpare::varied)),
                         nameOf);

INSTANTIATE_TEST_SUITE_P(Lines, EveryLine,
                         ::testing::Combine(::testing::Values(kRs232At9600, kRs232At115200, kHidPos, kHidLob),
                                            ::testing::Values(vxsim::BarcodeSpare::varied)),
                         nameOf);

}  // namespace
}  // namespace label_delivery_test
