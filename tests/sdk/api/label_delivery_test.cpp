// Every label a scanner sends reaches the caller through the facade, in
// order, whatever the scanner puts in the 4 bytes after "MSGGET" (which the
// wire format leaves free), on a serial line and over HID; and a packet
// whose header announces the wrong length costs no label, and no menu
// reply, that comes after it.
#include "ApiFixture.h"

#include "simulator/menu_engine.h"

#include <tuple>

namespace label_delivery_test {

using namespace vxtest;

namespace {

enum class Line { serial, hid };

// One simulated scanner, serial or HID, with what the tests do to it.
class Scanner {
public:
    Scanner(vxsim::VirtualSerialPort* serial, vxsim::HidScanner* hid) : m_serial(serial), m_hid(hid) {}
    void scan(const std::string& label)
    {
        if (m_serial != nullptr)
            m_serial->scan(label);
        else
            EXPECT_TRUE(m_hid->scan(label));
    }
    // The labels sent back to back, in one write.
    void scanJoined(const std::vector<std::string>& labels)
    {
        if (m_serial != nullptr)
            m_serial->scanJoined(labels);
        else
            EXPECT_TRUE(m_hid->scanJoined(labels));
    }
    void setDataFaults(const vxsim::DataFaults& faults)
    {
        if (m_serial != nullptr)
            m_serial->setDataFaults(faults);
        else
            m_hid->setDataFaults(faults);
    }

private:
    vxsim::VirtualSerialPort* m_serial;
    vxsim::HidScanner* m_hid;
};

class LabelDelivery : public ApiTest, public ::testing::WithParamInterface<std::tuple<Line, vxsim::BarcodeSpare>> {
protected:
    // Plugs the scanner, discovers it, connects and collects.
    Scanner plugAndConnect(vxsim::BarcodeSpare spare)
    {
        const std::string id = "labels-" + std::to_string(static_cast<int>(spare));
        if (std::get<0>(GetParam()) == Line::serial) {
            vxsim::SerialModel model = serialScannerModel("rs232", "SCANNER", "SN-" + id);
            model.menu.barcodeSpare = spare;
            m_serial.push_back(std::make_unique<vxsim::VirtualSerialPort>(model, id));
            EXPECT_TRUE(m_serial.back()->plug()) << m_serial.back()->lastError();
            connectAndCollect(discoverOne({0}));
            return Scanner(m_serial.back().get(), nullptr);
        }
        vxsim::HidModel model = hidScannerModel("hid-pos", "HIDSCANNER", "SN-" + id);
        model.menu.barcodeSpare = spare;
        vxsim::HidScanner& hid = plugHid(model, id);
        connectAndCollect(discoverOne({2}), true);
        return Scanner(nullptr, &hid);
    }
    // Waits until `count` records have come, and answers them.
    std::vector<std::string> records(std::size_t count)
    {
        EXPECT_TRUE(waitUntil([&] { return m_sink.snapshot().size() >= count; }, std::chrono::seconds(60)))
            << m_sink.snapshot().size() << " of " << count;
        return m_sink.snapshot();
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
// the reply to a command that the broken packet came ahead of.
TEST_P(LabelDelivery, AWrongLengthLosesNoLabelOrReplyBehindIt)
{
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
    scanner.scan(record16);
    scanner.setDataFaults({});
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

std::string nameOf(const ::testing::TestParamInfo<std::tuple<Line, vxsim::BarcodeSpare>>& info)
{
    static const char* const spares[] = {"varied", "digits", "zeros", "ones", "recordLength"};
    return std::string(std::get<0>(info.param) == Line::serial ? "serial_" : "hid_")
        + spares[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Scanners, LabelDelivery,
                         ::testing::Combine(::testing::Values(Line::serial, Line::hid),
                                            ::testing::Values(vxsim::BarcodeSpare::recordLength,
                                                              vxsim::BarcodeSpare::digits,
                                                              vxsim::BarcodeSpare::zeros, vxsim::BarcodeSpare::ones,
                                                              vxsim::BarcodeSpare::varied)),
                         nameOf);

}  // namespace
}  // namespace label_delivery_test
