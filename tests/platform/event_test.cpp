// Events: manual and auto reset.

#include "PlatformTestSupport.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

namespace event_test {
namespace {

using vxtest::kBound;
using vxtest::ScopedHandle;

// One row of the table: how the event is made, and what two zero-timeout waits in a row must
// return.
struct ResetCase {
    const char* name;
    BOOL manualReset;
    BOOL initialState;
    DWORD firstWait;
    DWORD secondWait;
};

TEST(Event, ResetModesAndInitialStates)
{
    // For example, an auto-reset event made set returns WAIT_OBJECT_0 on the first poll, and that
    // poll clears it, so the second poll gets WAIT_TIMEOUT. A manual-reset event made set returns
    // WAIT_OBJECT_0 both times.
    const ResetCase cases[] = {
        {"manual, set", TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
        {"manual, clear", TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {"auto, set", FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
        {"auto, clear", FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
    };
    for (const ResetCase& c : cases) {
        // All four rows run in one test, so each failure is tagged with its row's name.
        SCOPED_TRACE(c.name);
        ScopedHandle event(CreateEventA(nullptr, c.manualReset, c.initialState, nullptr));
        ASSERT_NE(event.get(), nullptr);
        EXPECT_EQ(WaitForSingleObject(event.get(), 0), c.firstWait);
        EXPECT_EQ(WaitForSingleObject(event.get(), 0), c.secondWait);
    }
}

TEST(Event, ManualResetStaysSetUntilReset)
{
    ScopedHandle event(vxtest::manualEvent());
    EXPECT_TRUE(SetEvent(event.get()));
    // A second SetEvent on an event that is already set must still succeed.
    EXPECT_TRUE(SetEvent(event.get()));
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(event.get()));
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
}

TEST(Event, AutoResetSetLetsExactlyOneWaiterThrough)
{
    ScopedHandle event(vxtest::autoEvent());
    std::atomic<int> woken{0};
    std::vector<ScopedHandle> waiters;
    for (int i = 0; i < 3; ++i) {
        // Each waiter returns its wait result as its exit code, and woken counts only the waits
        // that ended signaled. The lambda captures by reference, so event and woken must outlive
        // the threads.
        waiters.emplace_back(vxtest::startThread([&] {
            const DWORD result = WaitForSingleObject(event.get(), kBound);
            if (result == WAIT_OBJECT_0)
                ++woken;
            return static_cast<unsigned>(result);
        }));
    }

    for (int round = 1; round <= 3; ++round) {
        ASSERT_TRUE(SetEvent(event.get()));
        // waitUntil polls until woken reaches round. Three SetEvent calls meet three waiters, so
        // round 2, for example, must see exactly 2 woken.
        ASSERT_TRUE(vxtest::waitUntil([&] { return woken == round; })) << "round " << round;
        // The waiter that went through reset the event: no second one can
        // follow on the same SetEvent.
        EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
        // This is checked again after the poll, so a waiter that woke late on the same SetEvent
        // would be caught.
        EXPECT_EQ(woken, round);
    }
    // Each thread is joined before the handles close. All three were woken, so each ends within
    // kBound.
    for (const auto& waiter : waiters)
        EXPECT_EQ(WaitForSingleObject(waiter.get(), kBound), WAIT_OBJECT_0);
}

TEST(Event, ManualResetSetReleasesEveryWaiter)
{
    ScopedHandle event(vxtest::manualEvent());
    std::vector<ScopedHandle> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back(vxtest::startThread(
            [&] { return static_cast<unsigned>(WaitForSingleObject(event.get(), kBound)); }));
    }
    ASSERT_TRUE(SetEvent(event.get()));
    for (const auto& waiter : waiters) {
        ASSERT_EQ(WaitForSingleObject(waiter.get(), kBound), WAIT_OBJECT_0);
        DWORD result = 0;
        // The exit code carries the waiter's own wait result, which must be WAIT_OBJECT_0 and not
        // a timeout.
        ASSERT_TRUE(GetExitCodeThread(waiter.get(), &result));
        EXPECT_EQ(result, WAIT_OBJECT_0);
    }
    // Releasing every waiter leaves a manual-reset event set.
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0) << "still set";
}

TEST(Event, WaitOnAnUnsetEventTimesOut)
{
    ScopedHandle event(vxtest::manualEvent());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(event.get(), 20), WAIT_TIMEOUT);
    // steady_clock does not jump, so it can show that the wait lasted its full 20 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST(Event, SetFromAnotherThreadEndsAnInfiniteWait)
{
    ScopedHandle event(vxtest::autoEvent());
    // The setter may run before or after the main wait begins. Either way, the auto-reset event
    // stays set until a wait takes it.
    ScopedHandle setter(vxtest::startThread([&] { return static_cast<unsigned>(SetEvent(event.get())); }));
    EXPECT_EQ(WaitForSingleObject(event.get(), INFINITE), WAIT_OBJECT_0);
    // The setter is joined before event leaves scope, because the lambda holds it by reference.
    EXPECT_EQ(WaitForSingleObject(setter.get(), kBound), WAIT_OBJECT_0);
}

TEST(Event, OtherKindsAreRefused)
{
    // A mutex is a live handle of the wrong kind. SetEvent and ResetEvent must fail on it with
    // ERROR_INVALID_HANDLE.
    ScopedHandle mutex(CreateMutexA(nullptr, FALSE, nullptr));
    EXPECT_FALSE(SetEvent(mutex.get()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ResetEvent(mutex.get()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace event_test
