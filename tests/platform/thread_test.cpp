// Threads: exit codes, signalled handles, ids, and handles dropped early.

#include "PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace thread_test {
namespace {

using vxtest::kBound;
using vxtest::ScopedHandle;

TEST(Thread, HandleIsSignalledWithTheExitCodeWhenTheFunctionReturns)
{
    // go holds the thread blocked so its running state can be observed. kBound limits every wait,
    // so a hang fails the test instead of blocking it.
    ScopedHandle go(vxtest::manualEvent());
    ScopedHandle thread(vxtest::startThread([&] {
        WaitForSingleObject(go.get(), kBound);
        return 42u;
    }));
    ASSERT_NE(thread.get(), nullptr);

    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread.get(), &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // The thread is still blocked on go, so a 20 ms wait must time out.
    EXPECT_EQ(WaitForSingleObject(thread.get(), 20), WAIT_TIMEOUT) << "a timed join while it runs";

    SetEvent(go.get());
    EXPECT_EQ(WaitForSingleObject(thread.get(), kBound), WAIT_OBJECT_0);
    // A finished thread's handle stays signalled, so a zero-timeout wait succeeds again.
    EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_OBJECT_0) << "stays signalled";
    ASSERT_TRUE(GetExitCodeThread(thread.get(), &code));
    EXPECT_EQ(code, 42u);
}

TEST(Thread, TheArgumentReachesTheFunction)
{
    int value = 0;
    // The captureless lambda converts to the plain function pointer _beginthreadex takes. value
    // lives on this stack, which is sound because the thread is joined before the test returns.
    const std::uintptr_t handle = _beginthreadex(
        nullptr, 0,
        [](void* argument) -> unsigned {
            *static_cast<int*>(argument) = 7;
            return 0;
        },
        &value, 0, nullptr);
    ASSERT_NE(handle, 0u);
    ScopedHandle thread(reinterpret_cast<HANDLE>(handle));
    ASSERT_EQ(WaitForSingleObject(thread.get(), kBound), WAIT_OBJECT_0);
    EXPECT_EQ(value, 7);
}

TEST(Thread, TheIdIsFilledBeforeTheCallReturns)
{
    std::atomic<DWORD> seenInside{0};
    ScopedHandle go(vxtest::manualEvent());
    unsigned id = 0;
    ScopedHandle thread(vxtest::startThread(
        [&] {
            seenInside = GetCurrentThreadId();
            WaitForSingleObject(go.get(), kBound);
            return 0u;
        },
        &id));
    // The thread is still blocked on go at this point, so id must have been written by the start
    // call itself, not by the thread.
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    SetEvent(go.get());
    ASSERT_EQ(WaitForSingleObject(thread.get(), kBound), WAIT_OBJECT_0);
    EXPECT_EQ(seenInside.load(), id);
}

TEST(Thread, IdsAreTheKernels)
{
    EXPECT_EQ(GetCurrentThreadId(), static_cast<DWORD>(syscall(SYS_gettid)));
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
    // The main thread's kernel id equals the pid, so these two ids match only when the test runs
    // on the main thread.
    EXPECT_EQ(GetCurrentThreadId(), GetCurrentProcessId()) << "the main thread's id is the process id";
}

TEST(Thread, ClosingARunningThreadsHandleLetsItFinish)
{
    ScopedHandle go(vxtest::manualEvent());
    ScopedHandle done(vxtest::manualEvent());
    const HANDLE thread = vxtest::startThread([&] {
        WaitForSingleObject(go.get(), kBound);
        SetEvent(done.get());
        return 0u;
    });
    // Closing the handle invalidates it at once: a wait on it fails with ERROR_INVALID_HANDLE. The
    // done event shows the thread still runs to its end.
    ASSERT_TRUE(CloseHandle(thread));
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    SetEvent(go.get());
    EXPECT_EQ(WaitForSingleObject(done.get(), kBound), WAIT_OBJECT_0);
}

TEST(Thread, ManyThreadsJoinedByOneWaitAll)
{
    std::vector<ScopedHandle> threads;
    std::vector<HANDLE> handles;
    // MAXIMUM_WAIT_OBJECTS threads is the most that one WaitForMultipleObjects call accepts.
    // Thread i exits with i * 3, so thread 5 gives 15.
    for (unsigned i = 0; i < MAXIMUM_WAIT_OBJECTS; ++i) {
        threads.emplace_back(vxtest::startThread([i] { return i * 3; }));
        ASSERT_NE(threads.back().get(), nullptr);
        handles.push_back(threads.back().get());
    }
    ASSERT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, handles.data(), TRUE, kBound), WAIT_OBJECT_0);
    for (unsigned i = 0; i < MAXIMUM_WAIT_OBJECTS; ++i) {
        DWORD code = 0;
        ASSERT_TRUE(GetExitCodeThread(handles[i], &code));
        EXPECT_EQ(code, i * 3);
    }
}

TEST(Thread, BadArgumentsStartNothing)
{
    unsigned id = 99;
    // A null function is refused with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(_beginthreadex(nullptr, 0, nullptr, nullptr, 0, &id), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    const ThreadProc proc = [](void*) -> unsigned { return 0; };
    // A creation flag of 4 is refused as well. id still reads 99 after both calls, so nothing is
    // written when the start fails.
    EXPECT_EQ(_beginthreadex(nullptr, 0, proc, nullptr, 4 /* CREATE_SUSPENDED */, &id), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(id, 99u);
}

}  // namespace
}  // namespace thread_test
