// Handles: validation of stale, made-up and wrong-kind handles.

#include "PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace handle_test {
namespace {

using vxtest::ScopedHandle;

HANDLE closedHandle()
{
    const HANDLE handle = vxtest::manualEvent();
    CloseHandle(handle);
    return handle;
}

int g_someMemory = 0;

struct BadHandle {
    const char* name;
    HANDLE handle;
};

TEST(Handle, StaleAndMadeUpHandlesFailWithInvalidHandle)
{
    const BadHandle handles[] = {
        {"null", nullptr},
        {"INVALID_HANDLE_VALUE", INVALID_HANDLE_VALUE},
        {"small number", reinterpret_cast<HANDLE>(std::uintptr_t{0x1234})},
        {"pointer to memory", static_cast<HANDLE>(&g_someMemory)},
        {"closed", closedHandle()},
    };
    for (const BadHandle& bad : handles) {
        SCOPED_TRACE(bad.name);
        // The lambda resets the last error after each check, so a call that fails without setting
        // an error cannot pass on a code left over from the call before it.
        const auto expectInvalid = [](bool failed, const char* call) {
            EXPECT_TRUE(failed) << call;
            EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << call;
            SetLastError(ERROR_SUCCESS);
        };
        DWORD code = 0;
        // The same bad value goes to every call in turn; CloseHandle must refuse it too, so
        // nothing is closed between the later calls.
        expectInvalid(!CloseHandle(bad.handle), "CloseHandle");
        expectInvalid(!SetEvent(bad.handle), "SetEvent");
        expectInvalid(!ResetEvent(bad.handle), "ResetEvent");
        expectInvalid(!ReleaseMutex(bad.handle), "ReleaseMutex");
        expectInvalid(!ReleaseSemaphore(bad.handle, 1, nullptr), "ReleaseSemaphore");
        expectInvalid(!GetExitCodeThread(bad.handle, &code), "GetExitCodeThread");
        // WaitForSingleObject reports failure as WAIT_FAILED rather than FALSE, hence the
        // comparison.
        expectInvalid(WaitForSingleObject(bad.handle, 0) == WAIT_FAILED, "WaitForSingleObject");
    }
}

TEST(Handle, ValuesAreNeverReused)
{
    const HANDLE first = vxtest::manualEvent();
    ASSERT_TRUE(CloseHandle(first));
    // Each new event is closed at the end of its pass by ScopedHandle, so a freed value would be
    // free for the next pass to take; none of the 100 may equal the closed one.
    for (int i = 0; i < 100; ++i) {
        ScopedHandle next(vxtest::manualEvent());
        ASSERT_NE(next.get(), first);
    }
    // After those creations the closed value still fails as stale.
    EXPECT_FALSE(SetEvent(first));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Handle, ASecondHandleKeepsTheObjectAlive)
{
    const HANDLE first = CreateEventA(nullptr, TRUE, FALSE, "vx-handle-alive");
    // The same name opens the object the first call created, which is why the last error must be
    // ERROR_ALREADY_EXISTS.
    ScopedHandle second(CreateEventA(nullptr, TRUE, FALSE, "vx-handle-alive"));
    ASSERT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Closing the first handle leaves the event alive through the second, which can still set and
    // wait on it.
    ASSERT_TRUE(CloseHandle(first));
    EXPECT_TRUE(SetEvent(second.get()));
    EXPECT_EQ(WaitForSingleObject(second.get(), 0), WAIT_OBJECT_0);
    // The closed handle stays stale even though its object lives on.
    EXPECT_FALSE(SetEvent(first));
}

// Each call gets a live handle of a different kind than it expects.
TEST(Handle, WrongKindFailsWithInvalidHandle)
{
    ScopedHandle event(vxtest::manualEvent());
    ScopedHandle mutex(CreateMutexA(nullptr, FALSE, nullptr));
    ScopedHandle semaphore(CreateSemaphoreA(nullptr, 0, 1, nullptr));
    DWORD code = 0;
    EXPECT_FALSE(SetEvent(semaphore.get()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ReleaseMutex(semaphore.get()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ReleaseSemaphore(mutex.get(), 1, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(GetExitCodeThread(event.get(), &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace handle_test
