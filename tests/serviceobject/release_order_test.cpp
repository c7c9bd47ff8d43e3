// Releasing a claimed scanner: everything the service object and the SDK
// still have to tell the device (scan again; the decode header and the
// filter driver's wrapper mode back as the claim found them) reaches it
// before its port is closed, and nothing is written through the closed
// port afterwards.
#include "ScannerHost.h"

#include "../sdk/SdkLogCapture.h"

#include "simulator/timeline.h"

#include <string>
#include <vector>

namespace release_order_test {

using namespace sotest;

namespace {

using vxsim::TimelineEvent;

// What the host did to the device from event `from` on, split at the
// first close of its port: the bytes it wrote before and after it.
struct Written {
    bool closed = false;
    std::string before;
    std::string after;
};

Written writtenFrom(const std::vector<TimelineEvent>& timeline, std::size_t from)
{
    Written written;
    for (std::size_t i = from; i < timeline.size(); ++i) {
        const TimelineEvent& event = timeline[i];
        if (event.kind == TimelineEvent::Kind::close) {
            written.closed = true;
        } else if (event.kind == TimelineEvent::Kind::bytes || event.kind == TimelineEvent::Kind::report) {
            (written.closed ? written.after : written.before).append(event.data.begin(), event.data.end());
        }
    }
    return written;
}

enum class Scanner { serial, hid, serialBehindFilterDriver };

class ReleaseOrder : public ScannerHostTest, public ::testing::WithParamInterface<Scanner> {
protected:
    // A scanner whose decode header is off.
    void plugScanner()
    {
        const auto headerOff = [](vxsim::MenuModel& menu) { menu.settings["DECHDR"] = "0"; };
        if (GetParam() != Scanner::serialBehindFilterDriver) {
            plug(GetParam() == Scanner::serial ? Wire::serial : Wire::hid, headerOff);
            return;
        }
        m_wire = Wire::serial;
        vxsim::SerialModel model = vxtest::serialScannerModel("filter-rs232", "SIMSERIAL", "SN-SERIAL");
        headerOff(model.menu);
        m_serial.push_back(std::make_unique<vxsim::VirtualSerialPort>(model, "so-filter"));
        ASSERT_TRUE(m_serial.back()->plug()) << m_serial.back()->lastError();
        port = vxtest::comNameOf(*m_serial.back());
    }
    std::vector<TimelineEvent> timeline()
    {
        return m_wire == Wire::serial ? m_serial.back()->timeline() : m_hid.back()->timeline();
    }
    bool decodeHeader() { return m_wire == Wire::serial ? m_serial.back()->decodeHeader() : m_hid.back()->decodeHeader(); }
    // The filter driver's "do not unwrap" mode of the line-of-business port.
    bool wrapper() { return m_wire == Wire::serial && m_serial.back()->filterDriverState().wrapper; }
};

// The claim turns the decode header on for its labels (and, behind the
// filter driver, the driver's wrapper mode) and the release turns them off
// again, on the open port. The enable command and the restore come before
// the close; the SDK log holds no write refused by a closed port and no
// complaint about the connection.
TEST_P(ReleaseOrder, TheDeviceHearsTheLastCommandsBeforeItsPortCloses)
{
    plugScanner();
    vxtest::SdkLogCapture log;
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(CScannerWrapper::ScannerClaimDevice(kClaimTimeout), 0);
    EXPECT_TRUE(decodeHeader()) << "the claim turns the decode header on";
    EXPECT_EQ(wrapper(), GetParam() == Scanner::serialBehindFilterDriver);
    ASSERT_EQ(CScannerWrapper::ScannerSetPropertyNumber(3, 1), 0);
    const std::size_t from = timeline().size();

    ASSERT_EQ(CScannerWrapper::ScannerReleaseDevice(), 0);
    // The simulated port sees the host's close on its own thread.
    ASSERT_TRUE(vxtest::waitUntil([&] { return writtenFrom(timeline(), from).closed; }))
        << "the release closes the port";
    const Written written = writtenFrom(timeline(), from);
    const std::string enable = "\x16" "1\r.;\x16" "1\r.";
    EXPECT_NE(written.before.find(enable), std::string::npos) << "the device is left scanning";
    EXPECT_NE(written.before.find("DECHDR0!"), std::string::npos) << "the decode header is restored";
    EXPECT_EQ(written.after, "");
    EXPECT_FALSE(decodeHeader());
    EXPECT_FALSE(wrapper());
    EXPECT_EQ(log.count("write to the interface port failed!"), 0u);
    EXPECT_EQ(log.count("Connection not initialized!"), 0u);

    // Closed after the release, nothing more is said.
    const std::size_t released = timeline().size();
    ASSERT_EQ(CScannerWrapper::ScannerCloseService(), 0);
    EXPECT_EQ(writtenFrom(timeline(), released).before + writtenFrom(timeline(), released).after, "");
    EXPECT_EQ(log.count("write to the interface port failed!"), 0u);
    EXPECT_EQ(log.count("Connection not initialized!"), 0u);
}

// A scanner lost from the line (its modem lines drop) can take nothing:
// the reconnection lets its port go without telling it to restore its
// decode header, which would only wait for a reply that cannot come.
TEST_F(ScannerHostTest, ALostScannerIsToldNothingAsItsPortGoes)
{
    plug(Wire::serial, [](vxsim::MenuModel& menu) { menu.settings["DECHDR"] = "0"; });
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(CScannerWrapper::ScannerClaimDevice(kClaimTimeout), 0);
    ASSERT_EQ(CScannerWrapper::ScannerSetPropertyNumber(13, 1), 0);  // PowerNotify
    ASSERT_EQ(CScannerWrapper::ScannerSetPropertyNumber(3, 1), 0);
    const std::size_t from = m_serial.back()->timeline().size();

    m_serial.back()->setModemLines(0);
    ASSERT_TRUE(events.waitFor("S:2004"));
    ASSERT_TRUE(vxtest::waitUntil([&] { return writtenFrom(m_serial.back()->timeline(), from).closed; }));
    EXPECT_EQ(writtenFrom(m_serial.back()->timeline(), from).before, "");
}

std::string scannerName(const ::testing::TestParamInfo<Scanner>& info)
{
    switch (info.param) {
    case Scanner::serial:
        return "Serial";
    case Scanner::hid:
        return "Hid";
    case Scanner::serialBehindFilterDriver:
        break;
    }
    return "SerialBehindFilterDriver";
}

INSTANTIATE_TEST_SUITE_P(Scanners, ReleaseOrder,
                         ::testing::Values(Scanner::serial, Scanner::hid, Scanner::serialBehindFilterDriver),
                         scannerName);

}  // namespace
}  // namespace release_order_test
