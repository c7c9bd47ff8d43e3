// WaitForSingleObject and WaitForMultipleObjects across kinds.

#include "PlatformTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace wait_test {
namespace {

using vxtest::kBound;
using vxtest::ScopedHandle;

// Each case names which of four unset manual-reset events to set and the wait-any result expected.
// The listed order is not the signalling priority: {3, 1} sets event 3 first, yet index 1 is
// expected.
struct LowestIndexCase {
    std::vector<int> signalled;
    DWORD expected;
};

TEST(WaitForMultipleObjects, WaitAnyReportsTheLowestSignalledIndex)
{
    // The cases cover a lone index, the last index, and sets where the lowest index is not listed
    // first. The result depends on array position, not on the order SetEvent ran.
    const LowestIndexCase cases[] = {
        {{0}, WAIT_OBJECT_0 + 0},       {{3}, WAIT_OBJECT_0 + 3},    {{2, 3}, WAIT_OBJECT_0 + 2},
        {{0, 3}, WAIT_OBJECT_0 + 0},    {{1, 2, 3}, WAIT_OBJECT_0 + 1}, {{3, 1}, WAIT_OBJECT_0 + 1},
    };
    for (const LowestIndexCase& c : cases) {
        // New events are made for every case because manual-reset events stay set after a wait.
        // Reusing them would carry one case's signals into the next. ScopedHandle closes them at
        // the end of each pass.
        std::vector<ScopedHandle> events;
        std::vector<HANDLE> handles;
        for (int i = 0; i < 4; ++i) {
            events.emplace_back(vxtest::manualEvent());
            handles.push_back(events.back().get());
        }
        for (const int index : c.signalled)
            SetEvent(handles[index]);
        // A zero timeout only polls. At least one event is set, so the call returns at once with
        // the lowest set index and never times out.
        EXPECT_EQ(WaitForMultipleObjects(4, handles.data(), FALSE, 0), c.expected);
    }
}

TEST(WaitForMultipleObjects, WaitAnyTakesOnlyTheObjectItReports)
{
    // a starts unset while b and c start set, so the lowest signalled index is 1.
    ScopedHandle a(vxtest::autoEvent());
    ScopedHandle b(vxtest::autoEvent(true));
    ScopedHandle c(vxtest::autoEvent(true));
    const HANDLE handles[] = {a.get(), b.get(), c.get()};
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
    // The wait-any consumed b's auto-reset signal. c, at a higher index, still holds its own
    // signal.
    EXPECT_EQ(WaitForSingleObject(b.get(), 0), WAIT_TIMEOUT) << "taken";
    EXPECT_EQ(WaitForSingleObject(c.get(), 0), WAIT_OBJECT_0) << "left alone";
}

TEST(WaitForMultipleObjects, WaitAnyAcrossKinds)
{
    ScopedHandle event(vxtest::manualEvent());
    // The count starts at 0 with a maximum of 1, so the semaphore stays unsignalled until the
    // release below.
    ScopedHandle semaphore(CreateSemaphoreA(nullptr, 0, 1, nullptr));
    ScopedHandle go(vxtest::manualEvent());
    // The thread handle becomes signalled only when the thread ends, which needs go to be set.
    // kBound limits how long the thread can stay blocked if the test fails early.
    ScopedHandle thread(vxtest::startThread([&] { return WaitForSingleObject(go.get(), kBound); }));
    const HANDLE handles[] = {event.get(), semaphore.get(), thread.get()};

    // Nothing is signalled yet: the event is unset, the semaphore count is 0 and the thread is
    // still waiting on go.
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_TIMEOUT);
    SetEvent(go.get());
    // Setting go lets the thread end, so this wait blocks until index 2 signals. An ended thread
    // stays signalled for the waits that follow.
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, kBound), WAIT_OBJECT_0 + 2);
    ReleaseSemaphore(semaphore.get(), 1, nullptr);
    // Index 1 is now reported ahead of the still-signalled thread at index 2, and the wait takes
    // the semaphore's one count.
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, kBound), WAIT_OBJECT_0 + 1);
}

