// Device enumerators against simulated scanners: every interface of every
// model gives one record of the right kind; the template's port, product
// and count limits hold; a stopped run answers its code and keeps what it
// found.
#include "DiscoveryFixture.h"

#include "base/CancelFlag.h"
#include "discovery/CSerialDevice.h"
#include "discovery/CSerialDeviceEnumerator.h"
#include "discovery/CUsbHidDevice.h"
#include "discovery/CUsbHidDeviceEnumerator.h"
#include "products/CProduct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace enumerator_search_test {

using vxtest::DeviceList;
using vxtest::searchTemplate;

namespace {

// Each test plugs simulated scanners through the fixture's plugSerial and plugHid, then runs
// enumerators that append their records to a DeviceList's devices vector.
class Enumerators : public vxtest::DiscoveryTest {
protected:
    // Runs the HID enumerator and the three serial ones, as discovery does.
    int runAll(const CDiscoveryTemplate& search, DeviceList& list, unsigned char* cancel = nullptr,
               DWORD budget = 0)
    {
        // Every enumerator appends to the same list.devices, so the HID records come first and
        // each serial pass adds its records after them.
        CUsbHidDeviceEnumerator hid(&search, &list.devices);
        // The same cancel flag and budget go to every enumerator, so one requestCancel stops
        // whichever pass is running.
        hid.setCancelFlag(cancel);
        hid.setTimeout(budget);
        int result = hid.enumerate();
        // Kinds 0, 1 and 2 each get their own serial enumerator; the first nonzero result ends the
        // loop and is returned, so a cancel (2) or timeout (1) in the HID pass means no serial
        // pass runs.
        for (int kind : {0, 1, 2}) {
            if (result != 0)
                break;
            CSerialDeviceEnumerator serial(&search, &list.devices, kind);
            serial.setCancelFlag(cancel);
            serial.setTimeout(budget);
            result = serial.enumerate();
        }
        return result;
    }

    // Linear search by exact portName that returns the first match or nullptr; callers assert on
    // the nullptr so a missing record fails with the port's name in the trace.
    static const CDevice* byPort(const DeviceList& list, const std::string& port)
    {
        for (const CDevice* device : list.devices)
            if (device->portName == port)
                return device;
        return nullptr;
    }
};

// A HID scanner model with its usagePage, usage and product string replaced; the first test
// expects it back as an EIT_USB_HID_IBM_SUREPOS record that is not connectible and has no product.
vxsim::HidModel surePos()
{
    vxsim::HidModel model = vxtest::hidScannerModel("hid-pos", "SUREPOS", "SN-sure");
    model.usagePage = 0xFF45;
    model.usage = 0x4B00;
    model.product = "Varnex SurePOS Interface";
    return model;
}

}  // namespace

