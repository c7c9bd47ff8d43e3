// The serial sync ping: against a scripted port where the number of reads
// matters, and against the simulated scanner end to end.
#include "SerialSimulatorFixture.h"
#include "TestSupport.h"

#include "base/CancelFlag.h"
#include "ports/CBreaker.h"
#include "ports/CSerialPort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace breaker_test {
namespace {

using vxtest::serialModel;
using vxtest::SimulatedSerialScanner;

using Bytes = std::vector<unsigned char>;

// A serial port whose reads after the SYNC command follow a script (one
// entry per read; an empty entry is a read that finds nothing) and that
// records what is written. Before the SYNC the line is quiet, so the drain
// ends after one pass; each later ping's drain (its XON) makes it quiet
// again, and its SYNC starts the next of `laterScripts`, when there is one.
class ScriptedSerialPort : public CSerialPort {
public:
    bool isOpened() override { return true; }
    int getBaudrate() override
    {
        ++baudQueries;
        return baud;
    }
    int write(const unsigned char* buffer, int length, unsigned int* count) override
    {
        written.insert(written.end(), buffer, buffer + length);
        if (length >= 2 && buffer[0] == 0x16 && buffer[1] == 0x43) {
            if (syncs > 0 && !laterScripts.empty()) {
                script = laterScripts.front();
                laterScripts.pop_front();
            }
            synced = true;
            ++syncs;
        }
        if (length == 1 && buffer[0] == 0x11)
            synced = false;
        if (count != nullptr)
            *count = writeResult == 0 ? static_cast<unsigned>(length) : 0;
        return writeResult;
    }
    int read(unsigned char* buffer, int size, unsigned int* count) override
    {
        *count = 0;
        if (!synced)
            return 0;
        ++readsAfterSync;
        if (onRead)
            onRead();
        if (script.empty())
            return 0;
        const Bytes chunk = script.front();
        script.pop_front();
        const std::size_t n = std::min(chunk.size(), static_cast<std::size_t>(size));
        std::copy_n(chunk.begin(), n, buffer);
        *count = static_cast<unsigned>(n);
        return 0;
    }

