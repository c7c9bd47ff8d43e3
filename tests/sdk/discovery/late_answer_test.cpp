// A scanner whose answers the host gets late, or not at all, for a while
// (a busy machine, a scanner busy scanning): the search probes a port
// again where it heard a scanner that no line setting found, a device
// counts as lost only after it stayed silent for a while, and a query that
// got no reply from a device that still answers the ping is asked again.
#include "../SdkLogCapture.h"
#include "DiscoveryFixture.h"

#include "discovery/CSerialDeviceEnumerator.h"
#include "discovery/CSerialDeviceFactory.h"
#include "discovery/CSerialProbePort.h"
#include "ports/CBreaker.h"
#include "protocol/CDeviceInfoFetcher.h"
#include "protocol/CDeviceStatusChecker.h"

#include "base/CancelFlag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace late_answer_test {

using vxtest::DeviceList;
using vxtest::searchTemplate;

namespace {

const char* const kProbeAgain = "A scanner was heard on the port but not found: probing it again.";

class LateAnswer : public vxtest::DiscoveryTest {
protected:
    // A record on an open port of the simulated scanner, set as a search
    // leaves it for the queries (9600 8N1, ACK before every command).
    PORTINFO openAt9600(CSerialPort& port, vxsim::VirtualSerialPort& scanner)
    {
        const std::string path = "\\\\.\\" + vxtest::comNameOf(scanner);
        EXPECT_EQ(port.open(std::wstring(path.begin(), path.end())), 0);
        EXPECT_EQ(port.setup(9600, 2u), 0);
        PORTINFO info;
        std::memset(&info, 0, sizeof info);
        info.port = &port;
        info.readCount = 24;
        info.readDelay = 2;
        info.prepareData[0] = 0x06;
        return info;
    }
};

int commandsReceived(const vxsim::VirtualSerialPort& scanner, const std::string& command)
{
    const auto commands = scanner.menuCommands();
    return static_cast<int>(std::count(commands.begin(), commands.end(), command));
}

}  // namespace

// A scanner that misses every sync ping of a whole search of its port
// while it scans: the labels around each ping show it is there, so the port
// is probed again rather than given up, and the search finds it.
TEST_F(LateAnswer, AScannerThatMissesPingsWhileItScansIsFoundBySearchingAgain)
{
    vxtest::SdkLogCapture log(0x0C);
    auto& scanner = plugWired("missing");
    scanner.scanAroundPing({"BEFORE"}, {"AFTER"});
    const CDiscoveryTemplate search = searchTemplate({0});
    // The sync commands of a whole search of the port: two at 115200, one
    // (and kLatePings more, for labels come late) at 9600 8N1, one at 9600
    // 7N1.
    const int wholeSearch = 2 + 1 + CBreaker::kLatePings + 1;
    DeviceList list;
    {
        vxtest::MissedPings missed(scanner, wholeSearch);
        CSerialDeviceEnumerator enumerator(&search, &list.devices, 0);
        enumerator.setTimeout(20000);
        EXPECT_EQ(enumerator.enumerate(), 0);
    }
    ASSERT_EQ(list.devices.size(), 1u);
    EXPECT_NE(list.devices.front()->product, nullptr);
    EXPECT_GT(vxtest::syncCommands(scanner), wholeSearch);
    EXPECT_GE(vxtest::SdkLogCapture::count(kProbeAgain), 1u);
}

// A port whose device says nothing is probed once: a search of ports
// without a scanner costs no more than before.
TEST_F(LateAnswer, APortThatStaysSilentIsProbedOnce)
{
    vxtest::SdkLogCapture log(0x0C);
    auto& scanner = plugSerial("rs232", "silent");
    scanner.setSilent(true);
    const CDiscoveryTemplate search = searchTemplate({0});
    DeviceList list;
    CSerialDeviceEnumerator enumerator(&search, &list.devices, 0);
    EXPECT_EQ(enumerator.enumerate(), 0);
    EXPECT_TRUE(list.devices.empty());
    // One ping at each line setting.
    EXPECT_EQ(vxtest::syncCommands(scanner),
              static_cast<int>(search.baudRates.size() * search.dpsSettings.size()));
    EXPECT_EQ(vxtest::SdkLogCapture::count(kProbeAgain), 0u);
}