TEST_F(Enumerators, EveryInterfaceOfEveryModelGivesOneRecordOfItsKind)
{
    auto& rs232 = plugSerial("rs232", "rs232");
    auto& fast = plugSerial("rs232-115200", "fast");
    auto& usb = plugSerial("usb-serial", "usb");
    auto& other = plugSerial("other-driver", "other");
    auto& pos = plugHid(vxtest::hidScannerModel("hid-pos", "POS", "SN-pos"), "pos");
    auto& qox = plugHid(vxtest::hidScannerModel("hid-qox", "QOX", "SN-qox"), "qox");
    auto& keyboard = plugHid(vxtest::hidScannerModel("hid-keyboard", "KBD", "SN-kbd"), "kbd");
    auto& sure = plugHid(surePos(), "sure");

    const CDiscoveryTemplate search = searchTemplate({2, 3, 4, 0, 1, 5});
    DeviceList list;
    ASSERT_EQ(runAll(search, list), 0);
    // Four serial and four HID interfaces were plugged, so eight records means one per interface,
    // with no port recorded twice by the three serial passes.
    ASSERT_EQ(list.devices.size(), 8u);

    struct Expected {
        std::string port;
        int type;
        int usage;
        bool connectible;
        int baud;
    };
    // baud is only read for serial records; -1 marks the USB-serial port, whose line settings are
    // not checked, and the 0 in the HID rows is never compared.
    const Expected table[] = {
        {vxtest::comNameOf(rs232), EIT_RS232, EIU_LOB, true, 9600},
        {vxtest::comNameOf(fast), EIT_RS232, EIU_LOB, true, 115200},
        {vxtest::comNameOf(usb), EIT_USB_SERIAL, EIU_LOB, true, -1},
        {vxtest::comNameOf(other), EIT_OTHER_SERIAL, EIU_LOB, true, 9600},
        {pos.hostPath(), EIT_USB_HID_BARCODE_SCANNER, EIU_HID_POS, true, 0},
        {qox.hostPath(), EIT_USB_HID_BARCODE_SCANNER, EIU_QOX, true, 0},
        {keyboard.hostPath(), EIT_USB_HID_KBD, EIU_LOB, false, 0},
        {sure.hostPath(), EIT_USB_HID_IBM_SUREPOS, EIU_LOB, false, 0},
    };
    for (const Expected& expected : table) {
        SCOPED_TRACE(expected.port);
        const CDevice* device = byPort(list, expected.port);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->interfaceType, expected.type);
        EXPECT_EQ(device->interfaceUsage, expected.usage);
        EXPECT_EQ(device->connectible, expected.connectible);
        EXPECT_EQ(device->fromFilterDriver, 0);
        EXPECT_EQ(device->mode, EDM_APP);
        // The record's dynamic type tells the kind: serial records are checked for baud and line
        // settings, and any other record must be a CUsbHidDevice.
        if (const auto* serial = dynamic_cast<const CSerialDevice*>(device)) {
            EXPECT_EQ(serial->baudRate, expected.baud);
            if (expected.baud != -1) {  // "232WRD?" answers 2: 8 data bits, no parity, one stop bit
                EXPECT_EQ(serial->dataBits, 8);
                EXPECT_EQ(serial->parity, 0);
                EXPECT_EQ(serial->stopBits, 0);
            }
        } else {
            EXPECT_NE(dynamic_cast<const CUsbHidDevice*>(device), nullptr);
        }
        // Connectible records carry a product with a serial number; the keyboard and SurePOS
        // records must have none.
        if (expected.connectible) {
            ASSERT_NE(device->product, nullptr);
            EXPECT_FALSE(device->product->serialNumber.empty());
        } else {
            EXPECT_EQ(device->product, nullptr);
        }
    }
    // The point-of-sale scanner was switched back after its questions.
    EXPECT_EQ(pos.posMode(), 0);
}

