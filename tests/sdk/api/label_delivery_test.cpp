// Every label a scanner sends reaches the caller through the facade, in
// order, whatever the scanner puts in the 4 bytes after "MSGGET" (which the
// wire format leaves free), on RS-232 at 9600 and at 115200 baud and over
// both HID interfaces; and a packet whose header announces the wrong length
// costs no label, and no menu reply, that comes after it.
#include "ApiFixture.h"

#include "simulator/menu_engine.h"

#include <ostream>
#include <tuple>

namespace label_delivery_test {

using namespace vxtest;

namespace {

// The line a scanner is on: RS-232 at a rate, or one of the two HID
// interfaces a host tells apart (the point-of-sale one, which the host
// switches into its point-of-sale mode, and the line-of-business one).
struct Line {
    const char* name;
    unsigned baudRate;     // the scanner's own rate; 0 on HID
    const char* hidModel;  // the simulator's HID model; null on RS-232
    int usage;             // the interface usage the host must find
    // Every byte takes its time on the wire at the line's rate (at 9600
    // baud the labels of a test would take seconds, so that rate goes
    // without).
    bool wireTime;
};

constexpr Line kRs232At9600{"rs232At9600", 9600, nullptr, EIU_LOB, false};
constexpr Line kRs232At115200{"rs232At115200Wired", 115200, nullptr, EIU_LOB, true};
constexpr Line kHidPos{"hidPos", 0, "hid-pos", EIU_HID_POS, false};
constexpr Line kHidLob{"hidLob", 0, "hid-lob", EIU_LOB, false};

void PrintTo(const Line& line, std::ostream* out) { *out << line.name; }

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
    // Plugs the scanner, discovers it, connects and collects, and checks
    // that the host holds the line the case names.
    Scanner plugAndConnect(vxsim::BarcodeSpare spare)
    {
        const Line& line = std::get<0>(GetParam());
        const std::string id = "labels-" + std::to_string(static_cast<int>(spare));
        if (line.hidModel == nullptr) {
            vxsim::SerialModel model = serialScannerModel("rs232", "SCANNER", "SN-" + id);
            model.baudRate = line.baudRate;
            model.wireTime = line.wireTime;
            model.menu.barcodeSpare = spare;
            m_serial.push_back(std::make_unique<vxsim::VirtualSerialPort>(model, id));
            vxsim::VirtualSerialPort& port = *m_serial.back();
            EXPECT_TRUE(port.plug()) << port.lastError();
            CDevice* device = discoverOne({EIT_RS232});
            const auto* serial = dynamic_cast<const CSerialDevice*>(device);
            EXPECT_EQ(serial == nullptr ? -1 : serial->baudRate, static_cast<int>(line.baudRate))
                << "the rate the search found the scanner at";
            expectUsage(device, line.usage);
            connectAndCollect(device);
            // The scanner answers at its own rate only.
            EXPECT_EQ(port.hostLine().baudRate, line.baudRate) << "the rate the host holds the line at";
            // The answers to the host's queries took their time on the wire.
            EXPECT_EQ(port.lineTime().toHost.count() > 0, line.wireTime) << "wire time";
            return Scanner(&port, nullptr);
        }
        vxsim::HidModel model = hidScannerModel(line.hidModel, "HIDSCANNER", "SN-" + id);
        model.menu.barcodeSpare = spare;
        vxsim::HidScanner& hid = plugHid(model, id);
        CDevice* device = discoverOne({EIT_USB_HID_BARCODE_SCANNER});
        expectUsage(device, line.usage);
        connectAndCollect(device, true);
        // The connect switches only the point-of-sale interface into its
        // point-of-sale mode (feature report 254 at 1); the search left
        // both out of it.
        EXPECT_EQ(hid.posMode(), line.usage == EIU_HID_POS ? 1 : 0) << "the point-of-sale mode";
        return Scanner(nullptr, &hid);
    }
    static void expectUsage(const CDevice* device, int usage)
    {
        EXPECT_EQ(device == nullptr ? EIU_UNKNOWN : device->interfaceUsage, usage) << "the interface usage found";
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

}  // namespace
}  // namespace label_delivery_test
