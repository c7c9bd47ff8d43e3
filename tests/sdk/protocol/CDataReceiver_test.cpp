// The receive loop's log when reads keep failing: an unplugged device fails
// every read, one every 5 ms, and the log gets one line when that starts
// and one with the count when it ends, not a line per read. Its semaphore
// counts, and how long it has seen the line quiet.
#include "../ports/SerialSimulatorFixture.h"
#include "../SdkLogCapture.h"
#include "FakePort.h"

#include "TestSupport.h"

#include "ports/CSerialPort.h"
#include "protocol/CDataReceiver.h"

#include "platform/time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace CDataReceiver_test {
namespace {

// The receive loop's lines about failed reads, in order.
std::vector<std::string> readErrors()
{
    return vxtest::SdkLogCapture::linesWith("read interface error!");
}

const std::string kFirst = "CDataReceiver::threadRoutine, read interface error!";

std::string countLine(int count)
{
    return "CDataReceiver::threadRoutine, read interface error! " + std::to_string(count) + " times in a row.";
}

// A serial port that counts the reads that failed.
class CountingSerialPort : public CSerialPort {
public:
    int read(unsigned char* buffer, int size, unsigned int* count) override
    {
        const int result = CSerialPort::read(buffer, size, count);
        if (result != 0 && result != 1460 && result != 997)
            ++failures;
        return result;
    }
    using CSerialPort::read;
    std::atomic<int> failures{0};
};

// A scripted port whose reads fail with a chosen code, counted per code,
// and that counts its "no data yet" answers.
class FailingPort : public FakePort {
public:
    int read(unsigned char* buffer, int size, unsigned int* count) override
    {
        const int code = failWith.load();
        if (code != 0) {
            *count = 0;
            (code == 31 ? failed31 : failed1167)++;
            return code;
        }
        const int result = FakePort::read(buffer, size, count);
        if (result == 1460)
            ++idle;
        return result;
    }
    using FakePort::read;
    std::atomic<int> failWith{0};  // 31 or 1167; 0: the scripted chunks
    std::atomic<int> failed31{0};
    std::atomic<int> failed1167{0};
    std::atomic<int> idle{0};
};

TEST(CDataReceiverLog, AnUnpluggedDeviceIsLoggedOnceAndOnceMoreWithTheCountAtTheEnd)
{
    vxtest::SdkLogCapture log;  // "read interface error!" is in the default mask
    vxtest::SimulatedSerialScanner scanner(vxtest::serialModel("rs232-115200"));
    CountingSerialPort port;
    ASSERT_EQ(port.open(scanner.path()), 0);
    {
        CDataReceiver receiver(nullptr, &port, 0, 0, 0);
        scanner->unplug();
        ASSERT_TRUE(vxtest::waitUntil([&] { return port.failures.load() >= 40; }));
        EXPECT_EQ(readErrors(), std::vector<std::string>{kFirst});
    }
    EXPECT_EQ(readErrors(), (std::vector<std::string>{kFirst, countLine(port.failures.load())}));
}

// Another failure ends a run, and so does data; "no data yet" does not.
TEST(CDataReceiverLog, AnotherFailureOrDataEndsARun)
{
    vxtest::SdkLogCapture log;  // "read interface error!" is in the default mask
    FailingPort port;
    CDataReceiver receiver(nullptr, &port, 0, 0, 0);

    port.failWith = 31;
    ASSERT_TRUE(vxtest::waitUntil([&] { return port.failed31.load() >= 10; }));
    EXPECT_EQ(readErrors(), std::vector<std::string>{kFirst});

    port.failWith = 1167;
    ASSERT_TRUE(vxtest::waitUntil([&] { return port.failed1167.load() >= 5; }));
    const int run31 = port.failed31.load();
    EXPECT_EQ(readErrors(), (std::vector<std::string>{kFirst, countLine(run31), kFirst}));

    const int idleBefore = port.idle.load();
    port.failWith = 0;
    ASSERT_TRUE(vxtest::waitUntil([&] { return port.idle.load() >= idleBefore + 5; }));
    port.failWith = 1167;
    const int before = port.failed1167.load();
    ASSERT_TRUE(vxtest::waitUntil([&] { return port.failed1167.load() >= before + 5; }));
    port.push("DATA");
    port.failWith = 0;
    ASSERT_TRUE(vxtest::waitUntil([&] { return receiver.queuedBytes() == 4; }));
    EXPECT_EQ(readErrors(),
              (std::vector<std::string>{kFirst, countLine(run31), kFirst, countLine(port.failed1167.load())}));
}

// The semaphore counts the queued chunks up to its maximum; the counts it
// could not take while nobody took the chunks come back once the line rests,
// as many as it has room for in one idle pass, and in the end every chunk
// has its count.
TEST(CDataReceiverSemaphore, MissedCountsComeBackAsManyAsFitWhenTheLineRests)
{
    constexpr LONG kRoom = 4;
    constexpr int kChunks = 20;
    HANDLE semaphore = CreateSemaphoreW(nullptr, 0, kRoom, nullptr);
    ASSERT_NE(semaphore, nullptr);
    FakePort port;
    {
        CDataReceiver receiver(semaphore, &port, 0, 0, 0);
        for (int i = 0; i < kChunks; ++i)
            port.push("chunk" + std::to_string(i));
        ASSERT_TRUE(vxtest::waitUntil([&] { return receiver.queuedCount() == static_cast<std::size_t>(kChunks); }));
        port.holdReads();
        ASSERT_TRUE(vxtest::waitUntil([&] { return port.heldReads() > 0; }));
        const auto takeCounts = [&] {
            int taken = 0;
            while (WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0)
                ++taken;
            return taken;
        };
        int counted = takeCounts();
        EXPECT_EQ(counted, kRoom);
        // One idle pass of the receive thread, and it is held again.
        const int held = port.heldReads();
        port.letOneReadThrough();
        ASSERT_TRUE(vxtest::waitUntil([&] { return port.heldReads() > held; }));
        const int afterOnePass = takeCounts();
        EXPECT_EQ(afterOnePass, kRoom) << "one idle pass gives back as many as fit";
        counted += afterOnePass;
        port.releaseReads();
        EXPECT_TRUE(vxtest::waitUntil([&] {
            counted += takeCounts();
            return counted >= kChunks;
        }));
        EXPECT_EQ(counted, kChunks);
    }
    CloseHandle(semaphore);
}

// A port whose first read that finds nothing waits for a report first, as
// a HID read does up to its time-out; every read after that one waits for
// the test.
class ReportWaitingPort : public FakePort {
public:
    static constexpr auto kReportWait = std::chrono::milliseconds(80);
    DWORD readWaitMs(int) override { return static_cast<DWORD>(kReportWait.count()); }
    int read(unsigned char* buffer, int size, unsigned int* count) override
    {
        const int result = FakePort::read(buffer, size, count);
        if (result == 1460 && !m_waited.exchange(true)) {
            std::this_thread::sleep_for(kReportWait);
            holdReads();
        }
        return result;
    }
    using FakePort::read;

private:
    std::atomic<bool> m_waited{false};
};

// A read that found nothing saw the line quiet until it ended: after the
// data and one empty read that waited 80 ms, the receive thread has seen
// the line quiet for those 80 ms, not for the moment before the read began.
TEST(CDataReceiverQuiet, AReadThatFindsNothingCountsAsQuietUntilItEnds)
{
    HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 16, nullptr);
    ASSERT_NE(semaphore, nullptr);
    ReportWaitingPort port;
    port.push("DATA");
    {
        CDataReceiver receiver(semaphore, &port, 0, 0, 0);
        // The read after the empty one is held: the empty one has ended and
        // been counted.
        EXPECT_TRUE(vxtest::waitUntil([&] { return port.heldReads() > 0; }));
        EXPECT_EQ(receiver.queuedCount(), 1u);
        EXPECT_GE(receiver.observedQuietMs(), static_cast<DWORD>(ReportWaitingPort::kReportWait.count()) - 1);
        port.releaseReads();
    }
    CloseHandle(semaphore);
}

