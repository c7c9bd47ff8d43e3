// Port lists: SERIALCOMM classes, the filter driver's management ports, the
// COM-port interfaces with descriptions, the maker's HID interfaces; and
// the discovery template's normalisation.
#include "TestSupport.h"

#include "api/CDiscoveryTemplate.h"
#include "discovery/CPortEnumerator.h"

#include "platform/runtime.h"
#include "platform/serial.h"
#include "simulator/hid_scanner.h"
#include "simulator/virtual_serial_port.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace port_enumerator_test {
namespace {

// A virtual serial port's descriptor, published as a device does (the test
// plays the device; nothing opens these ports).
class PortDescriptor {
public:
    // Writes the descriptor to a hidden temporary file, locks it and only then renames it to its
    // .port name. A reader therefore never meets a half-written descriptor, and the descriptor is
    // already locked when it appears. The descriptor stays open and locked for as long as the
    // object lives.
    PortDescriptor(const std::string& id, const std::string& kind, const std::string& extra = std::string())
    {
        // create_directories does nothing when the directory already exists, so several
        // descriptors can share it.
        const std::string dir = platform::runtimeDirectory() + "/serial";
        std::filesystem::create_directories(dir);
        m_path = dir + "/" + id + ".port";
        // The dot prefix and the .tmp suffix keep the temporary name apart from every id.port name
        // in the same directory.
        const std::string temporary = dir + "/." + id + ".tmp";
        m_fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // The extra text is appended verbatim after the fixed lines, so each extra line must end
        // in its own newline, as the tests' "filter-bus=usbcdc\n" does.
        const std::string text = "pty=/dev/null\ncontrol=/nonexistent\ndevice=" + kind + "\n" + extra;
        EXPECT_EQ(::write(m_fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        EXPECT_EQ(::flock(m_fd, LOCK_EX), 0);
        EXPECT_EQ(::rename(temporary.c_str(), m_path.c_str()), 0);
    }
    // Unlinks before closing, so the .port name is gone before the lock is released.
    ~PortDescriptor()
    {
        ::unlink(m_path.c_str());
        ::close(m_fd);
    }

private:
    std::string m_path;
    // Stays -1 when open fails; the write and flock expectations then fail instead of writing to a
    // stray descriptor.
    int m_fd = -1;
};

// No real ports: an empty sysfs tree.
class NoRealPorts : public ::testing::Test {
protected:
    // Points VX_SYSFS_ROOT at the fixture's own temporary directory, replacing any value already
    // set, so each test starts from an empty tree.
    NoRealPorts() { ::setenv("VX_SYSFS_ROOT", m_sysfs.path().c_str(), 1); }
    // Runs before the members are destroyed, so the variable is gone before m_sysfs removes the
    // directory.
    ~NoRealPorts() override { ::unsetenv("VX_SYSFS_ROOT"); }

    // id -> "COMn".
    static std::map<std::string, std::string> comNames()
    {
        // Keyed by kernel-device name, e.g. "\\Device\\VCP0" in
        // FilterDriverPortOnAnOtherDriversPortIsListedApart. A repeated kernel name keeps the last
        // COM name.
        std::map<std::string, std::string> names;
        for (const auto& [kernel, com] : platform::serialCommValues())
            names[kernel] = com;
        return names;
    }

    vxtest::TempDir m_sysfs;
};

using Names = std::vector<std::string>;

}  // namespace

TEST_F(NoRealPorts, SerialPortsAreSortedIntoTheirClasses)
{
    // Ids in COM order: a..f take COM1..COM6.
    PortDescriptor standard("a-rs232", "Serial");
    // Ids a to f are chosen so that sorting gives COM1 to COM6. b and c differ from a only in
    // their device kind.
    PortDescriptor makerUsb("b-usb", "varnex_cdc_acmSerial");
    PortDescriptor filter("c-fd", "Serial_ptvd");
    // filter-bus=usbcdc is what moves this filter-driver port from the serial class to the
    // USB-serial class.
    PortDescriptor filterCdc("d-fdcdc", "Serial_ptvd", "filter-bus=usbcdc\n");
    PortDescriptor other("e-vcp", "VCP");
    // With an empty uniquifier, this port becomes COM6, which no enumeration below returns.
    PortDescriptor filterWithoutChild("f-fd", "Serial_ptvd", "uniquifier=\n");

    // Built after all six descriptors exist, so every list below sees them.
    CPortEnumerator ports;
    EXPECT_EQ(ports.enumerateSerialQZT(), (Names{"COM1"}));
    EXPECT_EQ(ports.enumerateUsbSerialQZT(), (Names{"COM2"}));
    // A filter-driver port is never a standard port, and one whose
    // management port cannot be found is in no filter-driver class.
    EXPECT_EQ(ports.enumerateCOM(0x4), (Names{"COM3"}));
    // Only d-fdcdc, the descriptor with filter-bus=usbcdc, lands in this class.
    EXPECT_EQ(ports.enumerateFDUsbSerial(), (Names{"COM4"}));
    EXPECT_EQ(ports.enumerateSerialOthers(), (Names{"COM5"}));
    // Nothing sits on the "other" port, so no port is opened to ask.
    EXPECT_EQ(ports.enumerateFDSerialOthers(), Names{});
    // COM3 but not COM6: f-fd, which has an empty uniquifier, drops out of the filter-driver
    // classes.
    EXPECT_EQ(ports.enumerateFDSerial(), (Names{"COM3"}));
    // Several bits: each port once, in value order.
    EXPECT_EQ(ports.enumerateCOM(0x23), (Names{"COM1", "COM2", "COM5"}));
    // 0x3F adds 0x4, 0x8 and 0x10 to the bits of 0x23, yet COM6 appears under none of them. Each
    // port still comes once, in COM order.
    EXPECT_EQ(ports.enumerateCOM(0x3F), (Names{"COM1", "COM2", "COM3", "COM4", "COM5"}));
    // A bit whose class holds no port gives an empty list.
    EXPECT_EQ(ports.enumerateCOM(0x10), Names{});

    // The part after the colon is the bus: serial when the descriptor names none, usbcdc for
    // d-fdcdc. After the backslash come "virtual-", the descriptor id and 1.
    EXPECT_EQ(ports.enumerateFDSerialQOX(),
              (Names{"\\\\.\\{2ce3d77e-89ef-4ea6-9730-6fdf2a69508c}:serial\\virtual-c-fd1"}));
    EXPECT_EQ(ports.enumerateFDUsbSerialQOX(),
              (Names{"\\\\.\\{2ce3d77e-89ef-4ea6-9730-6fdf2a69508c}:usbcdc\\virtual-d-fdcdc1"}));

    // Patterns select ports of other drivers by their kernel-device name.
    struct Case {
        Names patterns;
        Names expected;
    };
    // An empty pattern list selects nothing, while an empty pattern selects every other-driver
    // port. A list matches when any one of its patterns does. "\\device\\v" matches
    // "\\Device\\VCP0" despite the letter case. "serial" matches no other-driver port.
    const Case cases[] = {
        {{}, {}},
        {{""}, {"COM5"}},
        {{"VCP"}, {"COM5"}},
        {{"nothing", "\\device\\v"}, {"COM5"}},
        {{"serial"}, {}},
    };
    // Prints the failing case's patterns beside the mismatch.
    for (const Case& c : cases)
        EXPECT_EQ(ports.enumerateSerialOthersWithPattern(c.patterns), c.expected) << ::testing::PrintToString(c.patterns);
}

TEST_F(NoRealPorts, FilterDriverPortOnAnOtherDriversPortIsListedApart)
{
    // The only descriptor here, so the VCP port takes COM1 and the two filter ports below take
    // COM2 and COM3.
    PortDescriptor other("a-vcp", "VCP");
    const std::string otherCom = comNames().at("\\Device\\VCP0");
    // A copy of the named model, so the changes below leave the simulator's model untouched.
    vxsim::SerialModel model = *vxsim::findSerialModel("filter-rs232");
    model.wireTime = false;
    model.filterDriver.present = true;
    // Puts the filter port on the VCP's COM name, which makes it a filter-driver port over another
    // driver's port.
    model.filterDriver.originalPort = "\\\\.\\" + otherCom;
    vxsim::VirtualSerialPort onOther(model, "b-fd");
    ASSERT_TRUE(onOther.plug()) << onOther.lastError();
    vxsim::SerialModel plainModel = model;
    // COM77 belongs to no listed port, so this second filter port is not on an other-driver port.
    plainModel.filterDriver.originalPort = "\\\\.\\COM77";
    vxsim::VirtualSerialPort onSerial(plainModel, "c-fd");
    ASSERT_TRUE(onSerial.plug()) << onSerial.lastError();

    CPortEnumerator ports;
    EXPECT_EQ(ports.enumerateFDSerialOthers(), (Names{"COM2"}));
    EXPECT_EQ(ports.enumerateFDSerial(), (Names{"COM3"}));
    // Built from the serial bus and b-fd's id, as in the first test.
    EXPECT_EQ(ports.enumerateFDSerialOthersQOX(),
              (Names{"\\\\.\\{2ce3d77e-89ef-4ea6-9730-6fdf2a69508c}:serial\\virtual-b-fd1"}));
}

TEST_F(NoRealPorts, PhysicalPortsComeWithTheirDescriptions)
{
    PortDescriptor standard("a-rs232", "Serial");
    PortDescriptor other("b-vcp", "VCP", "description=Other Maker Port\n");
    // Both lists are seeded with "kept" to show that results are appended, not written over.
    std::vector<std::string> names{"kept"};
    std::vector<std::string> descriptions{"kept"};
    ASSERT_TRUE(CPortEnumerator().enumeratePhysicalCOM(names, descriptions));
    EXPECT_EQ(names, (Names{"kept", "COM1", "COM2"}));
    // The standard port gets "Communications Port"; the VCP port takes its description= line from
    // the descriptor.
    EXPECT_EQ(descriptions, (Names{"kept", "Communications Port", "Other Maker Port"}));
}

TEST(PortEnumerator, IsNumberAcceptsDigitsAndColonsWhenAsked)
{
    struct Case {
        std::wstring text;
        bool allowColon;
        bool expected;
    };
    // An empty text is never a number; a colon passes only when allowColon is true; a letter
    // always fails.
    const Case cases[] = {
        {L"12", false, true}, {L"12:34", true, true}, {L"12:34", false, false},
        {L"", false, false},  {L"", true, false},     {L"1A", false, false},
        {L"X", true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CPortEnumerator::isNumber(c.text, c.allowColon), c.expected);
}

TEST(PortEnumerator, MakersHidInterfacesAreListedAndFoundInAnyCase)
{
    vxsim::HidModel model = *vxsim::findHidModel("hid-pos");
    // second gets the second vendor id and first the first. The expected list puts first before
    // second, and stranger's 0x1234 keeps it out.
    model.vendorId = CPortEnumerator::kMakerVendorId2;
    vxsim::HidScanner second(model, "second");
    model.vendorId = CPortEnumerator::kMakerVendorId1;
    vxsim::HidScanner first(model, "first");
    model.vendorId = 0x1234;
    vxsim::HidScanner stranger(model, "stranger");
    for (auto* scanner : {&first, &second, &stranger})
        ASSERT_TRUE(scanner->plug()) << scanner->lastError();

    CPortEnumerator ports;
    EXPECT_EQ(ports.enumerateUsbHidPath(), (Names{first.hostPath(), second.hostPath()}));
    std::string upper = first.hostPath();
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The whole path, upper-cased, is still found, so the lookup ignores letter case.
    EXPECT_TRUE(ports.isUsbHidDeviceExist(upper));
    // One character appended defeats the match, so the lookup does not accept a mere prefix.
    EXPECT_FALSE(ports.isUsbHidDeviceExist(first.hostPath() + "x"));
    EXPECT_FALSE(ports.isUsbHidDeviceExist(stranger.hostPath()));
    first.unplug();
    // The same enumerator, asked after the unplug, reports the device gone.
    EXPECT_FALSE(ports.isUsbHidDeviceExist(first.hostPath()));
}

TEST(DiscoveryTemplate, DefaultsFillOnlyListsLeftEmpty)
{
    CDiscoveryTemplate fresh;
    // The values a template holds before setDefaultValues runs.
    EXPECT_EQ(fresh.deviceInfoLevel, 1);
    EXPECT_EQ(fresh.modemSignalMask, 0xF0);
    EXPECT_EQ(fresh.maxCount, 0);
    fresh.setDefaultValues();
    EXPECT_EQ(fresh.baudRates, (std::vector<int>{115200, 9600, 38400, 57600, 19200}));
    EXPECT_EQ(fresh.dpsSettings, (std::vector<int>{2, 0}));
    EXPECT_EQ(fresh.interfaceTypes, (std::vector<int>{2, 3, 4, 1, 0}));
    EXPECT_EQ(fresh.interfaceUsages, (std::vector<int>{0, 1, 2}));
    const CDiscoveryTemplate once = fresh;
    // A second call changes nothing, since no list is empty any more.
    fresh.setDefaultValues();
    EXPECT_EQ(fresh.baudRates, once.baudRates);
    EXPECT_EQ(fresh.interfaceTypes, once.interfaceTypes);

    CDiscoveryTemplate given;
    // -1 entries are dropped; a list left empty, like this one, is then filled with the defaults.
    given.baudRates = {-1, -1};
    // {-1, 5, -1} keeps only 5, which shows that removing -1 does not refill a list that still has
    // entries.
    given.dpsSettings = {-1, 5, -1};
    // Duplicates are kept as given.
    given.interfaceTypes = {5, 5};
    // 9600 passes as a usage, so this list is not checked against a range.
    given.interfaceUsages = {-1, 9600, -1};
    // An explicit 0 survives, so setDefaultValues does not reset the mask to 0xF0.
    given.modemSignalMask = 0;
    given.namedPorts = {"COM1"};
    const CDiscoveryTemplate original = given;
    // Normalising the copy shows that the template copies by value.
    CDiscoveryTemplate copy = given;
    copy.setDefaultValues();
    EXPECT_EQ(copy.baudRates, (std::vector<int>{115200, 9600, 38400, 57600, 19200}));
    EXPECT_EQ(copy.dpsSettings, (std::vector<int>{5}));
    EXPECT_EQ(copy.interfaceTypes, (std::vector<int>{5, 5}));
    EXPECT_EQ(copy.interfaceUsages, (std::vector<int>{9600}));
    EXPECT_EQ(copy.modemSignalMask, 0);
    EXPECT_EQ(copy.namedPorts, (Names{"COM1"}));
    // The record the copy came from is untouched.
    EXPECT_EQ(given.baudRates, original.baudRates);
    EXPECT_EQ(given.dpsSettings, original.dpsSettings);
}

}  // namespace port_enumerator_test
