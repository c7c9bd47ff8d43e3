// The thread wrapper and bound delegates.
#include "base/CThread.h"
#include "base/FastDelegate.h"
#include "TestSupport.h"

#include "platform/sync.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <utility>

namespace thread_test {
namespace {

// A loop object whose member functions the threads run. `loop` blocks on an
// event the test controls, so the test decides when the thread ends.
class Worker {
public:
    // The release event is manual-reset and starts unsignalled. loop therefore blocks until
    // release is called, and once set the event stays set.
    Worker()
        : m_release(CreateEventA(nullptr, TRUE, FALSE, nullptr))
    {
    }
    ~Worker() { CloseHandle(m_release); }

    // Records its thread id and sets m_started before blocking, so the test can see that the
    // thread began and which thread it was.
    void loop()
    {
        m_threadId = GetCurrentThreadId();
        m_started = true;
        WaitForSingleObject(m_release, INFINITE);
        m_finished = true;
    }

    // Returns at once. Its result, 42, lets the delegate tests confirm the bound object was really
    // called.
    int compute()
    {
        m_threadId = GetCurrentThreadId();
        m_finished = true;
        return 42;
    }

    int value() const { return 7; }

    void release() { SetEvent(m_release); }

    HANDLE m_release;
    // These fields are atomic because the worker thread writes them while the test thread polls
    // them.
    std::atomic<DWORD> m_threadId{0};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_finished{false};
};

// wait(ms) answers false while the thread runs and true once it has ended, closing the handle on
// success. After that, every wait answers true immediately, even with INFINITE.
TEST(Thread, BoundMemberRunsOnItsOwnThreadAndTimedWaitAnswersFalseThenTrue)
{
    Worker worker;
    CThread thread(fastdelegate::FastDelegate<void()>(&worker, &Worker::loop));
    ASSERT_NE(thread.getHandle(), nullptr);
    ASSERT_TRUE(vxtest::waitUntil([&] { return worker.m_started.load(); }));
    EXPECT_NE(worker.m_threadId.load(), GetCurrentThreadId());
    EXPECT_EQ(worker.m_threadId.load(), thread.getThreadId());

    EXPECT_FALSE(thread.wait(0));
    EXPECT_FALSE(thread.wait(20));
    EXPECT_NE(thread.getHandle(), nullptr);  // still open: the owner may wait again

    worker.release();
    EXPECT_TRUE(thread.wait(20000));
    EXPECT_TRUE(worker.m_finished.load());
    EXPECT_EQ(thread.getHandle(), nullptr);

    // The handle is gone: a second wait answers at once and touches nothing.
    EXPECT_TRUE(thread.wait(0));
    EXPECT_TRUE(thread.wait(INFINITE));
}

TEST(Thread, IntReturningDelegateEndsItsThreadWithExitCodeZero)
{
    Worker worker;
    // The thread's exit code is expected to be 0 even though compute returns 42, so the delegate's
    // result does not become the exit code.
    CThread thread(fastdelegate::FastDelegate<int()>(&worker, &Worker::compute));
    ASSERT_TRUE(vxtest::waitUntil([&] { return worker.m_finished.load(); }));
    DWORD exitCode = STILL_ACTIVE;
    // The exit code is polled because m_finished is set before compute returns, that is, before
    // the thread has actually ended.
    ASSERT_TRUE(vxtest::waitUntil([&] {
        return GetExitCodeThread(thread.getHandle(), &exitCode) != FALSE && exitCode != STILL_ACTIVE;
    }));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_TRUE(thread.wait(20000));
}

TEST(Thread, DefaultConstructedHasNothingToWaitFor)
{
    CThread thread;
    EXPECT_EQ(thread.getHandle(), nullptr);
    EXPECT_TRUE(thread.wait(0));
    EXPECT_TRUE(thread.wait(INFINITE));
}

// The CThread is destroyed unjoined while loop still blocks. The thread must keep running and
// finish once it is released.
TEST(Thread, DroppedUnjoinedThreadRunsOnToItsEnd)
{
    Worker worker;
    {
        CThread thread(fastdelegate::FastDelegate<void()>(&worker, &Worker::loop));
        ASSERT_TRUE(vxtest::waitUntil([&] { return worker.m_started.load(); }));
    }
    worker.release();
    EXPECT_TRUE(vxtest::waitUntil([&] { return worker.m_finished.load(); }));
}

TEST(Thread, MovedThreadIsWaitedForByItsNewOwner)
{
    Worker worker;
    CThread first(fastdelegate::FastDelegate<void()>(&worker, &Worker::loop));
    // After the move, the source holds no handle and waits like an empty CThread, while the new
    // owner waits on the running thread.
    CThread second(std::move(first));
    EXPECT_EQ(first.getHandle(), nullptr);
    EXPECT_TRUE(first.wait(0));
    ASSERT_TRUE(vxtest::waitUntil([&] { return worker.m_started.load(); }));
    EXPECT_FALSE(second.wait(0));
    worker.release();
    EXPECT_TRUE(second.wait(20000));
}

// Copies compare equal and call the same object, and a delegate bound to a const member function
// compares unequal to one bound to compute. Empty delegates report empty and convert to false.
// Calling one returns 0 for an int result and does nothing for void.
TEST(FastDelegate, CopiesCallTheSameObjectAndEmptyOnesDoNothing)
{
    Worker worker;
    fastdelegate::FastDelegate<int()> compute(&worker, &Worker::compute);
    fastdelegate::FastDelegate<int()> copy = compute;
    EXPECT_TRUE(copy == compute);
    EXPECT_EQ(copy(), 42);
    EXPECT_TRUE(worker.m_finished.load());

    const Worker& constant = worker;
    fastdelegate::FastDelegate<int()> value(&constant, &Worker::value);
    EXPECT_EQ(value(), 7);
    EXPECT_FALSE(value == compute);

    fastdelegate::FastDelegate<int()> none;
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(static_cast<bool>(none));
    EXPECT_EQ(none(), 0);
    copy.clear();
    EXPECT_TRUE(copy.empty());
    fastdelegate::FastDelegate<void()> nothing;
    nothing();
}

}  // namespace
}  // namespace thread_test
