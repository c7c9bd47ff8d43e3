// Window broadcasts to the top-level windows of this and other processes,
// and the COM-port arrival and removal notices. What a window may be handed
// by a post or by another process's datagram: a system message whose
// lParam is a pointer (WM_CREATE's CREATESTRUCT, WM_SETTEXT's text ...) is
// never posted, and from a datagram only numbers the windows can take as
// numbers get through; malformed datagrams are dropped and the messages
// after them still arrive.
#include "ForgedBroadcast.h"
#include "SerialTestPeer.h"
#include "TestSupport.h"

#include "platform/broadcast.h"
#include "platform/dbt.h"
#include "platform/error.h"
#include "platform/hid.h"
#include "platform/runtime.h"
#include "platform/setupapi.h"
#include "platform/shell.h"
#include "platform/thread.h"
#include "platform/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <signal.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace broadcast_test {
namespace {

using vxtest::broadcastDatagram;
using vxtest::sendBroadcastToSelf;

LRESULT plainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

// A window of a class with `procedure` (registered by the first window of
// the class; later registrations fail harmlessly).
HWND makeWindow(HWND parent = nullptr, WNDPROC procedure = &plainProc,
                const wchar_t* className = L"BroadcastTestWindow")
{
    // Value-initialising the class leaves every field zero except the size, procedure and name set
    // here; cbSize must hold the structure's size for the registration to be taken.
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.lpszClassName = className;
    // The result is ignored on purpose: once a name is registered, a later call with another
    // `procedure` registers nothing and its window gets the first procedure. That is why the
    // datagram tests use their own class name for trustingProc.
    RegisterClassExW(&windowClass);
    // A null parent makes a top-level window, which broadcasts reach; a parent makes a child,
    // which the first test expects them to skip.
    return CreateWindowExW(0, className, L"t", 0, 0, 0, 0, 0, parent, nullptr, nullptr, nullptr);
}

// Takes the messages waiting for this thread.
std::vector<MSG> drain()
{
    // A null window and the range 0 to 0 take every message of this thread, window and thread
    // messages alike, in queue order. Callers use it both to empty the queue before posting and to
    // collect what a post queued.
    std::vector<MSG> messages;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        messages.push_back(msg);
    return messages;
}

// A function-local static, so the record exists before trustingProc first writes to it and is
// shared by every test in the process; tests clear it after draining, before they post.
std::vector<MSG>& dispatched()
{
    static std::vector<MSG> messages;
    return messages;
}

// Takes lParam as what the message says it is, as the suite's windows do:
// a forged pointer crashes here.
LRESULT trustingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Both creation messages read lParam as a CREATESTRUCTW and keep its lpCreateParams in
    // GWLP_USERDATA; the pointer test checks this by sending WM_CREATE with a real record.
    if (message == WM_NCCREATE || message == WM_CREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (message == WM_SETTEXT) {
        // The volatile read makes the dereference happen even though the value is never used.
        volatile char first = *reinterpret_cast<const char*>(lParam);
        (void)first;
    }
    // Each message is recorded with its window and parameters, creation messages included; time
    // and point stay zero.
    dispatched().push_back({window, message, wParam, lParam, 0, {0, 0}});
    // TRUE for WM_NCCREATE lets CreateWindowExW go on creating the window; every other message
    // answers 0.
    return message == WM_NCCREATE ? TRUE : 0;
}

// A listener process started from the test programs' folder.
class ListenerProcess {
public:
    // The output path is made absolute and removed before the fork, so waitFor can only match
    // lines this listener writes.
    explicit ListenerProcess(const std::vector<std::string>& names) : m_output(std::filesystem::absolute("listener.out"))
    {
        std::filesystem::remove(m_output);
        // The child runs the listener with the output path first and the message names after it.
        // If execv returns, the child leaves with 127 through _exit, so none of the parent's exit
        // handlers run in it.
        m_pid = ::fork();
        if (m_pid == 0) {
            const std::string program = vxtest::programDirectory() + "/vxbroadcastlistener";
            std::vector<std::string> words{program, m_output.string()};
            words.insert(words.end(), names.begin(), names.end());
            // The pointers point into `words`, which outlives the execv call; execv needs the
            // terminating null entry.
            std::vector<char*> argv;
            for (auto& w : words)
                argv.push_back(w.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
    }
    // A listener already ended by kill() has m_pid -1 and is not signalled again, nor is one whose
    // fork failed.
    ~ListenerProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // Rereads the whole file on every call, so each poll sees everything written so far.
    std::string output() const { return vxtest::readFile(m_output.string()); }
    bool waitFor(const std::string& text) const
    {
        // True once `text` appears anywhere in the output within vxtest::waitUntil's polling.
        return vxtest::waitUntil([&] { return output().find(text) != std::string::npos; });
    }
    // Ends the process as a crash would, leaving its socket behind.
    void kill()
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        // Marks the process as reaped so the destructor neither signals nor waits for its pid
        // again.
        m_pid = -1;
    }

private:
    std::filesystem::path m_output;
    pid_t m_pid = -1;
};

}  // namespace

TEST(Broadcast, ReachesTopLevelWindowsOfThisProcessButNotChildren)
{
    HWND top = makeWindow();
    HWND child = makeWindow(top);
    ASSERT_NE(top, nullptr);
    ASSERT_NE(child, nullptr);
    // The same name yields the same number on every call, so the listener and the windows can
    // agree on it.
    const UINT message = RegisterWindowMessageA("ADD_DEVICE");
    // Drops what window creation queued, so only the broadcast is counted.
    drain();
    ASSERT_TRUE(PostMessageW(HWND_BROADCAST, message, 1, 1));
    // Windows an earlier case in this process left on this thread get it too.
    std::vector<MSG> got;
    // Keeps only this test's two windows, since the broadcast also queues a copy for every other
    // top-level window of the thread.
    for (const MSG& msg : drain())
        if (msg.hwnd == top || msg.hwnd == child)
            got.push_back(msg);
    // One copy in all, to the top-level window; the child got none.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].hwnd, top);
    EXPECT_EQ(got[0].message, message);
    EXPECT_EQ(got[0].wParam, 1u);
    EXPECT_EQ(got[0].lParam, 1);
    DestroyWindow(child);
    DestroyWindow(top);
}

TEST(Broadcast, AnotherProcessReceivesInOrderAndItsSocketIsPrivate)
{
    // The listener registers the names it is given and writes "ready" and then one line of name,
    // wParam and lParam per message. Waiting for "ready" before posting means its socket exists
    // when the broadcast goes out.
    ListenerProcess listener({"ADD_DEVICE", "SECOND"});
    ASSERT_TRUE(listener.waitFor("ready\n"));
    const UINT add = RegisterWindowMessageA("ADD_DEVICE");
    const UINT second = RegisterWindowMessageA("SECOND");
    ASSERT_TRUE(PostMessageW(HWND_BROADCAST, add, 1, 1));
    ASSERT_TRUE(PostMessageW(HWND_BROADCAST, second, 7, -2));
    ASSERT_TRUE(PostMessageW(HWND_BROADCAST, add, 3, 4));
    // Waiting only for the last line suffices: the whole-output comparison then proves the order
    // was kept and that the lParam -2 came through signed.
    ASSERT_TRUE(listener.waitFor("ADD_DEVICE 3 4\n"));
    EXPECT_EQ(listener.output(), "ready\nADD_DEVICE 1 1\nSECOND 7 -2\nADD_DEVICE 3 4\n");

    // The folder holds the sockets broadcasts are sent to; it must be 0700, and every entry in it,
    // this process's own socket included, a socket of mode 0600.
    const std::string folder = platform::runtimeDirectory() + "/broadcast";
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u) << entry.path();
    }
}