// The test's tick count: it moves only when a port below moves it. It starts
// close to the wrap of the 32-bit count, so that the reads below cross it.
std::atomic<DWORD> g_ticks{0};

// Puts the test's tick count in place of the real one for its lifetime:
// made before the receiver starts and destroyed after it has ended, since
// the receive thread reads the tick.
class TestTicks {
public:
    static constexpr DWORD kStart = 0xFFFFFFFFu - 2000;
    TestTicks()
    {
        g_ticks.store(kStart);
        platform::setTickSourceForTesting([] { return g_ticks.load(); });
    }
    ~TestTicks() { platform::setTickSourceForTesting(nullptr); }
    TestTicks(const TestTicks&) = delete;
    TestTicks& operator=(const TestTicks&) = delete;
};

// A port whose reads answer at once on the test's clock, save the first
// read that finds nothing: that one ends `readTakesMs` after it began, as
// one that waited for data or whose receive thread a busy machine held
// after it returned, and every read after it waits for the test. Its reads
// declare `declaredWaitMs` as their wait.
class ClockMovingPort : public FakePort {
public:
    ClockMovingPort(DWORD declaredWaitMs, DWORD readTakesMs)
        : m_declaredWaitMs(declaredWaitMs)
        , m_readTakesMs(readTakesMs)
    {
    }
    DWORD readWaitMs(int) override { return m_declaredWaitMs; }
    int read(unsigned char* buffer, int size, unsigned int* count) override
    {
        const int result = FakePort::read(buffer, size, count);
        if (result == 1460 && !m_moved.exchange(true)) {
            g_ticks.fetch_add(m_readTakesMs);
            holdReads();
        }
        return result;
    }
    using FakePort::read;

private:
    const DWORD m_declaredWaitMs;
    const DWORD m_readTakesMs;
    std::atomic<bool> m_moved{false};
};

