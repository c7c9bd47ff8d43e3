// Ports: the COM list from the MS-DOS device names, the port box's key
// filter, the maker's HID scanners, and the chosen port across device
// notices.
#include "ConfigTestSupport.h"
#include "FieldChecks.h"
#include "PortDetection.h"
#include "TestSupport.h"

#include "platform/dbt.h"
#include "platform/debug.h"
#include "platform/hid.h"
#include "platform/serial.h"
#include "platform/setupapi.h"

#include "simulator/hid_model.h"
#include "simulator/hid_scanner.h"
#include "simulator/serial_model.h"
#include "simulator/virtual_serial_port.h"

#include <memory>
#include <set>

namespace ports_test {

using namespace vxtest;
using namespace ctl;

// Only names of the form COM followed by digits count; "com7" still gives 7. EnumerateComPorts
// keeps the source order and repeats, so COM3 appears twice. "COM4X", "COMA", bare "COM" and
// "LPT1" are dropped.
TEST(Ports, OnlyComWithDigitsIsListedAscendingThenHid1)
{
    const DosDeviceSource fake = [] {
        return std::vector<std::string>{"COM10", "COM3", "COM1", "COM4X", "COMA", "com7", "COM", "LPT1", "COM3"};
    };
    std::vector<unsigned> ports;
    EnumerateComPorts(ports, fake);
    EXPECT_EQ(ports, (std::vector<unsigned>{10, 3, 1, 7, 3}));
    SortPorts(ports);
    // The sort is numeric: 10 comes last, where string order would put "COM10" before "COM3".
    EXPECT_EQ(ports, (std::vector<unsigned>{1, 3, 3, 7, 10}));
    // PortListEntries enumerates and sorts in one step, turns the numbers back into COM names, and
    // appends HID1 after them.
    EXPECT_EQ(PortListEntries(fake), (std::vector<std::string>{"COM1", "COM3", "COM3", "COM7", "COM10", "HID1"}));
}

class PortListTest : public ControllerTest {};

TEST_F(PortListTest, TheFormOffersSelectThenTheComPortsThenHid1)
{
    dosDevices = {"COM10", "COM3", "COM1", "COM4X", "COMA"};
    start(RegistryApi::System());
    // The form puts the placeholder before the ports and shows it as the current text. The
    // duplicate-free source gives each port once.
    EXPECT_EQ(items(IDC_COMPORTCOMBO), (std::vector<std::string>{"-- Select --", "COM1", "COM3", "COM10", "HID1"}));
    EXPECT_EQ(text(IDC_COMPORTCOMBO), "-- Select --");
    // The port box stays disabled until auto-detect is set to False, and enabling it leaves its
    // list unchanged.
    EXPECT_FALSE(form().IsWindowEnabled(IDC_COMPORTCOMBO));
    choose(IDC_CONNECTIONCOMBO, "False");
    EXPECT_TRUE(form().IsWindowEnabled(IDC_COMPORTCOMBO));
    EXPECT_EQ(items(IDC_COMPORTCOMBO), (std::vector<std::string>{"-- Select --", "COM1", "COM3", "COM10", "HID1"}));
}

// Each row gives the text before the key, the key, whether it is a special key, whether Shift is
// held, and the expected answer. The placeholder counts as empty, so 'c' is accepted after it.
// Special keys pass even after text that could never be a port, such as "XYZ". A digit is accepted
// only after a whole prefix written in one case: "Com" refuses '1', while "com12" takes '3'. A
// fourth digit is refused, as is a shifted digit.
TEST(Ports, TheKeyFilterLetsOnlyComOrHidAndDigitsThrough)
{
    struct Row {
        const char* before;
        char key;
        bool special;
        bool shift;
        bool allowed;
    };
    const Row rows[] = {
        {"", 'C', false, false, true},       {"", 'H', false, false, true},      {"", 'X', false, false, false},
        {"", '1', false, false, false},      {"-- Select --", 'c', false, false, true},
        {"C", 'O', false, false, true},      {"c", 'o', false, false, true},     {"C", 'I', false, false, false},
        {"H", 'I', false, false, true},      {"H", 'O', false, false, false},    {"CO", 'M', false, false, true},
        {"hi", 'D', false, false, true},     {"CO", 'D', false, false, false},   {"COM", '1', false, false, true},
        {"COM", 'A', false, false, false},   {"COM", '1', false, true, false},   {"com12", '3', false, false, true},
        {"Com", '1', false, false, false},   {"HID1", '9', false, false, true},  {"COM123", '4', false, false, false},
        {"COM123", 0, true, false, true},    {"", 0, true, false, true},         {"XYZ", 0, true, false, true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(PortKeyAllowed(row.before, row.key, row.special, row.shift, "-- Select --"), row.allowed)
            << "'" << row.before << "' + " << row.key;
}

// IsValidTypedPort wants COM or HID all in upper or all in lower case, followed by one to three
// digits. CheckString returns 1 for empty or blank text and 2 for the text with a backslash.
// CheckTimeout rejects "10 000" but accepts "1e4". The second argument of IsDigitString lets ':'
// through.
TEST(Ports, TypedPortRuleAndNameChecks)
{
    for (const char* good : {"com5", "HID2", "COM255", "hid1", "COM1"})
        EXPECT_TRUE(IsValidTypedPort(good)) << good;
    for (const char* bad : {"COM", "COM1234", "Com5", "COMA", "COM1A", "HId1", "LPT1", ""})
        EXPECT_FALSE(IsValidTypedPort(bad)) << bad;
    EXPECT_EQ(CheckString(""), 1);
    EXPECT_EQ(CheckString("   "), 1);
    EXPECT_EQ(CheckString(" a\\"), 2);
    EXPECT_EQ(CheckString("Lane 1"), 0);
    EXPECT_EQ(CheckTimeout(""), 1);
    EXPECT_EQ(CheckTimeout("10 000"), 1);
    EXPECT_EQ(CheckTimeout("1e4"), 0);
    EXPECT_FALSE(IsDigitString("", false));
    EXPECT_TRUE(IsDigitString("12:30", true));
    EXPECT_FALSE(IsDigitString("12:30", false));
}

// Seven simulated HID scanners are plugged in, differing only in manufacturer string and product.
// Four match a known prefix in any letter case. The short three-letter name, another maker, and a
// device with no manufacturer string are all left out.
TEST(Ports, TheMakersHidScannersAreFoundByTheirManufacturerPrefix)
{
    struct Device {
        const char* id;
        std::optional<std::string> manufacturer;
        const char* product;
    };
    const Device devices[] = {
        {"a-lower-long", "varnex point of sale systems", "Lane scanner"},
        {"b-short", "Var", "Not ours"},
        {"c-former", "BRELLON", "Old scanner"},
        {"d-abbreviation", "RQN Ltd", "Older scanner"},
        {"e-other", "Othermaker", "Theirs"},
        {"f-no-string", std::nullopt, "No maker"},
        {"g-fourth", "Varnex", "Fourth scanner"},
    };
    std::vector<std::unique_ptr<vxsim::HidScanner>> scanners;
    for (const Device& device : devices) {
        vxsim::HidModel model = *vxsim::findHidModel("hid-pos");
        model.manufacturer = device.manufacturer;
        model.product = device.product;
        scanners.push_back(std::make_unique<vxsim::HidScanner>(model, device.id));
        ASSERT_TRUE(scanners.back()->plug()) << scanners.back()->lastError();
    }
    std::vector<std::string> products;
    // The products come back in plug order, and the return value is their count.
    EXPECT_EQ(DetectHidScanners(products, 16), 4);
    EXPECT_EQ(products, (std::vector<std::string>{"Lane scanner", "Old scanner", "Older scanner", "Fourth scanner"}));
    // The second argument caps how many are counted: 2 here, although 4 match.
    EXPECT_EQ(DetectHidScanners(products, 2), 2);
    const auto named = GetHidPortNames();
    ASSERT_EQ(named.size(), 3u);  // a fourth has no name
    EXPECT_EQ(named[0].portName, "HID1");
    EXPECT_EQ(named[0].product, "Lane scanner");
    // Port names are numbered in order, so the third named scanner is HID3.
    EXPECT_EQ(named[2].portName, "HID3");
    // Detection and naming close every HID handle they open.
    EXPECT_EQ(platform::openHidHandleCount(), 0u);
}

namespace {

// The hidden window needs only default processing; its sole purpose is to have WM_DEVICECHANGE
// notices posted to its queue.
LRESULT noticeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

std::set<std::string> comNames()
{
    std::set<std::string> names;
    for (const auto& port : platform::listSerialPorts())
        names.insert(port.comName);
    // A set, so the names plugAndName compares before and after a plug are easy to diff.
    return names;
}

// The COM name a port got: the one name that `plug` adds.
std::string plugAndName(vxsim::VirtualSerialPort& port)
{
    const auto before = comNames();
    // Returns empty if the plug fails or if no new COM name appears; callers assert the name is
    // not empty.
    if (!port.plug())
        return std::string();
    for (const std::string& name : comNames())
        if (before.count(name) == 0)
            return name;
    return std::string();
}

}  // namespace

class DeviceNoticeTest : public ControllerTest {};

TEST_F(DeviceNoticeTest, TheChosenPortStaysChosenWhileOtherPortsComeAndGo)
{
    vxsim::SerialModel model = *vxsim::findSerialModel("rs232");
    model.wireTime = false;
    auto kept = std::make_unique<vxsim::VirtualSerialPort>(model, "kept");
    const std::string keptName = plugAndName(*kept);
    ASSERT_FALSE(keptName.empty()) << kept->lastError();

    // The real device list and the real notices.
    m_dlg = std::make_unique<CFinal_UIDlg>(host, RegistryApi::System());
    // The port list is filled from the real serial ports, including the port plugged above.
    dlg().OnInitDialog();
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &noticeProc;
    windowClass.lpszClassName = L"PortNoticeTest";
    RegisterClassExW(&windowClass);
    HWND window = CreateWindowExW(0, L"PortNoticeTest", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = GUID_DEVINTERFACE_COMPORT;
    // The registration asks for notices about COM-port device interfaces only.
    HDEVNOTIFY notice = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    ASSERT_NE(notice, nullptr);
    // This drains this thread's queue until a WM_DEVICECHANGE with the given event arrives,
    // discarding other messages. It then calls OnDeviceChange itself, because the notices go to
    // the test's window and not to the dialog.
    auto awaitNotice = [&](WPARAM event) {
        return waitUntil([&] {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_DEVICECHANGE && msg.wParam == event) {
                    dlg().OnDeviceChange();
                    return true;
                }
            }
            return false;
        });
    };

    // The port box is enabled only when auto-detect is False, so a fixed port can be chosen only
    // after this.
    choose(IDC_CONNECTIONCOMBO, "False");
    choose(IDC_COMPORTCOMBO, keptName);

    auto other = std::make_unique<vxsim::VirtualSerialPort>(model, "other");
    const std::string otherName = plugAndName(*other);
    ASSERT_FALSE(otherName.empty());
    ASSERT_TRUE(awaitNotice(DBT_DEVICEARRIVAL));
    EXPECT_NE(form().FindStringExact(IDC_COMPORTCOMBO, -1, otherName), FormModel::CB_ERR);
    // A port arriving refills the list but keeps the user's choice.
    EXPECT_EQ(text(IDC_COMPORTCOMBO), keptName);

    other->unplug();
    ASSERT_TRUE(awaitNotice(DBT_DEVICEREMOVECOMPLETE));
    EXPECT_EQ(form().FindStringExact(IDC_COMPORTCOMBO, -1, otherName), FormModel::CB_ERR);
    EXPECT_EQ(text(IDC_COMPORTCOMBO), keptName);

    // The chosen port itself goes: nothing is chosen any more.
    kept->unplug();
    ASSERT_TRUE(awaitNotice(DBT_DEVICEREMOVECOMPLETE));
    // Once the chosen port is removed, nothing is selected any more, and the list still starts
    // with the placeholder and ends with HID1.
    EXPECT_EQ(form().GetCurSel(IDC_COMPORTCOMBO), -1);
    EXPECT_EQ(items(IDC_COMPORTCOMBO).front(), "-- Select --");
    EXPECT_EQ(items(IDC_COMPORTCOMBO).back(), "HID1");
    UnregisterDeviceNotification(notice);
    DestroyWindow(window);
}

}  // namespace ports_test