    int baud = 9600;
    int baudQueries = 0;
    int writeResult = 0;
    bool synced = false;
    int syncs = 0;
    int readsAfterSync = 0;
    std::deque<Bytes> script;
    std::deque<std::deque<Bytes>> laterScripts;
    Bytes written;
    // Called at every read after the SYNC, before it is answered.
    std::function<void()> onRead;
};

// Any port that is not a serial one.
class OtherPort : public InterfacePort {
public:
    int open(HANDLE) override { return 0; }
    int open(std::wstring) override { return 0; }
    int close() override { return 0; }
    int read(std::string&) override { return 0; }
    int read(unsigned char*, int, unsigned int* count) override
    {
        *count = 0;
        return 0;
    }
    int write(const unsigned char*, int, unsigned int*) override { return 0; }
    int flush() override { return 0; }
    bool isOpened() override { return true; }
    int getLastError() override { return 0; }
    HANDLE getHandle() override { return nullptr; }
};

PORTINFO recordFor(InterfacePort* port)
{
    PORTINFO info{};
    info.port = port;
    return info;
}

TEST(BreakerVerify, AcceptsBothSignaturesAndNothingElse)
{
    const struct {
        Bytes answer;
        bool accepted;
    } cases[] = {
        {{0x06, 0x15, 0x5E, 0x5F}, true},
        {{0x06, 0x15, 0xDE, 0xDF}, true},
        {{0x06, 0x15, 0x5E, 0x5F, 0x99, 0x99}, true},  // only four bytes count
        {{0x06, 0x15, 0x5E, 0xDF}, false},
        {{0x06, 0x15, 0xDE, 0x5F}, false},
        {{0x15, 0x06, 0x5E, 0x5F}, false},
        {{0x06, 0x06, 0x5E, 0x5F}, false},
        {{0x00, 0x00, 0x00, 0x00}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CBreaker::verifyPing(c.answer.data()), c.accepted) << int(c.answer[2]) << " " << int(c.answer[3]);
}

TEST(BreakerScripted, AReplySplitAcrossReadsIsJoinedAndReadingStopsAtFourBytes)
{
    ScriptedSerialPort port;
    port.script = {{0x06}, {}, {0x15, 0x5E}, {}, {0x5F}, {0x01}};
    PORTINFO info = recordFor(&port);
    CBreaker breaker(&info);
    EXPECT_TRUE(breaker.ping(false, false));
    EXPECT_EQ(port.readsAfterSync, 5);
    // XON and ACK of the drain, SYNC, then ACK.
    EXPECT_EQ(port.written, (Bytes{0x11, 0x06, 0x16, 0x43, 0x0D, 0x00, 0x06}));
}

// A data packet as a scanner sends a label: SYN, 0xFE, the payload's
// length (4 bytes, little-endian), CR, the payload.
Bytes packet(const std::string& payload)
{
    Bytes bytes = {0x16, 0xFE};
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<unsigned char>((payload.size() >> (8 * i)) & 0xFF));
    bytes.push_back(0x0D);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A scanner that is scanning sends labels before, between and after the
// answer: the answer is found outside them, never inside a packet's
// payload, and the read stops once it is in.
TEST(BreakerScripted, TheAnswerIsFoundAmongDataPackets)
{
    const Bytes answer = {0x06, 0x15, 0x5E, 0x5F};
    const Bytes label = packet("MSGGET\x11\0\0\0dE0\0" "0123456789012");
    const Bytes holdsAnswer = packet(std::string("\x06\x15\x5E\x5F", 4));
    const struct {
        const char* name;
        std::deque<Bytes> script;
        bool answered;
        int reads;  // after the SYNC
    } cases[] = {
        {"a label, then the answer", {label + answer}, true, 1},
        {"labels and the answer in pieces",
         {Bytes(label.begin(), label.begin() + 3), Bytes(label.begin() + 3, label.end()) + label, {}, Bytes{0x06, 0x15},
          Bytes{0x5E, 0x5F}},
         true, 5},
        {"the answer, then a label", {answer + label}, true, 1},
        {"the answer between two labels", {label, answer, label}, true, 2},
        {"the answer only inside a packet's payload", {holdsAnswer, label}, false, 2 + 8},
        {"inside a payload, then outside", {holdsAnswer + answer}, true, 1},
        {"a SYN that starts no header, then the answer", {Bytes{0x16} + answer}, true, 1 + 8},
        {"a near miss among labels", {label + Bytes{0x06, 0x15, 0x5E, 0xDF} + label}, false, 1 + 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSerialPort port;
        port.script = c.script;
        PORTINFO info = recordFor(&port);
        CBreaker breaker(&info);
        EXPECT_EQ(breaker.ping(false, false), c.answered);
        EXPECT_EQ(port.readsAfterSync, c.reads);
    }
}

// A line that keeps sending packets without an answer is given up after a
// bounded number of bytes, not when it falls quiet; nothing came after a
// window that never closed, so there is nothing to look at and no second
// ping either.
TEST(BreakerScripted, ALineFullOfLabelsWithoutAnAnswerIsGivenUp)
{
    for (const bool withLook : {false, true}) {
        SCOPED_TRACE(withLook ? "with the late look" : "the ping alone");
        ScriptedSerialPort port;
        const Bytes label = packet(std::string(57, 'L'));  // 64 bytes, one read each
        for (std::size_t i = 0; i < CBreaker::kAnswerSearchLimit / label.size() + 10; ++i)
            port.script.push_back(label);
        PORTINFO info = recordFor(&port);
        CBreaker breaker(&info);
        EXPECT_FALSE(withLook ? breaker.pingWithLateLook(false, false) : breaker.ping(false, false));
        EXPECT_EQ(port.syncs, 1);
        EXPECT_EQ(static_cast<std::size_t>(port.readsAfterSync), CBreaker::kAnswerSearchLimit / label.size());
    }
}

// The ping a search relies on: when the reply window (eight reads at 9600
// baud) closes without an answer, what came since is looked at once. The
// answer or a whole data packet come late earn another ping, kLatePings at
// most; anything else ends it, and a line with nothing to read costs one
// read more.
TEST(BreakerScripted, AnAnswerOrALabelThatComeLateEarnAnotherPing)
{
    const Bytes answer = {0x06, 0x15, 0x5E, 0x5F};
    const Bytes label = packet("MSGGET\x11\0\0\0dE0\0" "0123456789012");
    const Bytes labelStart(label.begin(), label.begin() + 10);
    const Bytes labelRest(label.begin() + 10, label.end());
    const std::deque<Bytes> window(8, Bytes{});
    const auto late = [&window](std::initializer_list<Bytes> bytes) {
        std::deque<Bytes> script = window;
        script.insert(script.end(), bytes);
        return script;
    };
    const std::deque<Bytes> inTime = {answer};
    std::deque<Bytes> beganInTheWindow = late({labelRest});
    beganInTheWindow.push_front(labelStart);
    const struct {
        const char* name;
        std::vector<std::deque<Bytes>> scripts;  // one per ping
        bool answered;
        int pings;
    } cases[] = {
        {"nothing comes", {window, inTime}, false, 1},
        {"the answer comes late", {late({answer}), inTime}, true, 2},
        {"the answer comes late in two pieces", {late({{0x06, 0x15}, {0x5E, 0x5F}}), inTime}, true, 2},
        {"a label comes late", {late({label}), inTime}, true, 2},
        {"a label begun in the window ends late", {beganInTheWindow, inTime}, true, 2},
        {"other bytes come late", {late({{0x41, 0x42, 0x43}}), inTime}, false, 1},
        {"the start of a label comes late", {late({labelStart}), inTime}, false, 1},
        {"the answer comes late every time", std::vector<std::deque<Bytes>>(CBreaker::kLatePings + 2, late({answer})),
         false, 1 + CBreaker::kLatePings},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSerialPort port;
        port.script = c.scripts.front();
        port.laterScripts.assign(c.scripts.begin() + 1, c.scripts.end());
        PORTINFO info = recordFor(&port);
        CBreaker breaker(&info);
        EXPECT_EQ(breaker.pingWithLateLook(false, false), c.answered);
        EXPECT_EQ(port.syncs, c.pings);
    }

    // The look after a window that found nothing is one read.
    ScriptedSerialPort silent;
    PORTINFO info = recordFor(&silent);
    CBreaker breaker(&info);
    EXPECT_FALSE(breaker.pingWithLateLook(false, false));
    EXPECT_EQ(silent.readsAfterSync, 8 + 1);
}

// A ping stopped while it waits for its answer is not looked after.
TEST(BreakerScripted, AStoppedPingIsNotLookedAfter)
{
    ScriptedSerialPort port;
    port.script = {{}, {}, {}, {}, {}, {}, {}, {}, {0x06, 0x15, 0x5E, 0x5F}};
    PORTINFO info = recordFor(&port);
    unsigned char cancel = 0;
    CBreaker breaker(&info);
    breaker.setCancelFlag(&cancel);
    port.onRead = [&] {
        if (port.readsAfterSync == 4)
            requestCancel(&cancel);
    };
    EXPECT_FALSE(breaker.pingWithLateLook(false, false));
    EXPECT_EQ(port.syncs, 1);
    EXPECT_EQ(port.readsAfterSync, 4);
}

// A line that keeps talking after the window (neither the answer nor a
// packet) is not waited out: the look ends within a few windows.
TEST(BreakerScripted, ALookAtALineThatKeepsTalkingEnds)
{
    ScriptedSerialPort port;
    port.script = std::deque<Bytes>(8, Bytes{});
    for (int i = 0; i < 100000; ++i)
        port.script.push_back({0x41});
    PORTINFO info = recordFor(&port);
    CBreaker breaker(&info);
    EXPECT_FALSE(breaker.pingWithLateLook(false, false));
    EXPECT_EQ(port.syncs, 1);
    EXPECT_LT(port.readsAfterSync, 8 + 1000);
}

struct SilentCase {
    int baud;
    bool usbSerial;
    int readCount;
};

TEST(BreakerScripted, ASilentDeviceGivesUpAfterTheReadCountForItsRate)
{
    const SilentCase cases[] = {
        {300, false, 384}, {600, false, 192}, {1200, false, 96}, {2400, false, 48}, {4800, false, 16},
        {9600, false, 8},  {19200, false, 8}, {38400, false, 5}, {57600, false, 5}, {115200, false, 5},
        {14400, false, 6}, {9600, true, 6},
    };
    for (const SilentCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.baud) + (c.usbSerial ? " usb" : ""));
        ScriptedSerialPort port;
        port.baud = c.baud;
        PORTINFO info = recordFor(&port);
        info.readCount = 1234;
        CBreaker breaker(&info);
        EXPECT_FALSE(breaker.ping(c.usbSerial, false));
        EXPECT_EQ(port.readsAfterSync, c.readCount);
        EXPECT_EQ(info.readCount, c.readCount);
        EXPECT_EQ(info.readDelay, 2);
        EXPECT_EQ(port.baudQueries, c.usbSerial ? 0 : 1);
    }
}

TEST(BreakerScripted, ReadRawTakesTheCountFromTheRecordAndANegativeDelayAsNone)
{
    ScriptedSerialPort port;
    port.synced = true;
    port.script = {{}, {0x41}, {}, {}, {0x42, 0x43}};
    PORTINFO info = recordFor(&port);
    info.readCount = 3;
    info.readDelay = -1;  // would be a sleep of weeks taken as unsigned
    CBreaker breaker(&info);
    unsigned char buffer[8] = {};
    unsigned count = 0;
    breaker.readRaw(buffer, sizeof buffer, &count, 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "ABC");
    // Data restarts the count: 5 scripted reads, then 3 empty ones.
    EXPECT_EQ(port.readsAfterSync, 8);
}

TEST(BreakerScripted, APresetCancelWritesNothing)
{
    ScriptedSerialPort port;
    port.script = {{0x06, 0x15, 0x5E, 0x5F}};
    PORTINFO info = recordFor(&port);
    unsigned char cancel = 0;
    requestCancel(&cancel);
    CBreaker breaker(&info);
    breaker.setCancelFlag(&cancel);
    EXPECT_FALSE(breaker.ping(false, false));
    EXPECT_TRUE(port.written.empty());
    EXPECT_EQ(port.baudQueries, 0);
}

TEST(BreakerScripted, RefusesWhatIsNotAnOpenSerialPort)
{
    CBreaker noRecord(nullptr);
    EXPECT_FALSE(noRecord.ping(false, false));

    PORTINFO empty = recordFor(nullptr);
    CBreaker noPort(&empty);
    EXPECT_FALSE(noPort.ping(false, false));

    CSerialPort closed;
    PORTINFO closedInfo = recordFor(&closed);
    CBreaker closedBreaker(&closedInfo);
    EXPECT_FALSE(closedBreaker.ping(false, false));

    OtherPort other;
    PORTINFO otherInfo = recordFor(&other);
    otherInfo.readCount = 77;
    CBreaker otherBreaker(&otherInfo);
    EXPECT_FALSE(otherBreaker.ping(false, false));
    EXPECT_EQ(otherInfo.readCount, 77);  // refused before anything changed

    EXPECT_FALSE(otherBreaker.detect());
    otherBreaker.restore();
}

TEST(BreakerScripted, AFailedSyncWriteGivesFalse)
{
    ScriptedSerialPort port;
    port.writeResult = 5;
    port.script = {{0x06, 0x15, 0x5E, 0x5F}};
    PORTINFO info = recordFor(&port);
    CBreaker breaker(&info);
    EXPECT_FALSE(breaker.ping(false, false));
    EXPECT_EQ(port.readsAfterSync, 0);
}

// Opens the simulated scanner's port, sets the line and pings.
bool pingAt(SimulatedSerialScanner& scanner, int baud, unsigned dps, bool usbSerial = false,
            bool filterDriverPort = false)
{
    CSerialPort port;
    EXPECT_EQ(port.open(scanner.path()), 0);
    if (!usbSerial) {
        EXPECT_EQ(port.setup(baud, dps), 0);
    }
    PORTINFO info = recordFor(&port);
    CBreaker breaker(&info);
    return breaker.ping(usbSerial, filterDriverPort);
}

TEST(BreakerSimulated, AScannerAnswersOnlyAtItsOwnRateAndFraming)
{
    SimulatedSerialScanner scanner(serialModel("rs232", true));  // 9600 8N1, with wire time
    EXPECT_TRUE(pingAt(scanner, 9600, 2));
    EXPECT_FALSE(pingAt(scanner, 115200, 2));
    EXPECT_FALSE(pingAt(scanner, 9600, 0));  // 7N1
    EXPECT_FALSE(pingAt(scanner, 9600, 5));  // 8E1
    EXPECT_TRUE(pingAt(scanner, 9600, 2));
    EXPECT_EQ(scanner->pingsAnswered(), 2);
}

TEST(BreakerSimulated, ANonStandardRateAndTheOtherSignature)
{
    auto model = serialModel("rs232");
    model.baudRate = 14400;
    model.pingReply = {0x06, 0x15, 0xDE, 0xDF};
    SimulatedSerialScanner scanner(model);
    EXPECT_TRUE(pingAt(scanner, 14400, 2));
    EXPECT_FALSE(pingAt(scanner, 9600, 2));
}

TEST(BreakerSimulated, ANearMissIsRefused)
{
    auto model = serialModel("rs232");
    model.pingReply = {0x06, 0x15, 0x5E, 0xDF};
    SimulatedSerialScanner scanner(model);
    EXPECT_FALSE(pingAt(scanner, 9600, 2));
    EXPECT_EQ(scanner->pingsAnswered(), 1);
}

TEST(BreakerSimulated, AUsbSerialScannerIgnoresTheLine)
{
    SimulatedSerialScanner scanner(serialModel("usb-serial"));
    EXPECT_TRUE(pingAt(scanner, 0, 0, true));
}

TEST(BreakerSimulated, ASilentScannerGivesFalse)
{
    SimulatedSerialScanner scanner(serialModel("rs232"));
    scanner->setSilent(true);
    EXPECT_FALSE(pingAt(scanner, 9600, 2));
}

TEST(BreakerSimulated, AtLowRatesAFilterDriverPortResetsTheTransactionTimeoutFirst)
{
    auto model = serialModel("filter-rs232");
    model.baudRate = 4800;
    SimulatedSerialScanner scanner(model);
    ASSERT_TRUE(pingAt(scanner, 4800, 2, false, true));
    std::vector<std::uint32_t> codes;
    for (const auto& r : scanner->requests())
        codes.push_back(r.code);
    EXPECT_EQ(codes, (std::vector<std::uint32_t>{0x8023A004, 0x8023A008, 0x8023A00C, 0x8023A004}));
    EXPECT_EQ(scanner->filterDriverState().transactionTimeout, 20000u);

    // Without the flag no request is made.
    const std::size_t before = scanner->requests().size();
    EXPECT_TRUE(pingAt(scanner, 4800, 2, false, false));
    EXPECT_EQ(scanner->requests().size(), before);
}

using Clock = std::chrono::steady_clock;
using WireEvent = vxsim::VirtualSerialPort::WireEvent;

// The simulated scanner's port, which records what the ping did and when:
// its SYNC and ACK, and each read after them with what it got. With the
// SYNC it starts the scanner's wire record, so that the two sides of one
// ping can be laid side by side.
class WindowMeteredPort : public CSerialPort {
public:
    struct Read {
        Clock::time_point began;
        Clock::time_point ended;
        Bytes got;
    };