TEST(Broadcast, AGoneListenerIsSkippedAndItsSocketRemoved)
{
    const std::string folder = platform::runtimeDirectory() + "/broadcast";
    // This process's own socket, when an earlier case in it made a window.
    std::set<std::string> before;
    // The folder may not exist yet when no earlier case in this process made a window.
    if (std::filesystem::is_directory(folder))
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            before.insert(entry.path().string());
    ListenerProcess gone({"ADD_DEVICE"});
    ASSERT_TRUE(gone.waitFor("ready\n"));
    // Killed without cleanup, the listener's socket file stays, so the folder is not empty
    // afterwards.
    gone.kill();
    ASSERT_FALSE(std::filesystem::is_empty(folder));

    // A listener that never reads: its buffer fills and the sender goes on.
    const std::string stuckPath = folder + "/999999999";
    // SOCK_CLOEXEC keeps the listener forked next from inheriting this socket, so the socket has
    // exactly one owner, and that owner never reads.
    const int stuck = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most size - 1 bytes keeps the final zero from the value-initialised address.
    std::strncpy(address.sun_path, stuckPath.c_str(), sizeof address.sun_path - 1);
    // Binding creates the socket file at stuckPath, where the broadcast will find it.
    ASSERT_EQ(::bind(stuck, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    ListenerProcess alive({"ADD_DEVICE"});
    ASSERT_TRUE(alive.waitFor("ready\n"));
    const UINT add = RegisterWindowMessageA("ADD_DEVICE");
    // Every one of the 2000 posts must still succeed once the stuck socket's buffer is full, so a
    // receiver that never reads neither blocks nor fails the sender.
    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE(PostMessageW(HWND_BROADCAST, add, 1, i));
    // "ADD_DEVICE 1 0" is the first post, i = 0.
    EXPECT_TRUE(alive.waitFor("ADD_DEVICE 1 0\n"));
    ::close(stuck);
    // Only the live listener's and the stuck socket's files are left.
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (before.count(entry.path().string()) == 0)
            files.insert(entry.path().string());
    // Of the files not there before, the live listener's socket and the stuck one are left; the
    // killed listener's file is gone, removed when the broadcast found no one behind it.
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(files.count(stuckPath), 1u);
}

TEST(ComPortNotices, ArrivalAndRemovalOfAVirtualPortReachTheComClassOnly)
{
    HWND ports = makeWindow();
    HWND hid = makeWindow();
    // One filter serves both registrations: first with the COM-port class for `ports`, then with
    // its class overwritten by the HID class for `hid`.
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = GUID_DEVINTERFACE_COMPORT;
    HDEVNOTIFY portNotice = RegisterDeviceNotificationW(ports, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    ASSERT_NE(portNotice, nullptr);
    // The HID registration is there to show that a port's notices do not reach a window registered
    // for another class.
    HidD_GetHidGuid(&filter.dbcc_classguid);
    HDEVNOTIFY hidNotice = RegisterDeviceNotificationW(hid, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    ASSERT_NE(hidNotice, nullptr);

    std::vector<std::pair<HWND, WPARAM>> seen;
    std::wstring name;
    // Takes every queued message, keeps only device changes, and records window and event code. It
    // reads each lParam as an interface record, checks that its class is the COM-port class, and
    // keeps the last record's name.
    auto collect = [&] {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message != WM_DEVICECHANGE)
                continue;
            seen.emplace_back(msg.hwnd, msg.wParam);
            const auto* notice = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(msg.lParam);
            EXPECT_TRUE(notice->dbcc_classguid == GUID_DEVINTERFACE_COMPORT);
            name = notice->dbcc_name;
        }
    };
    {
        // Creating the peer makes a virtual port appear; leaving this scope destroys it, which
        // must bring the removal notice.
        vxtest::SerialTestPeer peer("notice");
        ASSERT_TRUE(vxtest::waitUntil([&] {
            collect();
            return !seen.empty();
        }));
        // Exactly one arrival, delivered to `ports` alone.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], std::make_pair(ports, static_cast<WPARAM>(DBT_DEVICEARRIVAL)));
        // The peer's name, "notice", appears in the interface name.
        EXPECT_NE(name.find(L"virtual#serial#notice"), std::wstring::npos);
    }
    ASSERT_TRUE(vxtest::waitUntil([&] {
        collect();
        return seen.size() >= 2;
    }));
    // The second notice is the removal, again only to `ports`.
    EXPECT_EQ(seen[1], std::make_pair(ports, static_cast<WPARAM>(DBT_DEVICEREMOVECOMPLETE)));
    UnregisterDeviceNotification(portNotice);
    UnregisterDeviceNotification(hidNotice);
    // After both registrations are undone, nothing more may arrive.
    collect();
    EXPECT_EQ(seen.size(), 2u);
    DestroyWindow(ports);
    DestroyWindow(hid);
}

TEST(BroadcastDatagrams, SystemMessagesCarryingAPointerAreNeverPosted)
{
    HWND window = makeWindow(nullptr, &trustingProc, L"TrustingTestWindow");
    ASSERT_NE(window, nullptr);
    drain();
    dispatched().clear();
    // A registered message is the last case that must pass on every road.
    const UINT registered = RegisterWindowMessageA("VX_DATAGRAM_TEST_POSTED");
    struct Case {
        const char* name;
        UINT message;
        WPARAM wParam;
        bool posted;
    };
    // Every refused case must fail with ERROR_MESSAGE_SYNC_ONLY and queue nothing on all three
    // roads. A device change passes or not by its wParam: the variant said to carry a record is
    // refused, the one without is posted.
    const std::vector<Case> cases = {
        {"WM_CREATE", WM_CREATE, 0, false},
        {"WM_NCCREATE", WM_NCCREATE, 0, false},
        {"WM_SETTEXT", WM_SETTEXT, 0, false},
        {"WM_GETTEXT", WM_GETTEXT, 16, false},
        {"a device notice with its record", WM_DEVICECHANGE, 0x8004, false},
        {"a device notice without a record", WM_DEVICECHANGE, 0x0007, true},
        {"WM_COMMAND", WM_COMMAND, 1025, true},
        {"WM_TIMER", WM_TIMER, 1, true},
        {"a private message", WM_USER + 1, 0, true},
        {"a registered message", registered, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* road : {"to the window", "to the thread", "broadcast"}) {
            SCOPED_TRACE(road);
            // Cleared first, so an error code left over from an earlier call cannot satisfy the
            // check.
            SetLastError(0);
            BOOL result = FALSE;
            // The same lParam goes out on every road, so only the message and the road differ
            // between runs.
            if (std::strcmp(road, "to the window") == 0)
                result = PostMessageW(window, c.message, c.wParam, 0x10);
            else if (std::strcmp(road, "to the thread") == 0)
                result = PostThreadMessageW(GetCurrentThreadId(), c.message, c.wParam, 0x10);
            else
                result = PostMessageW(HWND_BROADCAST, c.message, c.wParam, 0x10);
            std::vector<MSG> queued = drain();
            // A broadcast reaches every top-level window of the process:
            // only this test's own counts.
            queued.erase(std::remove_if(queued.begin(), queued.end(),
                                        [&](const MSG& m) { return m.hwnd != nullptr && m.hwnd != window; }),
                         queued.end());
            if (c.posted) {
                EXPECT_TRUE(result);
                // A posted case queues exactly one message on each road, the broadcast included,
                // since the window is top-level.
                ASSERT_EQ(queued.size(), 1u);
                EXPECT_EQ(queued[0].message, c.message);
            } else {
                EXPECT_FALSE(result);
                EXPECT_EQ(GetLastError(), ERROR_MESSAGE_SYNC_ONLY);
                EXPECT_TRUE(queued.empty());
            }
        }
    }
    // Sent on the window's own thread the record is real: that still works.
    CREATESTRUCTW create{};
    int parameter = 0;
    create.lpCreateParams = &parameter;
    // SendMessageW calls trustingProc directly with a real CREATESTRUCTW, which stores its
    // lpCreateParams.
    SendMessageW(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create));
    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&parameter));
    DestroyWindow(window);
}

