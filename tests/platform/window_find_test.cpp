// The desktop window, the search for windows by parent, class and name, and
// the discard hook of messages the layer drops.
#include "TestSupport.h"

#include "platform/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace window_find_test {
namespace {

// Handles no message itself; every message goes to the default procedure.
LRESULT plainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

// A zero atom fails the test, but ASSERT only returns from this helper, so the calling test
// carries on.
void registerPlainClass(const wchar_t* name)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &plainProc;
    windowClass.lpszClassName = name;
    ASSERT_NE(RegisterClassExW(&windowClass), 0);
}

// Creates the window with zero style, position and size. parent may be null, the desktop or
// another window.
HWND create(const wchar_t* className, const wchar_t* name, HWND parent)
{
    return CreateWindowExW(0, className, name, 0, 0, 0, 0, 0, parent, nullptr, nullptr, nullptr);
}

TEST(FindWindow, ByParentClassAndNameInCreationOrder)
{
    registerPlainClass(L"findClass");
    registerPlainClass(L"otherClass");
    HWND desktop = GetDesktopWindow();
    ASSERT_NE(desktop, nullptr);
    EXPECT_EQ(GetDesktopWindow(), desktop);
    // The desktop handle stays the same on every call, yet the test expects IsWindow to answer
    // false for it.
    EXPECT_FALSE(IsWindow(desktop));

    // first is made top-level through the desktop and second through a null parent. child sits
    // under first, and unnamed has no name.
    HWND first = create(L"findClass", L"ScannerEventIFWindow", desktop);
    HWND second = create(L"otherClass", L"ScannerEventIFWindow", nullptr);
    HWND child = create(L"findClass", L"ScannerEventIFWindow", first);
    HWND unnamed = create(L"findClass", nullptr, desktop);
    ASSERT_TRUE(first && second && child && unnamed);

    // Null and the desktop both mean the top-level windows.
    for (HWND parent : {static_cast<HWND>(nullptr), desktop}) {
        // Names match ignoring case. With no window to start after, the search runs in creation
        // order and so finds first.
        EXPECT_EQ(FindWindowExW(parent, nullptr, nullptr, L"scannereventifwindow"), first);
        // A window passed as the second argument makes the search resume after it. first leads to
        // second, and after second there is none, because child is not top-level.
        EXPECT_EQ(FindWindowExW(parent, first, nullptr, L"ScannerEventIFWindow"), second);
        EXPECT_EQ(FindWindowExW(parent, second, nullptr, L"ScannerEventIFWindow"), nullptr);
        // Class names also match ignoring case.
        EXPECT_EQ(FindWindowExW(parent, nullptr, L"OTHERCLASS", nullptr), second);
        // Resuming after first with a class filter skips second, which is of another class. A null
        // name accepts unnamed.
        EXPECT_EQ(FindWindowExW(parent, first, L"findClass", nullptr), unnamed);
    }
    // Searching under first finds only its child.
    EXPECT_EQ(FindWindowExW(first, nullptr, nullptr, L"ScannerEventIFWindow"), child);
    EXPECT_EQ(FindWindowExA(first, nullptr, "findclass", "ScannerEventIFWindow"), child);
    EXPECT_EQ(FindWindowExA(nullptr, nullptr, nullptr, "no such window"), nullptr);

    ASSERT_TRUE(DestroyWindow(first));
    // With first destroyed, second is the first top-level match.
    EXPECT_EQ(FindWindowExW(desktop, nullptr, nullptr, L"ScannerEventIFWindow"), second);

    // Another thread's windows are found too: the search is process-wide.
    std::atomic<HWND> foreign{nullptr};
    // The thread finds the window it made itself. foreign is atomic because the main thread reads
    // it after the join.
    std::thread([&] {
        foreign = create(L"findClass", L"foreign", nullptr);
        EXPECT_EQ(FindWindowExW(nullptr, nullptr, nullptr, L"foreign"), foreign.load());
    }).join();
    EXPECT_EQ(FindWindowExW(nullptr, nullptr, nullptr, L"foreign"), nullptr);  // it went with its thread
}

// Records the lParam of every dropped message, as an owner of heap records
// would free them.
struct DiscardLog {
    // Guards dropped because the hook can run on another thread while the test takes a snapshot,
    // as in the thread-end case.
    std::mutex mutex;
    std::vector<LPARAM> dropped;
    platform::PostedMessageDiscardHook hook()
    {
        // The lambda holds this, so the log must outlive every window it is hooked to.
        return [this](const MSG& message) {
            std::lock_guard lock(mutex);
            dropped.push_back(message.lParam);
        };
    }
    // The copy is made under the lock, so callers compare it without holding the mutex.
    std::vector<LPARAM> snapshot()
    {
        std::lock_guard lock(mutex);
        return dropped;
    }
};

TEST(DiscardHook, SeesWhatADestroyedWindowLeftButNotWhatWasDelivered)
{
    // What earlier cases in this process left in this thread's queue.
    for (MSG left{}; PeekMessageW(&left, nullptr, 0, 0, PM_REMOVE);) {
    }
    registerPlainClass(L"discardClass");
    HWND window = create(L"discardClass", L"w", nullptr);
    ASSERT_NE(window, nullptr);
    DiscardLog log;
    // The hook is set before anything is posted, so every drop is reported.
    ASSERT_TRUE(platform::setPostedMessageDiscardHook(window, log.hook()));

    for (LPARAM record = 1; record <= 3; ++record)
        ASSERT_TRUE(PostMessageW(window, WM_COMMAND, 1025, record));
    MSG message{};
    // Takes record 1. A delivered message is never reported to the hook, so the log stays empty.
    ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), TRUE);
    EXPECT_EQ(message.lParam, 1);
    EXPECT_TRUE(log.snapshot().empty());

    ASSERT_TRUE(DestroyWindow(window));
    // Destroying the window drops the undelivered records 2 and 3, and the hook sees them in
    // posting order.
    EXPECT_EQ(log.snapshot(), (std::vector<LPARAM>{2, 3}));
    EXPECT_FALSE(PostMessageW(window, WM_COMMAND, 1025, 4));  // refused: the poster keeps it
    EXPECT_EQ(log.snapshot().size(), 2u);
    // A destroyed window can take no hook.
    EXPECT_FALSE(platform::setPostedMessageDiscardHook(window, log.hook()));
}

TEST(DiscardHook, SeesWhatWasLeftAtTheThreadsEnd)
{
    registerPlainClass(L"threadEndClass");
    DiscardLog log;
    std::atomic<HWND> window{nullptr};
    std::atomic<bool> posted{false};
    // The owner makes the window and its hook, then waits until everything is posted and ends
    // without reading its queue.
    std::thread owner([&] {
        HWND created = create(L"threadEndClass", L"w", nullptr);
        platform::setPostedMessageDiscardHook(created, log.hook());
        // window is published only after the hook is set, so no post can come before the hook.
        window = created;
        vxtest::waitUntil([&] { return posted.load(); });
    });
    ASSERT_TRUE(vxtest::waitUntil([&] { return window.load() != nullptr; }));
    for (LPARAM record = 10; record <= 12; ++record)
        ASSERT_TRUE(PostMessageW(window, WM_COMMAND, 1025, record));
    posted = true;
    owner.join();
    // The thread's end drops all three records in posting order.
    EXPECT_EQ(log.snapshot(), (std::vector<LPARAM>{10, 11, 12}));
}

}  // namespace
}  // namespace window_find_test