    explicit WindowMeteredPort(vxsim::VirtualSerialPort& scanner) : m_scanner(scanner) {}

    using CSerialPort::read;
    int read(unsigned char* buffer, int size, unsigned int* count) override
    {
        const Clock::time_point began = Clock::now();
        unsigned int got = 0;
        const int result = CSerialPort::read(buffer, size, &got);
        if (count != nullptr)
            *count = got;
        if (syncEnded != Clock::time_point{})
            reads.push_back({began, Clock::now(), Bytes(buffer, buffer + got)});
        return result;
    }
    int write(const unsigned char* buffer, int length, unsigned int* count) override
    {
        const bool sync = length >= 2 && buffer[0] == 0x16 && buffer[1] == 0x43;
        if (sync) {
            m_scanner.startWireRecord();
            reads.clear();
            syncBegan = Clock::now();
        }
        const int result = CSerialPort::write(buffer, length, count);
        if (sync)
            syncEnded = Clock::now();
        else if (length == 1 && buffer[0] == 0x06 && syncEnded != Clock::time_point{})
            ackEnded = Clock::now();
        return result;
    }

    Clock::time_point syncBegan;
    Clock::time_point syncEnded;
    Clock::time_point ackEnded;
    std::vector<Read> reads;

private:
    vxsim::VirtualSerialPort& m_scanner;
};

// How long a byte put into a pty may take to reach a read on a machine that
// is not busy, with room to spare (it takes tens of microseconds).
constexpr auto kPtyLeeway = std::chrono::milliseconds(1);
// The delay between the reads of a reply window, by the host's tuning table
// (the read count is its reply window over this).
constexpr auto kHostReadDelay = std::chrono::milliseconds(2);

// One ping's two sides: the host's SYNC, ACK and the reads of its reply
// window, and the scanner's wire record.
struct PingRecord {
    Clock::time_point syncBegan;
    Clock::time_point syncEnded;
    Clock::time_point ackEnded;
    std::vector<WindowMeteredPort::Read> reads;
    vxsim::VirtualSerialPort::WireRecord wire;
    // What ends a reply window at this line setting, by the host's tuning
    // table: this many empty reads, each this long after the one before.
    int emptyReads = 0;
    Clock::duration readDelay{};

