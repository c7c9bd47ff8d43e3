// Updates of a scanner behind the remote-management filter driver, through
// its management port: the check that the scanner answers runs inside the
// driver's transaction mode, with the update's own time-out.
#include "FirmwareFixture.h"

namespace firmware_filter_driver_test {

using namespace vxtest;
using Kind = vxsim::TimelineEvent::Kind;

namespace {

// The request codes that transactionTimeout and transactionMode look for in the scanner's
// timeline; the first two each carry a time-out and the third carries the mode.
constexpr std::uint32_t kSetTransMode = 0x8023A004;
constexpr std::uint32_t kSetTimeoutFirst = 0x8023A008;
constexpr std::uint32_t kSetTimeoutSecond = 0x8023A00C;

// Reads a little-endian 32-bit value at offset at, so the bytes 0x88 0x13 0x00 0x00 give 5000; if
// fewer than at + 4 bytes remain it returns 0xFFFFFFFF, so a short event never matches a time-out.
std::uint32_t u32At(const std::vector<unsigned char>& data, std::size_t at)
{
    return data.size() < at + 4 ? 0xFFFFFFFFu
                                : std::uint32_t(data[at]) | std::uint32_t(data[at + 1]) << 8 |
                                      std::uint32_t(data[at + 2]) << 16 | std::uint32_t(data[at + 3]) << 24;
}

// Matches a request with this code whose value at byte 24 equals milliseconds.
EventTest transactionTimeout(std::uint32_t code, std::uint32_t milliseconds)
{
    return [=](const TimelineEvent& e) { return request(code)(e) && u32At(e.data, 24) == milliseconds; };
}

// Matches a transaction-mode request whose byte 20 equals mode; the size check keeps a shorter
// request from ever matching.
EventTest transactionMode(int mode)
{
    return [=](const TimelineEvent& e) {
        return request(kSetTransMode)(e) && e.data.size() > 20 && e.data[20] == mode;
    };
}

// Reaches the scanner through the record the filter driver adds for its management port, not
// through the scanner's own serial record.
class FirmwareFilterDriver : public FakeFirmwareTest {
protected:
    // The management port's record of the scanner behind the driver,
    // connected.
    CDevice* connectManagementPort(vxsim::FlashableScanner& scanner)
    {
        (void)scanner;
        // Both usages are searched, so the enumeration returns the ordinary record and the
        // management record together.
        CDiscoveryTemplate search = searchTemplate({EIT_RS232});
        search.interfaceUsages = {EIU_LOB, EIU_QOX};
        CDiscovery discovery;
        discovery.initialize();
        EXPECT_EQ(discovery.enumerate(search, &m_found.devices, 30000), 0) << lastErrorOf(discovery);
        CDevice* management = nullptr;
        // Only a QOX record that came from the filter driver counts; if several match, the last
        // one is kept.
        for (CDevice* device : m_found.devices)
            if (device->interfaceUsage == EIU_QOX && device->fromFilterDriver == 1)
                management = device;
        // A null return lets each caller's ASSERT_NE stop the test before anything uses the
        // record.
        if (management == nullptr) {
            ADD_FAILURE() << "no management-port record";
            return nullptr;
        }
        m_connection.initialize();
        HANDLE handle = nullptr;
        // A failed connect is only recorded here, and the record is still returned, so the test
        // goes on and fails later at intialize or flashFirmware.
        EXPECT_EQ(m_connection.connect(management, &handle, true, false, 10000), 0) << lastErrorOf(m_connection);
        return management;
    }
};

// The driver gets the 5000 ms transaction time-out, then the mode; the
// ping goes over the management port inside it; the mode ends after it.
TEST_F(FirmwareFilterDriver, TheCheckRunsInsideTransactionMode)
{
    vxsim::FlashableOptions options;
    options.kind = vxsim::FlashableKind::filterRs232;
    options.id = "fd-check";
    vxsim::FlashableScanner scanner(options);
    CDevice* device = connectManagementPort(scanner);
    ASSERT_NE(device, nullptr);
    CFirmwareUpdater updater;
    ASSERT_EQ(updater.intialize(&m_connection, fakeTemplate(device->product->flashType)), 0) << lastErrorOf(updater);

    // Only events after this order number belong to the update, so earlier connect traffic cannot
    // satisfy the checks below.
    const std::uint64_t before = scanner.timeline().back().order;
    ASSERT_EQ(updater.flashFirmware(&m_progress, "fd.mocf"), 0) << lastErrorOf(updater);
    // The scanner notices the port's host going in its own time.
    ASSERT_TRUE(waitUntil([&] { return !scanner.bootloader().serialPort()->managementConnected(); }));
    std::vector<TimelineEvent> update;
    for (const auto& event : scanner.timeline())
        if (event.order > before)
            update.push_back(event);
    expectInOrder(update, {
                              {"time-out 5000", transactionTimeout(kSetTimeoutFirst, 5000)},
                              {"time-out 5000 again", transactionTimeout(kSetTimeoutSecond, 5000)},
                              {"transaction mode on", transactionMode(1)},
                              {"the ping on the management port",
                               [](const TimelineEvent& e) {
                                   // The literal is split so that "C" does not join the hex escape
                                   // \x16; the length 3 keeps the three bytes exact.
                                   return e.management && bytesWith(std::string("\x16" "C\r", 3))(e);
                               }},
                              {"transaction mode off", transactionMode(0)},
                              {"the management port closing",
                               [](const TimelineEvent& e) { return e.management && e.kind == Kind::close; }},
                          });
    EXPECT_FALSE(scanner.bootloader().serialPort()->filterDriverState().transactionMode);
    // Checks that the flash library's FlashScanner ran exactly once, after the check inside
    // transaction mode.
    EXPECT_EQ(m_fake.callsStartingWith("FlashScanner").size(), 1u);
}

// A whole update with the flash library over the management port.
TEST_F(FirmwareFilterDriver, AWholeUpdateOverTheManagementPort)
{
    vxsim::FlashableOptions options;
    options.kind = vxsim::FlashableKind::filterRs232;
    options.id = "fd-update";
    vxsim::FlashableScanner scanner(options);
    CDevice* device = connectManagementPort(scanner);
    ASSERT_NE(device, nullptr);
    FirmwareFiles files;
    CFirmwareUpdater updater;
    // The real library template and files replace the fake one, so the firmware is actually
    // written through the management port.
    ASSERT_EQ(updater.intialize(&m_connection, libraryTemplate(files)), 0) << lastErrorOf(updater);
    ASSERT_EQ(updater.flashFirmware(&m_progress, files.application()), 0) << lastErrorOf(updater);
    // The bootloader's copy must equal the expected application byte for byte.
    EXPECT_TRUE(scanner.bootloader().appCopy() == files.expectedApplication());
    m_progress.expectWholeRun();
}

}  // namespace
}  // namespace firmware_filter_driver_test
