// Semaphores: counts, the maximum and ERROR_TOO_MANY_POSTS.

#include "PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace semaphore_test {
namespace {

using vxtest::kBound;
using vxtest::ScopedHandle;

// Takes the semaphore until a wait with no time-out fails; answers how often.
int drain(HANDLE semaphore)
{
    // A wait with a zero time-out succeeds only while the count is above zero, and each success
    // lowers it by one, so the loop ends with the semaphore at zero and `taken` equal to the count
    // it had on entry.
    int taken = 0;
    while (WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0)
        ++taken;
    return taken;
}

// One row of the creation table: the counts passed to CreateSemaphoreA and whether the call must
// succeed.
struct CreateCase {
    LONG initial;
    LONG maximum;
    bool valid;
};

TEST(Semaphore, CreateChecksItsCounts)
{
    // The four valid rows keep 0 <= initial <= maximum with maximum above zero; each invalid row
    // breaks one of these: {2, 1} starts above the maximum, {-1, 1} starts below zero, and {0, 0}
    // and {0, -1} have no positive maximum.
    const CreateCase cases[] = {
        {0, 1, true}, {1, 1, true}, {3, 5, true}, {2, 1, false}, {-1, 1, false}, {0, 0, false}, {0, -1, false},
    };
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.initial) + " of " + std::to_string(c.maximum));
        // Clearing the last error first means the failure branch checks the code set by this
        // creation, not one left over from an earlier call.
        SetLastError(ERROR_SUCCESS);
        ScopedHandle semaphore(CreateSemaphoreA(nullptr, c.initial, c.maximum, nullptr));
        if (c.valid) {
            ASSERT_NE(semaphore.get(), nullptr);
            // Draining counts the units the semaphore was created with, so a create that ignored
            // `initial` would fail here.
            EXPECT_EQ(drain(semaphore.get()), c.initial);
        } else {
            EXPECT_EQ(semaphore.get(), nullptr);
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        }
    }
}

TEST(Semaphore, ReleasePastTheMaximumFailsAndKeepsTheCount)
{
    ScopedHandle semaphore(CreateSemaphoreA(nullptr, 1, 2, nullptr));
    // -7 can never be a count, so it still being there after the failed release shows the call
    // left the output untouched.
    LONG previous = -7;
    // 1 + 2 = 3 is above the maximum of 2, so the whole release is refused and the count stays at
    // 1.
    EXPECT_FALSE(ReleaseSemaphore(semaphore.get(), 2, &previous));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(previous, -7) << "not reported on failure";

    // 1 + 1 = 2 reaches the maximum exactly, which is allowed, and the count before the release
    // was 1.
    EXPECT_TRUE(ReleaseSemaphore(semaphore.get(), 1, &previous));
    EXPECT_EQ(previous, 1);
    EXPECT_FALSE(ReleaseSemaphore(semaphore.get(), 1, &previous));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    // 2 plus the largest LONG does not fit in a LONG; the release must still be refused as too
    // many posts rather than wrap around.
    EXPECT_FALSE(ReleaseSemaphore(semaphore.get(), std::numeric_limits<LONG>::max(), nullptr)) << "no overflow";
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);

    // The failed releases changed nothing: the count is still the 2 reached by the one good
    // release.
    EXPECT_EQ(drain(semaphore.get()), 2);
}

TEST(Semaphore, ReleaseReportsThePreviousCount)
{
    ScopedHandle semaphore(CreateSemaphoreA(nullptr, 0, 10, nullptr));
    const struct {
        LONG release;
        LONG previous;
    } steps[] = {{1, 0}, {3, 1}, {2, 4}, {4, 6}};
    for (const auto& step : steps) {
        LONG previous = -1;
        ASSERT_TRUE(ReleaseSemaphore(semaphore.get(), step.release, &previous));
        EXPECT_EQ(previous, step.previous);
    }
    EXPECT_EQ(drain(semaphore.get()), 10);
}

TEST(Semaphore, ReleaseCountMustBePositive)
{
    ScopedHandle semaphore(CreateSemaphoreA(nullptr, 0, 10, nullptr));
    // Both zero and negative release counts are refused, and neither changes the count.
    for (const LONG count : {0, -1}) {
        EXPECT_FALSE(ReleaseSemaphore(semaphore.get(), count, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(drain(semaphore.get()), 0);
}

TEST(Semaphore, ReleaseWakesAWaitingThread)
{
    ScopedHandle semaphore(CreateSemaphoreA(nullptr, 0, 1, nullptr));
    ScopedHandle waiter(vxtest::startThread(
        [&] { return static_cast<unsigned>(WaitForSingleObject(semaphore.get(), kBound)); }));
    ASSERT_TRUE(ReleaseSemaphore(semaphore.get(), 1, nullptr));
    ASSERT_EQ(WaitForSingleObject(waiter.get(), kBound), WAIT_OBJECT_0);
    // WAIT_OBJECT_0 is 0, so starting at 1 makes the check fail if GetExitCodeThread writes
    // nothing.
    DWORD result = 1;
    GetExitCodeThread(waiter.get(), &result);
    EXPECT_EQ(result, WAIT_OBJECT_0);
    EXPECT_EQ(drain(semaphore.get()), 0) << "the waiter took the one count";
}

TEST(Semaphore, OtherKindsAreRefused)
{
    ScopedHandle event(vxtest::manualEvent());
    // A manual-reset event is a real, open handle, but not a semaphore, so the release must fail
    // with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(ReleaseSemaphore(event.get(), 1, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace semaphore_test