// The port the search probes on hears a scanner in whatever reads it, the
// drain's string reads included: a data packet, or the sync ping's answer
// (also in pieces). Other bytes are no scanner.
TEST_F(LateAnswer, TheProbePortHearsAnswersAndPacketsInEveryRead)
{
    auto& scanner = plugSerial("rs232", "heard");
    CSerialProbePort port;
    const std::string path = "\\\\.\\" + vxtest::comNameOf(scanner);
    ASSERT_EQ(port.open(std::wstring(path.begin(), path.end())), 0);
    ASSERT_EQ(port.setup(9600, 2u), 0);
    using Bytes = std::vector<unsigned char>;
    // Reads (by string or buffer) until `done`.
    const auto readUntil = [&port](bool stringReads, const std::function<bool(std::size_t)>& done) {
        std::size_t got = 0;
        return vxtest::waitUntil([&] {
            if (stringReads) {
                std::string text;
                port.read(text);
            } else {
                unsigned char bytes[256];
                unsigned n = 0;
                port.read(bytes, sizeof bytes, &n);
                got += n;
            }
            return done(got);
        });
    };
    for (const bool stringReads : {false, true}) {
        SCOPED_TRACE(stringReads ? "string reads" : "buffer reads");
        port.forget();
        scanner.scan("LABEL");
        EXPECT_TRUE(readUntil(stringReads, [&](std::size_t) { return port.heardScanner(); })) << "a label";
        port.forget();
        scanner.send({0x06, 0x15, 0x5E, 0x5F});
        EXPECT_TRUE(readUntil(stringReads, [&](std::size_t) { return port.heardScanner(); })) << "the answer";
        port.forget();
        scanner.send({0x06, 0x15});
        EXPECT_TRUE(readUntil(false, [](std::size_t got) { return got == 2; }));
        scanner.send({0xDE, 0xDF});
        EXPECT_TRUE(readUntil(stringReads, [&](std::size_t) { return port.heardScanner(); }))
            << "the other answer in two pieces";
    }
    const Bytes others[] = {{0x41, 0x42, 0x06, 0x15, 0x5E, 0x41}, {0x06, 0x15, 0x5E, 0xDF}, {0x16, 0xFE, 0x41}};
    for (const Bytes& bytes : others) {
        port.forget();
        scanner.send(bytes);
        EXPECT_TRUE(readUntil(false, [&](std::size_t got) { return got == bytes.size(); }));
        EXPECT_FALSE(port.heardScanner()) << bytes.size() << " other bytes";
    }
}

// The status check that follows a query without reply pings a device that
// misses its pings until it answers, and judges a silent one lost only
// after kLostAfterMs; the worker it is a base of bounds it.
TEST_F(LateAnswer, TheStatusCheckWaitsForADeviceBeforeItCountsAsLost)
{
    auto& scanner = plugSerial("rs232", "status");
    CSerialPort port;
    PORTINFO info = openAt9600(port, scanner);
    CDeviceStatusChecker checker;
    {
        const int before = vxtest::syncCommands(scanner);
        vxtest::MissedPings missed(scanner, 3);
        EXPECT_TRUE(checker.isDeviceFunctional(&info, EIT_RS232));
        EXPECT_GE(vxtest::syncCommands(scanner) - before, 4);
    }

    scanner.setSilent(true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(checker.isDeviceFunctional(&info, EIT_RS232));
    // The check counts whole milliseconds of the tick count: its first tick
    // may have been all but over when it began.
    EXPECT_GT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(CDeviceStatusChecker::kLostAfterMs - 1));

    // A cancelled worker's check ends without pinging.
    unsigned char cancel = 0;
    requestCancel(&cancel);
    CDeviceInfoFetcher worker(&info, nullptr);
    worker.setCancelFlag(&cancel);
    const int syncs = vxtest::syncCommands(scanner);
    EXPECT_FALSE(worker.isDeviceFunctional(&info, EIT_RS232));
    EXPECT_EQ(vxtest::syncCommands(scanner), syncs);
    port.close();
}

// A query whose reply never came, from a device that still answers the
// ping, was lost on the way, not refused: it is asked again, and the value
// is the device's, not the "no answer" of a lost reply.
TEST_F(LateAnswer, AQueryWithoutReplyFromADeviceThatAnswersThePingIsAskedAgain)
{
    vxsim::SerialModel model = vxtest::serialScannerModel("rs232", "SCANNER", "SN-REASK");
    model.menu.settings["232CTS"] = "1";
    m_serial.push_back(std::make_unique<vxsim::VirtualSerialPort>(model, "reask"));
    auto& scanner = *m_serial.back();
    ASSERT_TRUE(scanner.plug()) << scanner.lastError();
    CSerialPort port;
    PORTINFO info = openAt9600(port, scanner);

    vxsim::DataFaults silent;
    silent.silent = true;
    scanner.setDataFaults(silent);
    // The replies come back once the query has been sent twice unanswered.
    std::thread lift([&] {
        vxtest::waitUntil([&] { return commandsReceived(scanner, "232CTS?") >= 2; });
        scanner.setDataFaults(vxsim::DataFaults{});
    });
    CSerialDeviceFactory factory(&info, false);
    CSerialDevice device;
    EXPECT_TRUE(factory.fillRS232Handshaking(&device));
    lift.join();
    EXPECT_EQ(device.ctsHandshaking, 1);
    EXPECT_GE(commandsReceived(scanner, "232CTS?"), 3);
    port.close();
}

}  // namespace late_answer_test