TEST(BroadcastDatagrams, OnlyWellFormedDatagramsOfNumbersReachTheWindows)
{
    HWND window = makeWindow(nullptr, &trustingProc, L"TrustingTestWindow");
    ASSERT_NE(window, nullptr);
    // Two top-level windows of the same class, so each accepted datagram must be delivered to
    // both.
    HWND second = makeWindow(nullptr, &trustingProc, L"TrustingTestWindow");
    ASSERT_NE(second, nullptr);
    drain();
    dispatched().clear();
    // The marker sent last goes to both windows, so it counts 2 once everything has arrived.
    const UINT registered = RegisterWindowMessageA("VX_DATAGRAM_TEST_MARK");
    const UINT before = RegisterWindowMessageA("VX_DATAGRAM_TEST_BEFORE");

    // Never sent itself; the cut and padded cases are built from it. By their names a well-formed
    // datagram is 32 bytes: the cuts keep 20 and 31 bytes, the padded one has 40.
    const std::string wellFormed = broadcastDatagram(registered, 5, 6);
    const std::vector<std::pair<const char*, std::string>> dropped = {
        {"WM_CREATE with a null record", broadcastDatagram(WM_CREATE, 0, 0)},
        {"WM_NCCREATE with a null record", broadcastDatagram(WM_NCCREATE, 0, 0)},
        {"WM_SETTEXT with a stray pointer", broadcastDatagram(WM_SETTEXT, 0, 0x10)},
        {"WM_COMMAND with a number the event windows would take for a record", broadcastDatagram(WM_COMMAND, 1025, 0x10)},
        {"WM_CLOSE, which would end every window", broadcastDatagram(WM_CLOSE, 0, 0)},
        {"truncated", wellFormed.substr(0, 20)},
        {"a byte too short", wellFormed.substr(0, 31)},
        {"longer than the record", wellFormed + std::string(8, '\0')},
        {"empty", std::string()},
        {"another magic", broadcastDatagram(registered, 5, 6, "VXWC")},
        {"another version", broadcastDatagram(registered, 5, 6, "VXWB", 2)},
    };
    // The `before` datagram goes first and the marker last, with every dropped datagram between
    // them.
    sendBroadcastToSelf(broadcastDatagram(before, 1, 2));
    for (const auto& [name, bytes] : dropped)
        sendBroadcastToSelf(bytes);
    sendBroadcastToSelf(broadcastDatagram(registered, 7, -8));

    // Datagrams are taken in the order sent: once the last arrives, every
    // one before it was handled.
    auto seen = [&](UINT message) {
        for (const MSG& m : dispatched())
            if (m.message == message)
                return true;
        return false;
    };
    // Messages are dispatched so that trustingProc records them, and polling stops when the marker
    // has reached both windows.
    ASSERT_TRUE(vxtest::waitUntil([&] {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        return std::count_if(dispatched().begin(), dispatched().end(),
                             [&](const MSG& m) { return m.message == registered; }) == 2;
    }));
    ASSERT_TRUE(seen(before));
    std::vector<std::string> got;
    // Each entry is the window, 1 for the `before` message or 0 otherwise, then wParam and lParam.
    // The expected four show that no dropped datagram produced a message, that the -8 stayed
    // signed, and that the first window got each message before the second.
    for (const MSG& m : dispatched())
        got.push_back((m.hwnd == window ? "first " : "second ") + std::to_string(m.message == before) + " " +
                      std::to_string(m.wParam) + " " + std::to_string(m.lParam));
    EXPECT_EQ(got, (std::vector<std::string>{"first 1 1 2", "second 1 1 2", "first 0 7 -8", "second 0 7 -8"}));
    DestroyWindow(window);
    DestroyWindow(second);
}

}  // namespace broadcast_test
