// Connectors against simulated scanners: each connectible kind connects and
// disconnects; keyboard and SurePOS records are refused; a second exclusive
// connection fails without harming the first; a point-of-sale scanner is
// switched off on disconnect, and one that was unplugged is let go.
#include "DiscoveryFixture.h"

#include "discovery/CSerialDevice.h"
#include "discovery/CSerialDeviceConnector.h"
#include "discovery/CSerialDeviceEnumerator.h"
#include "discovery/CUsbHidDevice.h"
#include "discovery/CUsbHidDeviceConnector.h"
#include "discovery/CUsbHidDeviceEnumerator.h"
#include "ports/CUsbHidBarcodeScanner.h"

#include <gtest/gtest.h>

#include <memory>

namespace connector_connect_test {

using vxtest::DeviceList;
using vxtest::searchTemplate;

namespace {

// Keeps the records of one discovery in m_list, which deletes them when the fixture ends. Every
// test reads its devices from here.
class Connectors : public vxtest::DiscoveryTest {
protected:
    // Runs the HID enumerator once and the serial enumerator for kinds 0, 1 and 2, all appending
    // to the same list. Each enumerator has to return 0, or the test stops.
    void discover(const std::vector<int>& types)
    {
        const CDiscoveryTemplate search = searchTemplate(types);
        CUsbHidDeviceEnumerator hid(&search, &m_list.devices);
        ASSERT_EQ(hid.enumerate(), 0);
        for (int kind : {0, 1, 2}) {
            CSerialDeviceEnumerator serial(&search, &m_list.devices, kind);
            ASSERT_EQ(serial.enumerate(), 0);
        }
    }
    // Finds the record by port name. A missing record counts as a test failure and returns null,
    // which every caller asserts against.
    CDevice* byPort(const std::string& port)
    {
        for (CDevice* device : m_list.devices)
            if (device->portName == port)
                return device;
        ADD_FAILURE() << "no record for " << port;
        return nullptr;
    }
    // The connector the connection facade picks for the record's type.
    static std::unique_ptr<CDeviceConnector> connectorFor(CDevice* device)
    {
        // The barcode-scanner, keyboard and SurePOS HID types go to the HID connector. Every other
        // type goes to the serial connector, which is told whether the record is USB serial.
        if (device->interfaceType == EIT_USB_HID_BARCODE_SCANNER || device->interfaceType == EIT_USB_HID_KBD ||
            device->interfaceType == EIT_USB_HID_IBM_SUREPOS)
            return std::make_unique<CUsbHidDeviceConnector>(device, true, false);
        auto serial = std::make_unique<CSerialDeviceConnector>(device, false);
        serial->setUsbSerial(device->interfaceType == EIT_USB_SERIAL);
        return serial;
    }

