// Time budgets and cancellation: the alarm clock on the wrapping tick count,
// the stopper's cancel flag and budget, and the scoped lock.
#include "base/CAlarmClock.h"
#include "base/CScanningSDK.h"
#include "base/CScopedLock.h"
#include "base/CStopper.h"
#include "base/CancelFlag.h"
#include "TestSupport.h"

#include "platform/sync.h"
#include "platform/time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace budget_test {
namespace {

// Tick value that fakeTick hands back while a FakeClockTest has it installed; tests move time only
// by storing here through at(), so clocks see no real time pass between statements.
std::atomic<DWORD> g_now{0};

DWORD fakeTick()
{
    return g_now.load();
}

// The tick count is ours to set while a test runs.
class FakeClockTest : public ::testing::Test {
protected:
    // Installs fakeTick before each test body, so every clock and stopper made in a test reads
    // g_now instead of the platform tick.
    void SetUp() override { platform::setTickSourceForTesting(&fakeTick); }
    // Clears the installed source so fakeTick does not stay in use after this fixture; the thread
    // test below runs without this fixture.
    void TearDown() override { platform::setTickSourceForTesting(nullptr); }
    static void at(DWORD tick) { g_now.store(tick); }
};

TEST_F(FakeClockTest, ElapsedTimeAgainstTimeoutIncludingTheTickWrap)
{
    struct Case {
        DWORD timeout;
        DWORD startTick;
        DWORD nowTick;
        bool timedOut;
        DWORD remaining;
    };
    // Elapsed time is nowTick - startTick in unsigned 32-bit arithmetic: 0x10 - 0xFFFFFF00 gives
    // 0x110 = 272, so a 300 ms timeout leaves 28, and 3 - 5 gives 0xFFFFFFFE, one below the
    // 0xFFFFFFFF timeout, so that clock is still running with 1 left.
    const Case cases[] = {
        {100, 1000, 1000, false, 100},
        {100, 1000, 1099, false, 1},
        {100, 1000, 1100, true, 1},
        {100, 1000, 1150, true, 1},  // expired: 1, never 0
        {100, 1000, 999, true, 1},  // a tick before the start is a wrap: long expired
        // 0xFFFFFF00 -> 0x10 is 272 ms across the wrap.
        {300, 0xFFFFFF00u, 0x10, false, 28},
        {273, 0xFFFFFF00u, 0x10, false, 1},
        {272, 0xFFFFFF00u, 0x10, true, 1},
        {0xFFFFFFFFu, 5, 3, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.timeout << " ms from " << c.startTick << " at " << c.nowTick);
        // A fresh clock for each row, because a running clock ignores both setTimeout and start.
        CAlarmClock clock;
        clock.setTimeout(c.timeout);
        // The start tick is taken at start(), so the clock must be set before it and moved only
        // afterwards.
        at(c.startTick);
        clock.start();
        at(c.nowTick);
        EXPECT_EQ(clock.isTimeout(), c.timedOut);
        EXPECT_EQ(clock.getRemaining(), c.remaining);
    }
}

TEST_F(FakeClockTest, StoppedOrUnsetClockNeverTimesOutAndHasNothingLeft)
{
    at(50);
    // Never given a timeout and never started: not timed out, and 0 remaining rather than the 1 a
    // spent timeout reports.
    CAlarmClock fresh;
    EXPECT_FALSE(fresh.isTimeout());
    EXPECT_EQ(fresh.getRemaining(), 0u);

    CAlarmClock noTimeout;
    noTimeout.start();
    // start() with a zero timeout leaves the clock stopped, which is why a million ticks later it
    // still has not timed out.
    EXPECT_FALSE(noTimeout.isRunning());
    at(1000000);
    EXPECT_FALSE(noTimeout.isTimeout());

    CAlarmClock stopped;
    stopped.setTimeout(10);
    stopped.start();
    at(2000000);
    EXPECT_TRUE(stopped.isTimeout());
    // stop() drops the expired state, so an expired clock reads as not timed out with 0 remaining
    // once stopped.
    stopped.stop();
    EXPECT_FALSE(stopped.isTimeout());
    EXPECT_EQ(stopped.getRemaining(), 0u);
}

TEST_F(FakeClockTest, RunningClockKeepsItsTimeoutAndFirstStart)
{
    CAlarmClock clock;
    clock.setTimeout(100);
    at(1000);
    clock.start();
    clock.setTimeout(5000);  // ignored while running
    at(1050);
    clock.start();  // ignored: keeps the start at 1000
    EXPECT_EQ(clock.getTimeout(), 100u);
    // Remaining counts from the first start at 1000 with the first timeout of 100: 100 - (1050 -
    // 1000) = 50.
    EXPECT_EQ(clock.getRemaining(), 50u);
    at(1100);
    EXPECT_TRUE(clock.isTimeout());

    // Once the clock is stopped, setTimeout takes effect again.
    clock.stop();
    clock.setTimeout(5000);
    EXPECT_EQ(clock.getTimeout(), 5000u);
}

TEST_F(FakeClockTest, StopperReportsStoppedWhenItsBudgetRunsOut)
{
    CStopper stopper;
    at(0);
    // setTimeout both sets the budget and starts its clock at the current tick, 0 here.
    stopper.setTimeout(500);
    at(499);
    EXPECT_FALSE(stopper.isStopped());
    // At 499 one millisecond of the 500 is left; at 500 elapsed equals the budget, which counts as
    // timed out, yet remaining stays at 1 rather than 0.
    EXPECT_EQ(stopper.getRemaingTimeout(), 1u);
    at(500);
    EXPECT_TRUE(stopper.isTimeout());
    EXPECT_TRUE(stopper.isStopped());
    EXPECT_EQ(stopper.getRemaingTimeout(), 1u);

    // A new budget restarts the clock.
    stopper.setTimeout(200);
    EXPECT_FALSE(stopper.isStopped());
    EXPECT_EQ(stopper.getRemaingTimeout(), 200u);
}

TEST_F(FakeClockTest, StopperWithoutBudgetNeverTimesOut)
{
    CStopper stopper;
    at(0);
    stopper.setTimeout(100);
    // A zero budget clears the running one instead of expiring at once; remaining then reads 0,
    // which tells "no budget" apart from "spent" (1).
    stopper.setTimeout(0);  // removes the earlier budget
    at(0x7FFFFFFF);
    EXPECT_FALSE(stopper.isTimeout());
    EXPECT_FALSE(stopper.isStopped());
    EXPECT_EQ(stopper.getRemaingTimeout(), 0u);
}

// A worker handing on the remaining time of a spent budget gives its
// sub-worker 1 ms, not an unlimited budget.
TEST_F(FakeClockTest, SpentBudgetIsHandedOnAsOneMillisecond)
{
    unsigned char flag = 0;
    CStopper parent;
    // The stopper keeps a pointer to the byte, so writes to flag are seen by later isCancelled
    // calls.
    parent.setCancelFlag(&flag);
    at(10);
    parent.setTimeout(100);
    // Budget of 100 from tick 10 ends at 110; at 500 the parent is long past it.
    at(500);
    ASSERT_TRUE(parent.isStopped());

    CStopper child;
    child.setCancelFlag(parent.getCancelFlag());
    // The spent parent reports 1, so the child gets a 1 ms budget from tick 500: still live at
    // 500, stopped at 501.
    child.setTimeout(parent.getRemaingTimeout());
    EXPECT_FALSE(child.isStopped());
    at(501);
    EXPECT_TRUE(child.isStopped());
    EXPECT_EQ(child.getCancelFlag(), &flag);
}

TEST_F(FakeClockTest, CancelIsCheckedBeforeTheBudget)
{
    unsigned char flag = 0;
    CStopper stopper;
    EXPECT_FALSE(stopper.isCancelled());  // no flag: cannot be cancelled
    stopper.setCancelFlag(&flag);
    at(0);
    stopper.setTimeout(1000);
    EXPECT_FALSE(stopper.isCancelled());
    EXPECT_FALSE(stopper.isStopped());

    requestCancel(&flag);
    EXPECT_TRUE(isCancelRequested(&flag));
    // isStopped is true from the cancel alone, while isTimeout is false because only 0 of the 1000
    // ms have passed.
    EXPECT_TRUE(stopper.isCancelled());
    EXPECT_TRUE(stopper.isStopped());
    EXPECT_FALSE(stopper.isTimeout());

    // Clearing the byte makes the stopper run again, so a cancel is read fresh on every check.
    clearCancel(&flag);
    EXPECT_FALSE(stopper.isStopped());

    flag = 0x80;  // any non-zero byte is a request
    EXPECT_TRUE(stopper.isCancelled());

    // The three helpers accept a null flag: it reads as not requested, and request and clear do
    // nothing.
    EXPECT_FALSE(isCancelRequested(nullptr));
    requestCancel(nullptr);
    clearCancel(nullptr);
}

TEST(StopperAcrossThreads, CancelFromAnotherThreadStopsAPollingLoop)
{
    unsigned char flag = 0;
    std::atomic<long> polls{0};
    std::atomic<bool> finished{false};
    // Runs on the real tick source, since this test has no fake-clock fixture.
    std::thread worker([&] {
        CStopper stopper;
        stopper.setCancelFlag(&flag);
        stopper.setTimeout(0);  // no budget: only the cancel can stop it
        while (!stopper.isStopped()) {
            polls.fetch_add(1);
            std::this_thread::yield();
        }
        finished = true;
    });
    // Waiting for a first poll, and checking the loop has not finished, shows the loop was running
    // before the cancel and was stopped by it.
    EXPECT_TRUE(vxtest::waitUntil([&] { return polls.load() > 0; }));
    EXPECT_FALSE(finished.load());
    requestCancel(&flag);
    EXPECT_TRUE(vxtest::waitUntil([&] { return finished.load(); }));
    worker.join();
}

// The trace lines the budget classes write, byte for byte.
std::mutex g_traceMutex;
std::vector<std::string> g_traceLines;

// Keeps only the message part of a formatted line by skipping past its first three commas, e.g.
// "12/9/2026 7:5:3.42,tid: 3184,1,CStopper::setTimeout, Set Timeout:500" becomes
// "CStopper::setTimeout, Set Timeout:500"; commas inside the message are kept.
void captureTrace(int, std::string line)
{
    std::lock_guard<std::mutex> lock(g_traceMutex);
    std::size_t at = 0;
    for (int commas = 0; commas < 3; ++commas) {
        at = line.find(',', at) + 1;
    }
    g_traceLines.push_back(line.substr(at));
}

class BudgetTraceTest : public FakeClockTest {
protected:
    void SetUp() override
    {
        FakeClockTest::SetUp();
        m_logger = CLogger::createCustomizeLogger(0, &captureTrace);
        // Mask 0x1 lets level-1 lines through, the level these budget trace lines are logged at.
        m_logger.setMask(0x1);
        CScanningSDK::SetLogger(&m_logger);
        // Throws away lines written during setup, such as the version line SetLogger writes, so
        // each test starts with none.
        take();
    }
    void TearDown() override
    {
        // Detaches m_logger from the SDK before the fixture, and the logger with it, is destroyed.
        CScanningSDK::SetLogger(nullptr);
        FakeClockTest::TearDown();
    }
    // Hands back the lines gathered so far and empties the list under the lock, so each
    // expectation sees only lines since the previous take.
    static std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(g_traceMutex);
        return std::exchange(g_traceLines, {});
    }

