// Connector paths that fail part-way: a second connector whose open is
// refused leaves the first connection whole in both directions, a HID
// connect that fails after switching the point-of-sale mode on switches it
// off again, and filter-driver HID interfaces are found under their path.
#include "DiscoveryFixture.h"

#include "discovery/CSerialDevice.h"
#include "discovery/CSerialDeviceConnector.h"
#include "discovery/CSerialDeviceEnumerator.h"
#include "discovery/CUsbHidDeviceConnector.h"
#include "discovery/CUsbHidDeviceEnumerator.h"
#include "ports/CSerialPort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

namespace connector_faults_test {

using vxtest::DeviceList;
using vxtest::searchTemplate;

namespace {

class ConnectorFaults : public vxtest::DiscoveryTest {};

// Reads from `port` until `wanted` has arrived or `bound` has passed.
std::string readUntil(CSerialPort* port, const std::string& wanted, std::chrono::seconds bound)
{
    // Text read so far; each pass appends to it, so a `wanted` string split across two reads is
    // still found.
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The search covers the whole accumulated text, and the deadline is checked only between
    // reads, so one blocking read can run past `bound`.
    while (got.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        unsigned char buffer[256];
        unsigned int n = 0;
        // A nonzero status from read ends the loop early, and whatever arrived before it is
        // returned.
        if (port->read(buffer, sizeof buffer, &n) != 0)
            break;
        // `n` may be 0 when a read times out with no bytes; the loop then goes round again until
        // the deadline.
        got.append(reinterpret_cast<const char*>(buffer), n);
    }
    return got;
}

}  // namespace

TEST_F(ConnectorFaults, LabelAfterASecondConnectorsRefusedOpenIsReadByTheFirst)
{
    // The catalogue model as it is, wire time included.
    vxsim::SerialModel model = vxtest::serialScannerModel("rs232", "SCANNER", "SN-rs232");
    model.wireTime = true;
    m_serial.push_back(std::make_unique<vxsim::VirtualSerialPort>(model, "rs232"));
    // The fixture's vector owns the port, so this reference stays valid for the whole test.
    auto& rs232 = *m_serial.back();
    ASSERT_TRUE(rs232.plug()) << rs232.lastError();
    DeviceList list;
    const CDiscoveryTemplate search = searchTemplate({0});
    CSerialDeviceEnumerator enumerator(&search, &list.devices, 0);
    ASSERT_EQ(enumerator.enumerate(), 0);
    // Exactly one record is expected: the port plugged just above.
    ASSERT_EQ(list.devices.size(), 1u);
    CDevice* device = list.devices.front();

    CSerialDeviceConnector first(device, false);
    ASSERT_EQ(first.connect(0), 0);
    // The connector hands back its port through a base pointer; the cast reaches the serial calls
    // for timeouts, read and write.
    auto* port = dynamic_cast<CSerialPort*>(first.getPort());
    ASSERT_NE(port, nullptr);
    // A read returns with the first bytes, or with none after 200 ms.
    ASSERT_EQ(port->setupReadTimeouts(MAXDWORD, 200, MAXDWORD), 0);
    {
        std::string error;
        // A second connector on the same record, opened while `first` still holds the port; its
        // refused open must return 2.
        CSerialDeviceConnector second(device, false);
        second.setErrorMsg(&error);
        // `second` is destroyed at the end of this block, so everything checked below also covers
        // what its destructor does.
        ASSERT_EQ(second.connect(0), 2);
    }
    // The virtual device must still see the host after the refused open and the second connector's
    // teardown.
    EXPECT_TRUE(rs232.hostConnected());
    const std::string text = "STILL-HERE";
    unsigned int written = 0;
    // Host-to-device direction: the written text must show up in the bytes the virtual device has
    // received.
    ASSERT_EQ(port->write(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()), &written), 0);
    ASSERT_TRUE(vxtest::waitUntil([&] {
        const auto bytes = rs232.received();
        return std::string(bytes.begin(), bytes.end()).find(text) != std::string::npos;
    }));
    // Device-to-host direction: a scanned label must be readable through the first connector's
    // port within 20 s.
    rs232.scan("LABEL-AFTER-REFUSAL");
    EXPECT_NE(readUntil(port, "LABEL-AFTER-REFUSAL", std::chrono::seconds(20)).find("LABEL-AFTER-REFUSAL"),
              std::string::npos);
    EXPECT_EQ(first.disconnect(), 0);
}

TEST_F(ConnectorFaults, FailedHidConnectSwitchesThePointOfSaleModeOffAgain)
{
    auto& pos = plugHid(vxtest::hidScannerModel("hid-pos", "POS", "SN-pos"), "pos");
    DeviceList list;
    const CDiscoveryTemplate search = searchTemplate({2});
    CUsbHidDeviceEnumerator enumerator(&search, &list.devices);
    ASSERT_EQ(enumerator.enumerate(), 0);
    ASSERT_EQ(list.devices.size(), 1u);

    pos.clearObservations();  // the probe switches the mode on and off too
    pos.setPosOnAnswerLost(true);
    std::string error;
    // The connector's error text goes into `error`, which is checked against the exact failure
    // message below.
    CUsbHidDeviceConnector connector(list.devices.front(), true, false);
    connector.setErrorMsg(&error);
    EXPECT_EQ(connector.connect(0), 2);
    EXPECT_EQ(error, "Error happens during send 254(1) report to HID interface.");
    EXPECT_EQ(connector.getPort(), nullptr);
    // Only the first two bytes of each feature report are compared: report 0xFE with 1 (mode on)
    // and then with 0 (mode off), in that order.
    const std::vector<std::vector<std::uint8_t>> expected = {{0xFE, 1}, {0xFE, 0}};
    std::vector<std::vector<std::uint8_t>> sent;
    for (const auto& report : pos.featureReports())
        sent.emplace_back(report.begin(), report.begin() + std::min<std::size_t>(2, report.size()));
    EXPECT_EQ(sent, expected);
    // The device's own state confirms the mode ended off, not only that the off report was sent.
    EXPECT_EQ(pos.posMode(), 0);
}

TEST_F(ConnectorFaults, FilterDriverHidInterfacesAreFoundUnderTheDriversPath)
{
    auto& lob = plugHid(vxtest::hidScannerModel("hid-filter-pos", "FDPOS", "SN-fd"), "fdpos");
    DeviceList list;
    const CDiscoveryTemplate search = searchTemplate({2});
    CUsbHidDeviceEnumerator enumerator(&search, &list.devices);
    ASSERT_EQ(enumerator.enumerate(), 0);
    ASSERT_EQ(list.devices.size(), 1u);
    const CDevice* device = list.devices.front();
    // The record's port name must be the path the filter-driver interface has on the host.
    EXPECT_EQ(device->portName, lob.hostPath());
    EXPECT_EQ(device->fromFilterDriver, 1);
    EXPECT_EQ(device->interfaceType, EIT_USB_HID_BARCODE_SCANNER);
}

}  // namespace connector_faults_test