TEST(WaitForMultipleObjects, WaitAllTakesEveryObjectAtOnce)
{
    // Every object starts signalled: a set auto-reset event, a semaphore with count 1, an unowned
    // mutex and a thread that returns at once.
    ScopedHandle event(vxtest::autoEvent(true));
    ScopedHandle semaphore(CreateSemaphoreA(nullptr, 1, 1, nullptr));
    ScopedHandle mutex(CreateMutexA(nullptr, FALSE, nullptr));
    ScopedHandle thread(vxtest::startThread([] { return 0u; }));
    const HANDLE handles[] = {event.get(), semaphore.get(), mutex.get(), thread.get()};

    // Wait-all answers WAIT_OBJECT_0, not the index of the last object to signal. The thread only
    // has to end within kBound.
    EXPECT_EQ(WaitForMultipleObjects(4, handles, TRUE, kBound), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT) << "auto-reset event taken";
    EXPECT_EQ(WaitForSingleObject(semaphore.get(), 0), WAIT_TIMEOUT) << "semaphore counted down";
    // ReleaseMutex succeeds only for the owner, so success shows the wait-all acquired the mutex
    // for this thread.
    EXPECT_TRUE(ReleaseMutex(mutex.get())) << "mutex owned by the waiter";
}

TEST(WaitForMultipleObjects, WaitAllTakesNothingUntilEveryObjectIsSignalled)
{
    ScopedHandle event(vxtest::autoEvent(true));
    ScopedHandle semaphore(CreateSemaphoreA(nullptr, 0, 1, nullptr));
    const HANDLE handles[] = {event.get(), semaphore.get()};

    // The semaphore never gets a count, so the 20 ms wait-all times out. While it waits, it must
    // not consume the event's signal.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 20), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0) << "the event was left set";
    // The check above took the auto-reset signal, so the event is set again before the second
    // wait-all.
    SetEvent(event.get());

    // The release comes from another thread and may land before or during the wait below; either
    // way the wait-all must finish within kBound.
    ScopedHandle releaser(vxtest::startThread(
        [&] { return static_cast<unsigned>(ReleaseSemaphore(semaphore.get(), 1, nullptr)); }));
    EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, kBound), WAIT_OBJECT_0);
    // Succeeding also took the event's signal, not just the semaphore count.
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
}

TEST(WaitForMultipleObjects, WaitAllRefusesTheSameObjectTwice)
{
    // One count is available, out of a maximum of two.
    ScopedHandle semaphore(CreateSemaphoreA(nullptr, 1, 2, nullptr));
    const HANDLE handles[] = {semaphore.get(), semaphore.get()};
    // A duplicate handle in wait-all is rejected up front with WAIT_FAILED, even though the object
    // is signalled.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Wait-any accepts the duplicate, reports index 0 and takes the single count.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_OBJECT_0) << "wait-any allows it";
}

TEST(WaitForMultipleObjects, TimeOutsAnswerWaitTimeout)
{
    ScopedHandle a(vxtest::manualEvent());
    ScopedHandle b(vxtest::manualEvent());
    const HANDLE handles[] = {a.get(), b.get()};
    // Both events stay unset, so neither wait-any nor wait-all can succeed.
    for (const BOOL waitAll : {FALSE, TRUE}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(WaitForMultipleObjects(2, handles, waitAll, 20), WAIT_TIMEOUT);
        // The timeout must not return early: at least 20 ms must pass on the steady clock.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
        EXPECT_EQ(WaitForMultipleObjects(2, handles, waitAll, 0), WAIT_TIMEOUT);
    }
}