    // The scanner's bytes for the host from the SYNC on, in the order they
    // went into the pty.
    std::vector<WireEvent> handedOver() const
    {
        std::vector<WireEvent> bytes;
        for (const WireEvent& e : wire.events)
            if (e.kind == WireEvent::Kind::toHost && !e.management && e.began >= syncBegan)
                bytes.push_back(e);
        return bytes;
    }
    // The event of the SYNC's CR (the byte that completes the command) of
    // the kind given, or null.
    const WireEvent* syncCr(WireEvent::Kind kind) const
    {
        std::vector<const WireEvent*> of;
        for (const WireEvent& e : wire.events)
            if (e.kind == kind && !e.management)
                of.push_back(&e);
        for (std::size_t i = 0; i + 2 < of.size(); ++i)
            if (of[i]->byte == 0x16 && of[i + 1]->byte == 0x43 && of[i + 2]->byte == 0x0D)
                return of[i + 2];
        return nullptr;
    }
    bool answerHandedOver() const
    {
        const std::vector<WireEvent> bytes = handedOver();
        for (std::size_t i = 0; i + 3 < bytes.size(); ++i)
            if (bytes[i].byte == 0x06 && bytes[i + 1].byte == 0x15 && bytes[i + 2].byte == 0x5E &&
                bytes[i + 3].byte == 0x5F)
                return true;
        return false;
    }
    // How many of the scanner's bytes from the SYNC on the window's reads
    // returned: the reads return whatever the pty held before them first,
    // then these bytes in order, so they end with the first so many of
    // them. The most that fits (a coincidence can only make it more).
    std::size_t handedOverAndRead() const
    {
        Bytes got;
        for (const auto& r : reads)
            got.insert(got.end(), r.got.begin(), r.got.end());
        const std::vector<WireEvent> bytes = handedOver();
        for (std::size_t n = std::min(got.size(), bytes.size()); n > 0; --n) {
            bool ends = true;
            for (std::size_t i = 0; ends && i < n; ++i)
                ends = got[got.size() - n + i] == bytes[i].byte;
            if (ends)
                return n;
        }
        return 0;
    }