// An empty read shows the line quiet from when it began until it returned,
// but never past the wait the port gave it: the rest of a label that came
// while the receive thread was held after the read waits in the port, and
// is read with the quiet the port vouched for, not with the hold. Data, then
// one empty read that takes `readTakesMs` on the test's clock, with the
// next read held; then the label's rest, read once the hold ends.
TEST(CDataReceiverQuiet, AnEmptyReadShowsNoQuietPastTheWaitItsPortGaveIt)
{
    struct Case {
        const char* name;
        DWORD declaredWaitMs;
        DWORD readTakesMs;
        DWORD quietMs;
    };
    const Case cases[] = {
        {"held 10 s after a read that waited 20 ms", 20, 10000, 20},
        {"a read that answered before its wait ended", 90, 30, 30},
        {"held 10 s after a read that answers at once", 0, 10000, 0},
        {"a read that waits without limit", INFINITE, 10000, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClockMovingPort port(c.declaredWaitMs, c.readTakesMs);
        port.push("LABEL-");
        TestTicks ticks;
        {
            CDataReceiver receiver(nullptr, &port, 0, 0, 0);
            // The read after the empty one is held: the empty one has ended
            // and been counted.
            ASSERT_TRUE(vxtest::waitUntil([&] { return port.heldReads() > 0; }));
            ASSERT_EQ(receiver.queuedCount(), 1u);
            EXPECT_EQ(receiver.observedQuietMs(), c.quietMs);

            port.push("REST");
            port.releaseReads();
            ASSERT_TRUE(vxtest::waitUntil([&] { return receiver.queuedCount() == 2u; }));
            delete receiver.getQHead();
            EXPECT_EQ(receiver.quietBeforeHead(), c.quietMs) << "the quiet before the label's rest";
        }
    }
}

// The wait a serial port's reads vouch for is the one its COMMTIMEOUTS give
// a read of the receiver's size that finds nothing: none in read mode 0,
// where a read answers at once, so that the receiver never counts its own
// delays after such a read as quiet.
TEST(CDataReceiverQuiet, ASerialReadWaitsWhatItsTimeOutsSay)
{
    struct Case {
        const char* name;
        COMMTIMEOUTS timeouts;  // interval, total multiplier, total constant
        DWORD waitMs;
    };
    constexpr int kSize = CDataReceiver::kReadBufferSize;
    const Case cases[] = {
        {"read mode 0: at once", {MAXDWORD, 0, 0, 0, 0}, 0},
        {"waits for a first byte", {MAXDWORD, MAXDWORD, 40, 0, 0}, 40},
        {"a total time-out", {10, 2, 30, 0, 0}, 2 * kSize + 30},
        {"a total time-out too long to count", {0, MAXDWORD, 1, 0, 0}, INFINITE},
        {"no total time-out: without limit", {10, 0, 0, 0, 0}, INFINITE},
    };
    vxtest::SimulatedSerialScanner scanner(vxtest::serialModel("rs232-115200"));
    CSerialPort port;
    EXPECT_EQ(port.readWaitMs(kSize), 0u) << "not opened";
    ASSERT_EQ(port.open(scanner.path()), 0);
    EXPECT_EQ(port.readWaitMs(kSize), 0u) << "as opened: read mode 0";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(port.setTimeout(c.timeouts), 0);
        EXPECT_EQ(port.readWaitMs(kSize), c.waitMs);
    }
}