TEST_F(Enumerators, NamedPortsExclusionProductNamesAndMaxCountAreHonoured)
{
    // Three RS-232 ports, the first and third reporting product ALPHA, so a product filter must
    // keep exactly two of them.
    auto& first = plugSerial("rs232", "a-first", "ALPHA");
    auto& second = plugSerial("rs232", "b-second", "BETA");
    auto& third = plugSerial("rs232", "c-third", "ALPHA");
    const std::string names[] = {vxtest::comNameOf(first), vxtest::comNameOf(second), vxtest::comNameOf(third)};

    // Takes its argument by value and lower-cases the copy, so names can be matched in another
    // case than the one the port reports.
    auto lower = [](std::string text) {
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    // Only portName matters for the exclusion; it is names[0] in lower case, so exclusion must
    // also ignore case.
    CSerialDevice excluded;
    excluded.portName = lower(names[0]);

    struct Case {
        const char* what;
        std::vector<std::string> namedPorts;
        std::vector<CDevice*> exclusion;
        std::vector<std::string> products;
        int maxCount;
        std::vector<std::string> found;
    };
    // The maximum-count case expects the first two ports only, the exclusion case includes a null
    // entry that must be skipped, and an absent named port gives no records and still returns 0.
    const Case cases[] = {
        {"named ports, any case", {lower(names[2]), names[1]}, {}, {}, 0, {names[2], names[1]}},
        {"exclusion list with a null", {}, {nullptr, &excluded}, {}, 0, {names[1], names[2]}},
        {"product names", {}, {}, {"alpha"}, 0, {names[0], names[2]}},
        {"maximum count", {}, {}, {}, 2, {names[0], names[1]}},
        {"a named port that is absent", {"COM250"}, {}, {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh template per case, so one case's ports, exclusions, products and count never
        // carry over to the next.
        CDiscoveryTemplate search = searchTemplate({0});
        search.namedPorts = c.namedPorts;
        search.exclusionList = c.exclusion;
        search.namedProducts = c.products;
        search.maxCount = c.maxCount;
        DeviceList list;
        CSerialDeviceEnumerator enumerator(&search, &list.devices, 0);
        EXPECT_EQ(enumerator.enumerate(), 0);
        std::vector<std::string> found;
        for (const CDevice* device : list.devices)
            found.push_back(device->portName);
        // Both lists are sorted because named ports are given out of order and only the set found
        // is under test.
        std::sort(found.begin(), found.end());
        std::vector<std::string> expected = c.found;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected);
    }
}

TEST_F(Enumerators, QuietModemLinesSkipThePortUnlessTheMaskIsEmpty)
{
    auto& port = plugSerial("rs232", "quiet");
    port.setModemLines(0);
    // With every modem line low, mask 0xF0 makes the port be skipped while mask 0 keeps it as one
    // record.
    for (int mask : {0xF0, 0}) {
        SCOPED_TRACE(mask);
        CDiscoveryTemplate search = searchTemplate({0});
        search.modemSignalMask = mask;
        DeviceList list;
        CSerialDeviceEnumerator enumerator(&search, &list.devices, 0);
        EXPECT_EQ(enumerator.enumerate(), 0);
        EXPECT_EQ(list.devices.size(), mask == 0 ? 1u : 0u);
    }
}

TEST_F(Enumerators, CancelAndTimeOutEndTheRunWithTheirCodesAndKeepTheRecordsFound)
{
    plugSerial("rs232", "a-one");
    plugHid(vxtest::hidScannerModel("hid-pos", "POS", "SN-pos"), "pos");
    const CDiscoveryTemplate search = searchTemplate({2, 0});

    {  // Cancelled before the start: nothing is looked at.
        unsigned char cancel = 0;
        // The cancel is requested before runAll, so the HID pass returns 2, no serial pass runs
        // and nothing is recorded.
        requestCancel(&cancel);
        DeviceList list;
        EXPECT_EQ(runAll(search, list, &cancel), 2);
        EXPECT_TRUE(list.devices.empty());
    }
    {  // Cancelled after the HID search: its record stays.
        unsigned char cancel = 0;
        DeviceList list;
        CUsbHidDeviceEnumerator hid(&search, &list.devices);
        hid.setCancelFlag(&cancel);
        ASSERT_EQ(hid.enumerate(), 0);
        ASSERT_EQ(list.devices.size(), 1u);
        // Cancelling between passes: the serial pass returns 2 without adding anything, and the
        // HID record already found stays in the list.
        requestCancel(&cancel);
        CSerialDeviceEnumerator serial(&search, &list.devices, 0);
        serial.setCancelFlag(&cancel);
        EXPECT_EQ(serial.enumerate(), 2);
        EXPECT_EQ(list.devices.size(), 1u);
    }
    {  // A budget spent during the HID search ends the run with 1.
        DeviceList list;
        CUsbHidDeviceEnumerator hid(&search, &list.devices);
        hid.setTimeout(1);
        // Waiting until isTimeout is true before enumerate makes the one-millisecond budget
        // already spent, so both passes return 1 and record nothing.
        ASSERT_TRUE(vxtest::waitUntil([&] { return hid.isTimeout(); }));
        EXPECT_EQ(hid.enumerate(), 1);
        CSerialDeviceEnumerator serial(&search, &list.devices, 0);
        serial.setTimeout(1);
        ASSERT_TRUE(vxtest::waitUntil([&] { return serial.isTimeout(); }));
        EXPECT_EQ(serial.enumerate(), 1);
        EXPECT_TRUE(list.devices.empty());
    }
}

}  // namespace enumerator_search_test
