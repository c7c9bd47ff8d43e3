// A simulated scanner on one of the lines a host meets (RS-232 at a rate,
// or one of the two HID interfaces), plugged, found, connected and
// collecting through the facade.
#pragma once

#include "ApiFixture.h"

#include "simulator/menu_engine.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace vxtest {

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

inline void PrintTo(const Line& line, std::ostream* out) { *out << line.name; }

// A suite that runs every row of a table (rows with a `name`) on RS-232 and
// on the point-of-sale HID interface: its cases, the line and the row's
// index, and their names, "<line>_<row>".
template <typename Row, std::size_t N>
auto everyRowOnBothLines(const Row (&)[N])
{
    return ::testing::Combine(::testing::Values(kRs232At115200, kHidPos), ::testing::Range(0, static_cast<int>(N)));
}
template <typename Row, std::size_t N>
auto lineAndRowName(const Row (&rows)[N])
{
    return [&rows](const ::testing::TestParamInfo<std::tuple<Line, int>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + rows[std::get<1>(info.param)].name;
    };
}

// One simulated scanner, serial or HID, with what the tests do to it.
class Scanner {
public:
    Scanner(vxsim::VirtualSerialPort* serial, vxsim::HidScanner* hid) : m_serial(serial), m_hid(hid) {}
    // On HID it returns once the last report has gone.
    void scan(const std::string& label)
    {
        if (m_serial != nullptr)
            m_serial->scan(label);
        else
            EXPECT_TRUE(m_hid->scan(label));
    }
    // An image packet (format 3); on HID it returns once the last report
    // has gone.
    void sendImage(const std::string& bytes)
    {
        if (m_serial != nullptr)
            m_serial->sendImage(bytes);
        else
            EXPECT_TRUE(m_hid->sendImage(bytes));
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

    // Has every packet the scanner sends pause for `pause` inside it: on
    // RS-232 between pieces of `piece` bytes, on HID between the input
    // reports that carry it.
    void pauseInsidePackets(std::chrono::milliseconds pause, std::size_t piece = 40)
    {
        vxsim::DataFaults faults;
        faults.pauseInside = pause;
        if (m_serial != nullptr)
            faults.splitEvery = piece;
        setDataFaults(faults);
    }
    bool onHid() const { return m_hid != nullptr; }
    // The scanner's lateness meter (see VirtualSerialPort and HidScanner):
    // how long a busy machine kept it from sending what was due, at worst.
    void startLatenessMeter()
    {
        if (m_serial != nullptr)
            m_serial->startLatenessMeter();
        else
            m_hid->startLatenessMeter();
    }
    std::chrono::microseconds longestLateness() const
    {
        return m_serial != nullptr ? m_serial->longestLateness() : m_hid->longestLateness();
    }
    // When the scanner last handed bytes to the host.
    std::chrono::steady_clock::time_point deliveredAt() const
    {
        return m_serial != nullptr ? m_serial->deliveredAt() : m_hid->deliveredAt();
    }

private:
    vxsim::VirtualSerialPort* m_serial;
    vxsim::HidScanner* m_hid;
};

class LineTest : public ApiTest {
protected:
    // Plugs a scanner on `line` with the menu `menu` makes of the identity
    // menu, discovers it, connects and collects in `mode`, and checks that
    // the host holds the line the case names.
    Scanner plugAndConnect(const Line& line, const std::string& id,
                           const std::function<void(vxsim::MenuModel&)>& menu = {}, int mode = 1)
    {
        if (line.hidModel == nullptr) {
            vxsim::SerialModel model = serialScannerModel("rs232", "SCANNER", "SN-" + id);
            model.baudRate = line.baudRate;
            model.wireTime = line.wireTime;
            if (menu)
                menu(model.menu);
            m_serial.push_back(std::make_unique<vxsim::VirtualSerialPort>(model, id));
            vxsim::VirtualSerialPort& port = *m_serial.back();
            EXPECT_TRUE(port.plug()) << port.lastError();
            CDevice* device = discoverOne({EIT_RS232});
            const auto* serial = dynamic_cast<const CSerialDevice*>(device);
            EXPECT_EQ(serial == nullptr ? -1 : serial->baudRate, static_cast<int>(line.baudRate))
                << "the rate the search found the scanner at";
            expectUsage(device, line.usage);
            connectAndCollect(device, true, mode);
            // The scanner answers at its own rate only.
            EXPECT_EQ(port.hostLine().baudRate, line.baudRate) << "the rate the host holds the line at";
            // The answers to the host's queries took their time on the wire.
            EXPECT_EQ(port.lineTime().toHost.count() > 0, line.wireTime) << "wire time";
            return Scanner(&port, nullptr);
        }
        vxsim::HidModel model = hidScannerModel(line.hidModel, "HIDSCANNER", "SN-" + id);
        if (menu)
            menu(model.menu);
        vxsim::HidScanner& hid = plugHid(model, id);
        CDevice* device = discoverOne({EIT_USB_HID_BARCODE_SCANNER});
        expectUsage(device, line.usage);
        connectAndCollect(device, true, mode);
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

}  // namespace vxtest