    // Milliseconds from the SYNC's write, as text.
    std::string at(Clock::time_point t) const { return millis(t - syncBegan, "%+.2f"); }
    static std::string millis(Clock::duration d, const char* format = "%.2f")
    {
        char text[32];
        std::snprintf(text, sizeof text, format, std::chrono::duration<double, std::milli>(d).count());
        return text;
    }

    // Everything, for a failure's message.
    std::string describe() const
    {
        char hex[8];
        std::string text = "SYNC written " + at(syncBegan) + ".." + at(syncEnded) + " ms, ACK " + at(ackEnded) + " ms";
        if (const WireEvent* cr = syncCr(WireEvent::Kind::fromHost))
            text += "; the simulator read the SYNC's CR at " + at(cr->began) + " ms";
        if (const WireEvent* cr = syncCr(WireEvent::Kind::toScanner))
            text += ", the scanner took it at " + at(cr->began) + " ms (due " + at(cr->due) + ")";
        text += "\n  the window's reads (ms: bytes):";
        for (const auto& r : reads) {
            text += " " + at(r.began) + ":";
            for (unsigned char b : r.got) {
                std::snprintf(hex, sizeof hex, "%02x", b);
                text += hex;
            }
            if (r.got.empty())
                text += "-";
        }
        text += "\n  the scanner's bytes (byte due/into the pty, ms):";
        for (const WireEvent& e : handedOver()) {
            std::snprintf(hex, sizeof hex, " %02x ", e.byte);
            text += hex + at(e.due) + "/" + at(e.began);
        }
        text += "\n  " + std::to_string(handedOverAndRead()) + " of them read in the window";
        if (!wire.complete)
            text += " (the scanner's record is incomplete)";
        return text;
    }

