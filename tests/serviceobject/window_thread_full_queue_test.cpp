// Closing the event-window thread while its message queue is full: the
// thread still ends once the fire it is in returns, and what was posted to
// its window is freed; the service object's shut-down (CloseService, then
// the last release) ends with it instead of waiting for ever.
#include "ScannerHost.h"

#include "SOMessages.h"

#include "../platform/DebugCapture.h"

#include "platform/error.h"
#include "platform/sync.h"
#include "platform/window.h"

#include <thread>

namespace window_thread_full_queue_test {

using namespace sotest;

namespace {

constexpr char kCloseRefused[] = "WM_CLOSE refused";

// Posts messages of the test's own to `thread` until its queue refuses one;
// how many wait then.
std::size_t FillQueueOf(DWORD thread)
{
    constexpr UINT kFiller = WM_APP + 21;
    std::size_t posted = 0;
    while (posted <= platform::kPostedMessageLimit && PostThreadMessageW(thread, kFiller, 0, 0))
        ++posted;
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
    platform::MessageQueueUsage usage;
    EXPECT_TRUE(platform::messageQueueUsage(thread, &usage));
    return usage.waiting;
}

// A fire that holds the window's thread until the test lets it go.
struct HeldFire {
    HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ~HeldFire()
    {
        SetEvent(release);
        CloseHandle(entered);
        CloseHandle(release);
    }
    void hold()
    {
        SetEvent(entered);
        WaitForSingleObject(release, INFINITE);
    }
};

// The thread is in a fire; two records and the test's fillers wait behind
// it, filling its queue. The close is refused, yet the thread ends once the
// fire returns, and the two records are freed, never fired.
TEST(EventWindowFullQueue, CloseEndsTheThreadAfterTheFireAtHand)
{
    EventRig rig(false);
    HWND window = rig.window.GetSafeHwnd();
    HeldFire fire;
    rig.owner.duringFire = [&] { fire.hold(); };
    auto record = [&](long status) {
        auto* event = new CountedStatus(status);
        event->m_hWnd = window;
        event->m_nCommand = kScannerEventCommand;
        return event;
    };
    ASSERT_EQ(rig.queue.PostToWindow(record(1)), 1);
    ASSERT_EQ(WaitForSingleObject(fire.entered, 20000), WAIT_OBJECT_0);
    ASSERT_EQ(rig.queue.PostToWindow(record(2)), 1);
    ASSERT_EQ(rig.queue.PostToWindow(record(3)), 1);
    ASSERT_EQ(FillQueueOf(rig.windowThread.ThreadId()), platform::kPostedMessageLimit);

    EXPECT_TRUE(rig.windowThread.PostClose());
    EXPECT_TRUE(rig.debug.contains(kCloseRefused));
    SetEvent(fire.release);
    ASSERT_TRUE(rig.windowThread.WaitForEnd(20000)) << "the thread did not end after a refused close";
    EXPECT_EQ(rig.owner.fired(), std::vector<std::string>{"S:1"});
    EXPECT_EQ(CountedStatus::live.load(), 0);
    EXPECT_FALSE(IsWindow(window));
}

// The host's status handler holds the event-window thread while the test
// fills its queue and the host shuts the service object down on another
// thread; the handler is let go once the close was refused.
class FullQueueShutdown : public ScannerHostTest {};

TEST_F(FullQueueShutdown, CloseServiceAndTheLastReleaseEndOnceTheHeldFireReturns)
{
    vxtest::DebugCapture log;
    plug(sotest::Wire::serial);
    ASSERT_EQ(open("250", "Default"), 0);
    ASSERT_EQ(CScannerWrapper::ScannerClaimDevice(kClaimTimeout), 0);
    HeldFire fire;
    events.during = [&](const std::string& text) {
        if (text == "S:2100")
            fire.hold();
    };
    mgr().Queue()->ProcessSUE(2100);
    ASSERT_EQ(WaitForSingleObject(fire.entered, 20000), WAIT_OBJECT_0);
    HWND window = FindWindowExW(GetDesktopWindow(), nullptr, nullptr, L"ScannerEventIFWindow");
    ASSERT_NE(window, nullptr);
    const DWORD windowThread = GetWindowThreadProcessId(window, nullptr);
    ASSERT_EQ(FillQueueOf(windowThread), platform::kPostedMessageLimit);

    std::atomic<bool> shutDown{false};
    std::thread host([&] {
        CScannerWrapper::ScannerCloseService();
        CScannerWrapper::ScannerReleaseInstance();
        shutDown = true;
    });
    const bool refused = vxtest::waitUntil([&] { return !log.with(kCloseRefused).empty(); });
    EXPECT_TRUE(refused) << "the last release never met the full queue";
    SetEvent(fire.release);
    const bool ended = vxtest::waitUntil([&] { return shutDown.load(); });
    EXPECT_TRUE(ended) << "the shut-down did not end once the fire returned";
    if (!ended)  // frees the thread so that the test can end and report
        PostThreadMessageW(windowThread, WM_QUIT, 0, 0);
    host.join();
    EXPECT_EQ(events.list(), std::vector<std::string>{"S:2100"});
    EXPECT_FALSE(IsWindow(window));
    events.during = nullptr;
}

}  // namespace
}  // namespace window_thread_full_queue_test