// A run of failed releases (nobody takes the counts) is logged when it
// starts and once more with its count when it ends: when the semaphore has
// taken every count it missed, or when the receiver ends with the run still
// going.
// The idle passes' retries of the missed counts fail too, but are no new
// failures of the run. A slow taker frees one count at a time, and the
// release that fills it, a new chunk's or a missed one made up, succeeds
// while other counts are still missed: that does not end the run either.
TEST(CDataReceiverSemaphore, AFullSemaphoreIsLoggedOnceAndOnceMoreWithTheCountWhenTheRunEnds)
{
    constexpr LONG kRoom = 4;
    constexpr int kChunks = 20;
    const std::string first = "CDataReceiver::signalSemaphore, ReleaseSemaphore failed, error code is: 298";
    const std::string counted = first + " " + std::to_string(kChunks - kRoom) + " times in a row.";
    const auto failedReleases = [] { return vxtest::SdkLogCapture::linesWith("ReleaseSemaphore failed"); };
    for (const bool countTaken : {true, false}) {
        SCOPED_TRACE(countTaken ? "ended by every missed count taken" : "ended by the receiver's end");
        vxtest::SdkLogCapture log;  // the failed release is at the error bit, in the default mask
        HANDLE semaphore = CreateSemaphoreW(nullptr, 0, kRoom, nullptr);
        ASSERT_NE(semaphore, nullptr);
        FailingPort port;  // only its scripted chunks, and its count of idle reads
        {
            CDataReceiver receiver(semaphore, &port, 0, 0, 0);
            for (int i = 0; i < kChunks; ++i)
                port.push("chunk" + std::to_string(i));
            ASSERT_TRUE(
                vxtest::waitUntil([&] { return receiver.queuedCount() == static_cast<std::size_t>(kChunks); }));
            // Idle passes that retry the missed counts, and fail.
            const int idle = port.idle.load();
            ASSERT_TRUE(vxtest::waitUntil([&] { return port.idle.load() >= idle + 5; }));
            EXPECT_EQ(failedReleases(), std::vector<std::string>{first});
            if (countTaken) {
                // The receive thread is held in a read and let through one
                // pass at a time, so that each freed count is filled by the
                // release meant, and the log is read after it.
                port.holdReads();
                ASSERT_TRUE(vxtest::waitUntil([&] { return port.heldReads() > 0; }));
                const auto onePass = [&] {
                    const int held = port.heldReads();
                    port.letOneReadThrough();
                    return vxtest::waitUntil([&] { return port.heldReads() > held; });
                };
                // A count taken, and the next chunk's release fills it.
                ASSERT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
                port.push("late");
                ASSERT_TRUE(onePass());
                ASSERT_EQ(receiver.queuedCount(), static_cast<std::size_t>(kChunks + 1));
                EXPECT_EQ(failedReleases(), std::vector<std::string>{first})
                    << "a new chunk's release, with counts still missed";
                // A count taken, and an idle pass makes up a missed one.
                ASSERT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
                ASSERT_TRUE(onePass());
                EXPECT_EQ(failedReleases(), std::vector<std::string>{first})
                    << "a missed release made up, with others still missed";
                port.releaseReads();
                int taken = 2;
                EXPECT_TRUE(vxtest::waitUntil([&] {
                    while (WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0)
                        ++taken;
                    return taken >= kChunks + 1 && failedReleases().size() == 2;
                }));
                EXPECT_EQ(taken, kChunks + 1);
                EXPECT_EQ(failedReleases(), (std::vector<std::string>{first, counted}));
            } else {
                EXPECT_EQ(failedReleases(), std::vector<std::string>{first});
            }
        }
        EXPECT_EQ(failedReleases(), (std::vector<std::string>{first, counted}));
        CloseHandle(semaphore);
    }
}

}  // namespace
}  // namespace CDataReceiver_test