    // Why a ping that found no answer says nothing about the host; nothing
    // when the record shows no such reason. Its window closed at its last
    // read; the first of the scanner's bytes it did not read (its answer,
    // or a byte before it) would have kept the window open had it been
    // readable a moment before that read. It was not, and the excuse says
    // whose the delay was: (a) the kernel's, when the byte had been in the
    // pty for a while and no read returned it; (b) the scanner's, when its
    // thread put it into the pty after the window closed though it fell due
    // before, or when the SYNC reached it so late that on time the byte
    // would have fallen due before the window closed.
    std::optional<std::string> excuse(std::string& refused) const
    {
        if (reads.empty()) {
            refused = "the ping read nothing";
            return std::nullopt;
        }
        const Clock::time_point closed = reads.back().began;
        // Only a window that waited out the tuning table's silence can be
        // excused: one cut short is the host's fault, whatever came late.
        // The silence is the empty reads after the last byte read, each
        // its delay after the one before (the first may follow the SYNC's
        // write at once).
        std::size_t quiet = reads.size();
        while (quiet > 0 && reads[quiet - 1].got.empty())
            --quiet;
        int spaced = 0;
        Clock::time_point before = quiet > 0 ? reads[quiet - 1].began : Clock::time_point{};
        for (std::size_t i = quiet; i < reads.size(); ++i) {
            if (quiet == 0 && i == 0 ? reads[i].began >= ackEnded : reads[i].began - before >= readDelay)
                ++spaced;
            before = reads[i].began;
        }
        if (spaced < emptyReads) {
            refused = "the window closed after " + std::to_string(reads.size() - quiet) + " empty reads, " +
                      std::to_string(spaced) + " of them spaced as the tuning table gives (" +
                      std::to_string(emptyReads) + " reads, each " + millis(readDelay) +
                      " ms after the one before)";
            return std::nullopt;
        }
        const std::vector<WireEvent> bytes = handedOver();
        const std::size_t read = handedOverAndRead();
        if (read >= bytes.size()) {
            refused = "the ping read every byte the scanner sent";
            return std::nullopt;
        }
        const WireEvent& unread = bytes[read];
        if (unread.ended + kPtyLeeway <= closed)
            return "(a) the kernel held the scanner's bytes: one went into the pty at " + at(unread.ended) +
                   " ms and no read up to the window's close at " + at(closed) + " ms returned it, " +
                   millis(closed - unread.ended) + " ms later";
        if (unread.due + kPtyLeeway <= closed)
            return "(b) the scanner ran late: a byte due at " + at(unread.due) + " ms went into the pty at " +
                   at(unread.began) + " ms, " + millis(unread.began - unread.due) +
                   " ms late, after the window's close at " + at(closed) + " ms";
        const WireEvent* readCr = syncCr(WireEvent::Kind::fromHost);
        const WireEvent* tookCr = syncCr(WireEvent::Kind::toScanner);
        if (readCr == nullptr || tookCr == nullptr) {
            refused = "the scanner's record holds no SYNC";
            return std::nullopt;
        }
        const auto held = std::max(Clock::duration(0), readCr->ended - syncEnded);
        const auto took = std::max(Clock::duration(0), tookCr->began - tookCr->due);
        if (unread.due - held - took + kPtyLeeway <= closed)
            return "(b) the SYNC reached the scanner late: the simulator read it " + millis(held) +
                   " ms after its write and the scanner took it " + millis(took) +
                   " ms after it crossed the line; on time, the byte due at " + at(unread.due) +
                   " ms would have been due at " + at(unread.due - held - took) + " ms, before the window's close at " +
                   at(closed) + " ms";
        refused = "the first byte it did not read fell due at " + at(unread.due) + " ms (" +
                  at(unread.due - held - took) + " ms with the SYNC on time), after the window's close at " +
                  at(closed) + " ms";
        return std::nullopt;
    }
};

// The simulated scanner, on the wire at 9600 baud, reads labels as each
// sync command comes in, before or after its answer or both, and may take
// its time over the answer; every single ping finds the answer in its
// window. At 9600 baud the ping waits for 8 empty reads 2 ms apart (the
// host's tuning table): a scanner that falls silent for 11 ms before its
// answer is well inside that, and a window cut short misses it.
//
// A busy machine can keep a ping from its answer however sound the host:
// a ping that missed is laid beside the scanner's record of that ping, and
// excused (run again, printed, and counted) only when the record shows a
// window that waited out the tuning table's silence and the first byte the
// ping did not read delayed by the kernel or the simulator inside that
// window (PingRecord::excuse). Any other miss fails, with the record.
TEST(BreakerSimulated, AScanningScannerAnswersEveryPing)
{
    SimulatedSerialScanner scanner(serialModel("rs232", true));
    const struct {
        const char* name;
        std::vector<std::string> before;
        std::vector<std::string> after;
        std::chrono::milliseconds pause;
    } cases[] = {
        {"before", {"012345678905"}, {}, {}},
        {"after", {}, {"012345678905"}, {}},
        {"before and after", {"ONE", "TWO"}, {"THREE"}, {}},
        {"before, a pause, the answer, after", {"012345678905"}, {"THREE"}, std::chrono::milliseconds(11)},
    };
    int pings = 0;
    int excused = 0;
    for (const auto& c : cases) {
        scanner->scanAroundPing(c.before, c.after);
        scanner->setPingAnswerPause(c.pause);
        int judged = 0;
        for (int run = 0; judged < 20 && run < 60; ++run) {
            ++pings;
            WindowMeteredPort port(scanner.device());
            ASSERT_EQ(port.open(scanner.path()), 0);
            ASSERT_EQ(port.setup(9600, 2u), 0);
            PORTINFO info = recordFor(&port);
            CBreaker breaker(&info);
            if (!breaker.ping(false, false)) {
                PingRecord record{port.syncBegan, port.syncEnded, port.ackEnded, port.reads, {},
                                  static_cast<int>(CBreaker::replyWindowMs(9600, false) / kHostReadDelay.count()),
                                  kHostReadDelay};
                // The answer has gone into the pty by the time the record is
                // read, and with it every byte before it. A scanner that
                // never answers this SYNC will not answer the next either.
                if (!vxtest::waitUntil(
                        [&] {
                            record.wire = scanner->wireRecord();
                            return record.answerHandedOver();
                        },
                        std::chrono::seconds(5))) {
                    ADD_FAILURE() << c.name << ", ping " << run << ": the scanner never answered\n  "
                                  << record.describe();
                    return;
                }
                std::string refused;
                if (const std::optional<std::string> why = record.excuse(refused)) {
                    ++excused;
                    std::printf("%s, ping %d: excused, %s\n", c.name, run, why->c_str());
                    continue;
                }
                ADD_FAILURE() << c.name << ", ping " << run << ": no answer within the window ("
                              << record.emptyReads << " empty reads " << kHostReadDelay.count()
                              << " ms apart by the tuning table); " << refused << "\n  " << record.describe();
            }
            ++judged;
        }
        EXPECT_EQ(judged, 20) << c.name << ": the machine is too busy for this test";
    }
    const std::string summary = std::to_string(excused) + " of " + std::to_string(pings)
                                + " pings excused: they missed while the machine delayed the scanner's bytes inside "
                                  "their reply window";
    if (excused > 0)
        vxtest::noteExcused(summary);
    else
        std::printf("%s\n", summary.c_str());
    ::testing::Test::RecordProperty("excused", excused);
}

TEST(BreakerSimulated, AFailedTransactionResetWritesNothing)
{
    auto model = serialModel("filter-rs232");
    model.baudRate = 2400;
    SimulatedSerialScanner scanner(model);
    scanner->failRequest(0x8023A008);
    EXPECT_FALSE(pingAt(scanner, 2400, 2, false, true));
    EXPECT_TRUE(scanner->received().empty());
}

}  // namespace
}  // namespace breaker_test