    DeviceList m_list;
};

}  // namespace

// Plugs one scanner of each connectible kind, then connects and disconnects each in turn. For each
// it checks the open port, the native handle, the copied record and, for the HID scanners, which
// feature reports were sent.
TEST_F(Connectors, EveryConnectibleKindConnectsAndDisconnects)
{
    auto& rs232 = plugSerial("rs232", "rs232");
    auto& usb = plugSerial("usb-serial", "usb");
    auto& other = plugSerial("other-driver", "other");
    vxsim::HidModel lobModel = vxtest::hidScannerModel("hid-pos", "LOB", "SN-lob");
    lobModel.product = "Varnex Scanner";  // terminal id 131: usage 0
    auto& lob = plugHid(lobModel, "lob");
    auto& pos = plugHid(vxtest::hidScannerModel("hid-pos", "POS", "SN-pos"), "pos");
    discover({2, 0, 1, 5});

    using Features = std::vector<std::vector<std::uint8_t>>;
    struct Case {
        std::string port;
        int type;
        int usage;
        vxsim::HidScanner* hid;  // whose feature reports the row checks
        Features onConnect;      // feature reports the connect sent
        Features onDisconnect;   // and the disconnect
    };
    // The point-of-sale scanner should get report 0xFE (254) with value 1 on connect and value 0
    // on disconnect. posMode follows it, going from 1 to 0.
    const Features posOn = {{0xFE, 1}};
    const Features posOff = {{0xFE, 0}};
    const Case cases[] = {
        {vxtest::comNameOf(rs232), EIT_RS232, EIU_LOB, nullptr, {}, {}},
        {vxtest::comNameOf(usb), EIT_USB_SERIAL, EIU_LOB, nullptr, {}, {}},
        {vxtest::comNameOf(other), EIT_OTHER_SERIAL, EIU_LOB, nullptr, {}, {}},
        // Report 254 is for the point-of-sale usage only: a line-of-business
        // scanner gets none.
        {lob.hostPath(), EIT_USB_HID_BARCODE_SCANNER, EIU_LOB, &lob, {}, {}},
        {pos.hostPath(), EIT_USB_HID_BARCODE_SCANNER, EIU_HID_POS, &pos, posOn, posOff},
    };
    // The feature reports sent since `from` of them.
    const auto featuresSince = [](vxsim::HidScanner* hid, std::size_t from) {
        // Takes a snapshot of the feature reports and drops the first `from` entries, so only
        // reports sent after a chosen point are compared. `from` must not exceed the snapshot's
        // size.
        const Features all = hid->featureReports();
        return Features(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        // Counted before connecting, so reports sent earlier do not count toward this row's
        // connect.
        const std::size_t featuresBefore = c.hid != nullptr ? c.hid->featureReports().size() : 0;
        CDevice* device = byPort(c.port);
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(device->interfaceType, c.type);
        ASSERT_EQ(device->interfaceUsage, c.usage);
        std::string error;
        auto connector = connectorFor(device);
        connector->setErrorMsg(&error);
        ASSERT_EQ(connector->connect(10000), 0) << error;
        ASSERT_NE(connector->getPort(), nullptr);
        EXPECT_TRUE(connector->getPort()->isOpened());
        EXPECT_NE(connector->getNativeHandle(), nullptr);

        // Types up to EIT_USB_SERIAL and EIT_OTHER_SERIAL get a serial record; the rest get a HID
        // record. copyDevice has to fill in whichever one it is handed.
        std::unique_ptr<CDevice> copy;
        if (c.type <= EIT_USB_SERIAL || c.type == EIT_OTHER_SERIAL)
            copy = std::make_unique<CSerialDevice>();
        else
            copy = std::make_unique<CUsbHidDevice>();
        ASSERT_TRUE(connector->copyDevice(copy.get()));
        EXPECT_EQ(copy->interfaceType, c.type);
        EXPECT_EQ(copy->portName, c.port);
        ASSERT_NE(copy->product, nullptr);
        // The copy's product pointer must differ from the record's, so copyDevice gives the copy
        // its own string instead of sharing the original.
        EXPECT_NE(copy->product, device->product);

        if (c.usage == EIU_HID_POS) {
            EXPECT_EQ(pos.posMode(), 1);
        }
        // Counted after connecting, so the disconnect's reports are compared on their own.
        const std::size_t featuresConnected = c.hid != nullptr ? c.hid->featureReports().size() : 0;
        if (c.hid != nullptr) {
            EXPECT_EQ(featuresSince(c.hid, featuresBefore), c.onConnect);
        }
        EXPECT_EQ(connector->disconnect(), 0);
        if (c.hid != nullptr) {
            EXPECT_EQ(featuresSince(c.hid, featuresConnected), c.onDisconnect);
        }
        EXPECT_EQ(connector->getPort(), nullptr);
        EXPECT_EQ(connector->getNativeHandle(), nullptr);
        // A second disconnect finds nothing open and still returns 0.
        EXPECT_EQ(connector->disconnect(), 0);  // nothing left open
    }
    // After all rows the point-of-sale scanner is back at 0, switched off by the disconnect.
    EXPECT_EQ(pos.posMode(), 0);
    EXPECT_EQ(lob.posMode(), 0);  // only the factory's questions switched it
}

// A keyboard-usage HID record, a hand-made SurePOS record, a null record and a break-signal
// request are each refused. connect returns 1 with a fixed message and opens no port.
TEST_F(Connectors, PreCheckRefusesWhatCannotBeConnected)
{
    auto& keyboard = plugHid(vxtest::hidScannerModel("hid-keyboard", "KBD", "SN-kbd"), "kbd");
    discover({4});
    CDevice* device = byPort(keyboard.hostPath());
    ASSERT_NE(device, nullptr);

    CUsbHidDevice surePos;
    surePos.interfaceType = EIT_USB_HID_IBM_SUREPOS;
    surePos.portName = keyboard.hostPath();
    struct Case {
        CDevice* device;
        bool breakSignal;
        const char* text;
    };
    const Case cases[] = {
        {device, false, "Device is not connectible."},
        {&surePos, false, "Device is not connectible."},
        {nullptr, false, "Device is NULL."},
        {device, true, "Not support break single yet."},
    };
    for (const Case& c : cases) {
        std::string error;
        CUsbHidDeviceConnector connector(c.device, true, c.breakSignal);
        connector.setErrorMsg(&error);
        EXPECT_EQ(connector.connect(0), 1);
        EXPECT_EQ(error, c.text);
        EXPECT_EQ(connector.getPort(), nullptr);
    }
}

// For each kind, a second connector on the same record gets 2 and an "isn't available" message.
// The serial and HID connectors word that message differently. The first connection must still be
// live, which is confirmed by finding its written bytes on the scanner's side.
TEST_F(Connectors, SecondExclusiveConnectorFailsAndTheFirstKeepsWorking)
{
    auto& rs232 = plugSerial("rs232", "rs232");
    auto& pos = plugHid(vxtest::hidScannerModel("hid-pos", "POS", "SN-pos"), "pos");
    discover({2, 0});

    {
        CDevice* device = byPort(vxtest::comNameOf(rs232));
        ASSERT_NE(device, nullptr);
        CSerialDeviceConnector first(device, false);
        ASSERT_EQ(first.connect(0), 0);
        std::string error;
        CSerialDeviceConnector second(device, false);
        second.setErrorMsg(&error);
        EXPECT_EQ(second.connect(0), 2);
        EXPECT_EQ(error, device->portName + " isn't available.");
        EXPECT_FALSE(first.getPort()->isDisconnected());
        const std::string text = "STILL-HERE";
        unsigned int written = 0;
        ASSERT_EQ(first.getPort()->write(reinterpret_cast<const unsigned char*>(text.data()),
                                         static_cast<int>(text.size()), &written),
                  0);
        ASSERT_TRUE(vxtest::waitUntil([&] {
            const auto bytes = rs232.received();
            return std::string(bytes.begin(), bytes.end()).find(text) != std::string::npos;
        }));
    }
    {
        CDevice* device = byPort(pos.hostPath());
        ASSERT_NE(device, nullptr);
        CUsbHidDeviceConnector first(device, true, false);
        ASSERT_EQ(first.connect(0), 0);
        std::string error;
        CUsbHidDeviceConnector second(device, true, false);
        second.setErrorMsg(&error);
        EXPECT_EQ(second.connect(0), 2);
        EXPECT_EQ(error, "Port isn't available. Port = " + pos.hostPath());
        EXPECT_EQ(pos.posMode(), 1);  // the failed connector did not switch the first one's scanner off
        EXPECT_FALSE(first.getPort()->isDisconnected());
        const std::string command = "\x16M\rDECHDR?!";
        unsigned int written = 0;
        ASSERT_EQ(first.getPort()->write(reinterpret_cast<const unsigned char*>(command.data()),
                                         static_cast<int>(command.size()), &written),
                  0);
        ASSERT_TRUE(vxtest::waitUntil([&] { return pos.receivedData().find("DECHDR?!") != std::string::npos; }));
        EXPECT_EQ(first.disconnect(), 0);
    }
}

// On disconnect the connector sends the point-of-sale scanner its off report. If the scanner
// refuses the report, disconnect answers 2 with a message and keeps the port, so a later
// disconnect can retry and succeed with 0.
TEST_F(Connectors, PointOfSaleScannerIsLetGoWhenUnpluggedButNotWhenItRefusesTheReport)
{
    auto& pos = plugHid(vxtest::hidScannerModel("hid-pos", "POS", "SN-pos"), "pos");
    discover({2});
    CDevice* device = byPort(pos.hostPath());
    ASSERT_NE(device, nullptr);

    {  // Present but refusing the off report: 2, and the port is kept.
        std::string error;
        CUsbHidDeviceConnector connector(device, true, false);
        connector.setErrorMsg(&error);
        ASSERT_EQ(connector.connect(0), 0);
        pos.setRefuseFeatures(true);
        EXPECT_EQ(connector.disconnect(), 2);
        EXPECT_EQ(error, "Error happens during send 254 report to HID interface.");
        EXPECT_NE(connector.getPort(), nullptr);
        pos.setRefuseFeatures(false);
        EXPECT_EQ(connector.disconnect(), 0);
    }
    {  // Unplugged: nothing to switch off; the port is closed.
        CUsbHidDeviceConnector connector(device, true, false);
        ASSERT_EQ(connector.connect(0), 0);
        // Waits for the port to notice the unplug before disconnecting. disconnect then returns 0
        // and drops the port, even though no off report could be sent.
        pos.unplug();
        ASSERT_TRUE(vxtest::waitUntil([&] { return connector.getPort()->isDisconnected(); }));
        EXPECT_EQ(connector.disconnect(), 0);
        EXPECT_EQ(connector.getPort(), nullptr);
    }
}

}  // namespace connector_connect_test
