// The Advanced View on the real road: open, claim and enable a simulated
// imager through the real control and service object, read a label, list
// every property while it is claimed, release and close.
#include "AdvancedEndToEnd.h"

namespace advanced_end_to_end_test {

using namespace vxtest;
using namespace adv;

namespace {

class AdvancedRoadTest : public AdvancedEndToEndTest, public ::testing::WithParamInterface<ScannerWire> {
protected:
    // The newest `count` entries of the output.
    std::string newest(int count)
    {
        // Output keeps the newest entry first and separates entries with "\r\n\r\n", so the cut
        // ends at the count-th separator; for "C\r\n\r\nB\r\n\r\nA" and count 2, the finds give 1
        // and then 6, and substr(0, 6) is "C\r\n\r\nB".
        const std::string& output = model().output;
        std::size_t end = 0;
        // Stops early once a find fails, so asking for more entries than the output holds returns
        // the whole output.
        for (int i = 0; i < count && end != std::string::npos; ++i)
            end = output.find("\r\n\r\n", end == 0 ? 0 : end + 4);
        return end == std::string::npos ? output : output.substr(0, end);
    }
};

// Runs through the claim, enable, scan, release and close steps in order, checking the log and the
// controls after each one.
TEST_P(AdvancedRoadTest, OpenClaimEnableAndALabelsLines)
{
    plug(GetParam());
    start();
    openAndClaim();
    // The claim entry holds two lines joined by a single "\r\n". It sits above the open entry
    // because the newest entry comes first.
    EXPECT_EQ(model().output,
              "Set Device Enable and Data Event Enable to true for reading data\r\nClaimDevice     :    OPOS_SUCCESS"
              "\r\n\r\nOpen   :    OPOS_SUCCESS");
    EXPECT_FALSE(at(IDC_COMBO_DEVICENAME).enabled);
    // Claiming starts exactly one timer, the data count timer, set to 10.
    EXPECT_EQ(host.timers, (std::map<UINT, UINT>{{kDataCountTimer, 10}}));

    at(IDC_COMBO_DECODEDATA).selection = 0;
    dlg().OnCommand(IDC_BTN_SETDECODEDATA);
    enable();
    // Enabling appends the DeviceEnable line first and the DataEventEnabled line after it, so the
    // DataEventEnabled line is on top.
    EXPECT_EQ(newest(2), "Set DataEventEnabled  :  True  ,  ResultCode   :   OPOS_SUCCESS\r\n\r\n"
                         "Set DeviceEnable  :  True  ,  ResultCode   :   OPOS_SUCCESS");

    // The label carries a CR LF pair, which the view shows as "[CR][LF]" followed by a newline.
    // The data has "j]C0" in front of the label.
    scan("A\r\nB", 'j', "C0");
    // The label comes in through the data event, so the test polls until the type edit is filled
    // and prints the log if it never is.
    ASSERT_TRUE(waitFor([&] { return !at(IDC_EDIT_SCANDATATYPE).text.empty(); })) << model().output;
    const std::string type = dlg().IniText("ScanDataType", 110);
    // These are three entries, newest first, so ScanData was logged before the label and the type.
    EXPECT_EQ(newest(3), "ScanDataType  :  " + type + "\r\n\r\nScanDataLabel  :  A[CR][LF]\nB\r\n\r\n"
                         "ScanData  :  j]C0A[CR][LF]\nB");
    EXPECT_EQ(at(IDC_EDIT_SCANDATALABEL).text, "A[CR][LF]\nB");
    EXPECT_EQ(at(IDC_EDIT_SCANDATA).text, "j]C0A[CR][LF]\nB");
    EXPECT_EQ(at(IDC_EDIT_SCANDATATYPE).text, type);
    EXPECT_NE(type, "110");

    dlg().OnCommand(IDC_BTN_RELEASE);
    EXPECT_EQ(newest(1), "ReleaseDevice    :   OPOS_SUCCESS");
    // Releasing resets the data count to zero and stops the timer that the claim started.
    EXPECT_EQ(at(IDC_STATIC_DATACOUNT).text, "DataCount  :  0");
    EXPECT_TRUE(host.timers.empty());
    dlg().OnCommand(IDC_BTN_CLOSE);
    EXPECT_EQ(newest(1), "Close    :   OPOS_SUCCESS");
    EXPECT_EQ(dlg().m_nScannerOpenResult, 104);
    EXPECT_TRUE(at(IDC_COMBO_DEVICENAME).enabled);
}

TEST_P(AdvancedRoadTest, GetAllPropertiesWhileClaimed)
{
    plug(GetParam());
    start();
    openAndClaim();
    enable();
    dlg().OnBtnClearlog();
    dlg().OnCommand(IDC_BTN_GETALLPROPS);
    const std::string& all = model().output;
    // rfind with position 0 only matches at the start, so this checks that the listing begins with
    // its header.
    EXPECT_EQ(all.rfind("*************  Get All Properties ***", 0), 0u) << all;
    const std::string name = GetParam() == ScannerWire::hid ? "SIMHID" : "SIMSERIAL";
    for (const std::string& line : std::vector<std::string>{"\r\nClaimed   :   True\r\n", "\r\nState    :   OPOS_S_IDLE\r\n",
                                   "\r\nDeviceName   :   " + name + "\r\n", "\r\nOpenResult    :   OPOS_SUCCESS\r\n",
                             "\r\nGet DeviceEnable  :    True\r\n",
                             "\r\nSODescription   :   Varnex OPOS Scanner (Barcode) Service Object\r\n"})
        EXPECT_NE(all.find(line), std::string::npos) << line << "\n" << all;
    // The listing ends with a run of ten asterisks.
    EXPECT_EQ(all.substr(all.size() - 10), std::string(10, '*'));
}

// Each test runs once per wire, and the name generator adds "Hid" or "Serial" to the test names.
INSTANTIATE_TEST_SUITE_P(Wires, AdvancedRoadTest, ::testing::Values(ScannerWire::hid, ScannerWire::serial),
                         [](const auto& info) { return info.param == ScannerWire::hid ? "Hid" : "Serial"; });

}  // namespace
}  // namespace advanced_end_to_end_test