TEST(WaitForMultipleObjects, BadArgumentsFail)
{
    ScopedHandle event(vxtest::manualEvent(true));
    // MAXIMUM_WAIT_OBJECTS + 1 copies of one set event, so only the counts passed below can make a
    // call fail.
    std::vector<HANDLE> tooMany(MAXIMUM_WAIT_OBJECTS + 1, event.get());
    // A count of zero fails even though the array is valid.
    EXPECT_EQ(WaitForMultipleObjects(0, tooMany.data(), FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, tooMany.data(), FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WaitForMultipleObjects(1, nullptr, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Exactly MAXIMUM_WAIT_OBJECTS is accepted. Duplicates are allowed in wait-any, so index 0 is
    // reported.
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, tooMany.data(), FALSE, 0), WAIT_OBJECT_0);
}

TEST(WaitForMultipleObjects, MixedValidAndStaleHandlesFail)
{
    ScopedHandle event(vxtest::manualEvent(true));
    const HANDLE stale = vxtest::manualEvent();
    // stale keeps the value of a handle that is already closed.
    CloseHandle(stale);
    const HANDLE handles[] = {event.get(), stale};
    // Index 0 is signalled, yet a stale handle anywhere in the array fails the whole call instead
    // of reporting the valid one.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Eight threads, each blocked on an object of its own (events, a
// semaphore, a mutex, a thread handle): a change of one object wakes the one
// thread waiting on it and no other.
TEST(WaitForMultipleObjects, AChangeWakesOnlyTheWaitsOnThatObject)
{
    // Blocked waits already present are taken as a baseline, so the check below counts only this
    // test's nine.
    const std::size_t blockedBefore = platform::blockedWaitCount();
    ScopedHandle finish(vxtest::manualEvent());
    // The mutex is created owned by this thread, so its waiter blocks until ReleaseMutex runs
    // below.
    ScopedHandle mutex(CreateMutexA(nullptr, TRUE, nullptr));
    ScopedHandle worker(vxtest::startThread([&] { return WaitForSingleObject(finish.get(), kBound); }));
    ScopedHandle autoEvent(vxtest::autoEvent());
    ScopedHandle manualEvent(vxtest::manualEvent());
    // The count starts at 0 with a maximum of 4.
    ScopedHandle semaphore(CreateSemaphoreA(nullptr, 0, 4, nullptr));
    std::vector<ScopedHandle> idle;  // objects nobody changes until the end
    for (int i = 0; i < 3; ++i)
        idle.emplace_back(vxtest::autoEvent());
    // targets[i] is waiter i's object; Change::waiter uses the same index.
    const HANDLE targets[] = {autoEvent.get(), manualEvent.get(), semaphore.get(), mutex.get(),
                              worker.get(),    idle[0].get(),     idle[1].get(),   idle[2].get()};
    constexpr int kWaiters = 8;
    // Each waiter sets its flag right after its wait returns. The loop below compares the flags
    // with expectDone.
    std::array<std::atomic<bool>, kWaiters> done{};
    std::vector<ScopedHandle> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        // i is captured by value so each thread keeps its own index after the loop moves on.
        waiters.emplace_back(vxtest::startThread([&, i] {
            const DWORD result = WaitForSingleObject(targets[i], INFINITE);
            done[i].store(true);
            return result;
        }));
    }
    // The eight waiters and the worker are on their objects' lists.
    ASSERT_TRUE(vxtest::waitUntil([&] { return platform::blockedWaitCount() == blockedBefore + kWaiters + 1; }));

    // A change records which waiter should wake, the action that signals its object, and by how
    // much the platform's wake-up counter should grow.
    struct Change {
        int waiter;
        std::function<void()> make;
        std::uint64_t wakeUps;
    };
    // Waiter 2 comes before waiter 1, so the changes do not follow array order.
    const Change changes[] = {
        {0, [&] { SetEvent(autoEvent.get()); }, 1},
        {2, [&] { ReleaseSemaphore(semaphore.get(), 1, nullptr); }, 1},
        {1, [&] { SetEvent(manualEvent.get()); }, 1},
        {3, [&] { ReleaseMutex(mutex.get()); }, 1},
        // The worker wakes and ends, which signals its handle: two wake-ups.
        {4, [&] { SetEvent(finish.get()); }, 2},
    };
    // Flags are set and never cleared, so waiters woken by earlier changes stay expected as done.
    std::array<bool, kWaiters> expectDone{};
    for (const Change& change : changes) {
        // The counter is read before the change so the difference counts only this change's
        // wake-ups.
        const std::uint64_t before = platform::waitWakeUpCount();
        change.make();
        expectDone[change.waiter] = true;
        // The waiter sets its flag on its own thread after waking, so the test polls for it.
        ASSERT_TRUE(vxtest::waitUntil([&] { return done[change.waiter].load(); })) << change.waiter;
        // For the finish event the worker wakes (1), then ends, and its handle wakes waiter 4 (2).
        EXPECT_EQ(platform::waitWakeUpCount() - before, change.wakeUps) << "waiter " << change.waiter;
        // Every waiter whose object was not changed must still be blocked.
        for (int i = 0; i < kWaiters; ++i)
            EXPECT_EQ(done[i].load(), expectDone[i]) << "waiter " << i << " after waiter " << change.waiter;
    }
    // Each idle auto-reset event wakes its one waiter, so all eight threads can end.
    for (const ScopedHandle& event : idle)
        SetEvent(event.get());
    // Each waiter's handle is signalled once its thread has ended.
    for (const ScopedHandle& waiter : waiters)
        EXPECT_EQ(WaitForSingleObject(waiter.get(), kBound), WAIT_OBJECT_0);
}

}  // namespace
}  // namespace wait_test