    CLogger m_logger;
};

TEST_F(BudgetTraceTest, TraceTexts)
{
    using Lines = std::vector<std::string>;
    CStopper stopper;
    at(0);
    stopper.setTimeout(500);
    EXPECT_EQ(take(), Lines{"CStopper::setTimeout, Set Timeout:500"});

    at(200);
    EXPECT_FALSE(stopper.isStopped());
    // At tick 200 the 500 ms budget set at 0 has 300 left.
    EXPECT_EQ(take(), Lines{"CAlarmClock::isTimeout, Remaining 300"});
    EXPECT_EQ(stopper.getRemaingTimeout(), 300u);
    EXPECT_EQ(take(), Lines{"CAlarmClock::getRemaining, Already active:300"});

    at(900);
    EXPECT_TRUE(stopper.isStopped());
    EXPECT_EQ(take(), (Lines{"CAlarmClock::isTimeout, Timeout.", "CStopper::isStopped, Timeout..."}));

    unsigned char flag = 1;
    // Set after the timeout, yet isStopped now reports the cancel: the flag is checked first and
    // its lines replace the timeout ones.
    stopper.setCancelFlag(&flag);
    EXPECT_TRUE(stopper.isStopped());
    EXPECT_EQ(take(), (Lines{"CStopper::isCancelled, Cancelled!", "CStopper::isStopped, Canceled..."}));

    CAlarmClock clock;
    clock.isTimeout();
    EXPECT_EQ(take(), (Lines{"CAlarmClock::isTimeout, not started or no timeout",
                             "CAlarmClock::isTimeout, Timeout value:0", "CAlarmClock::isTimeout, Status value:0"}));
    clock.setTimeout(100);
    clock.start();
    // Discards the lines from the first start, leaving only those of the repeated start on the
    // running clock.
    take();
    clock.start();
    EXPECT_EQ(take(), (Lines{"CAlarmClock::start, Already started or timeout====0.",
                             "CAlarmClock::start, Already active:100", "CAlarmClock::start, Already active:1"}));
    clock.setTimeout(7);
    EXPECT_EQ(take(), Lines{"CAlarmClock::setTimeout, Please stop the alarm clock at first. Then set the timeout"});
}

TEST(ScopedLock, LeavesTheSectionOnEveryWayOut)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    // Tries the section from a second thread, because a critical section can be entered again by
    // the thread that already owns it; only another thread's attempt shows whether it is held.
    auto freeForOthers = [&section] {
        bool entered = false;
        std::thread other([&] {
            entered = TryEnterCriticalSection(&section) != FALSE;
            if (entered) {
                LeaveCriticalSection(&section);
            }
        });
        other.join();
        return entered;
    };
    {
        CScopedLock lock(&section);
        EXPECT_FALSE(freeForOthers());
    }
    EXPECT_TRUE(freeForOthers());
    // Leaving the scope by an exception must release the section as well.
    try {
        CScopedLock lock(&section);
        throw std::runtime_error("leaving by exception");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(freeForOthers());
    DeleteCriticalSection(&section);

    CScopedLock none(nullptr);  // allowed, holds nothing
}

}  // namespace
}  // namespace budget_test
