// Windows, classes and per-thread message queues (see platform/window.h).
//
// One process-wide state, guarded by one mutex, holds the classes and
// windows; each thread's queue has its own mutex and condition variable and
// an eventfd that is readable exactly while the queue is not empty. Window
// procedures always run with no lock of ours held, so they may call any of
// these functions.
#include "linux/internal/broadcast.h"
#include "linux/internal/page_ring.h"
#include "linux/internal/private_files.h"
#include "linux/internal/text.h"
#include "linux/internal/window_queue.h"
#include "linux/internal/window_registry.h"

#include "platform/broadcast.h"
#include "platform/error.h"
#include "platform/runtime.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "platform/window.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {
namespace {

// Shared by a sender and the thread that answers it. The sender waits on `done` until `finished`
// is set, and `finish` sets `result` and `finished` under `mutex`. The shared_ptr keeps the record
// alive for whichever side lets go last.
struct SentCall {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    LRESULT result = 0;
};

using DiscardHookRef = std::shared_ptr<const PostedMessageDiscardHook>;

// Where a queued message comes from: what counts against the queue's bounds.
enum class Origin : unsigned char {
    Posted,        // PostMessage, PostThreadMessage, a device notice
    Quit,          // PostQuitMessage: never refused, as it ends the loop
    OtherProcess,  // a broadcast from another process
    Sent,          // SendMessage from another thread, which waits for it
};

// One queue entry. `payload` owns the bytes that lParam may point into, and a non-null `sent`
// marks a SendMessage call that `takeMessage` answers instead of returning.
struct Posted {
    MSG msg{};
    std::shared_ptr<std::vector<BYTE>> payload;
    std::shared_ptr<SentCall> sent;  // set for a message sent from another thread
    DiscardHookRef discard;          // the window's hook when it was posted
    Origin origin = Origin::Posted;
};

// Hands a dropped message to its window's discard hook; called with no
// lock held.
void discarded(const Posted& item)
{
    // Both must be set: the shared pointer, and the hook it holds.
    if (item.discard != nullptr && *item.discard)
        (*item.discard)(item.msg);
}

// A thread's queue. The counters bound what posters may add, `take` serves sent messages before
// any filter, and the eventfd counter is emptied whenever the last item leaves.
class MessageQueue {
public:
    // The descriptor is non-blocking, so the read in `drainWhenEmpty` cannot stall. If eventfd
    // fails, m_fd is -1, every descriptor write and read is skipped, and waiting relies on the
    // condition variable alone.
    MessageQueue() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~MessageQueue()
    {
        // Senders still waiting get their answer (0) instead of waiting for
        // a thread that has gone.
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            if (m_items[i].sent)
                finish(*m_items[i].sent, 0);
            else
                discarded(m_items[i]);
        }
        // The descriptor may be -1 when eventfd failed, so it is closed only when it is valid.
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // The flag and result are written under the call's mutex, so a sender blocked in its wait
    // predicate sees both together. `notify_all` wakes that sender.
    static void finish(SentCall& call, LRESULT result)
    {
        std::lock_guard lock(call.mutex);
        call.result = result;
        call.finished = true;
        call.done.notify_all();
    }

    // 0 when queued. A posted message finds the queue full at
    // kPostedMessageLimit waiting (one from another process already at
    // kMessagesFromOtherProcessesLimit of its kind): ERROR_NOT_ENOUGH_QUOTA,
    // and the poster keeps what lParam hands over. A thread that sits in a
    // long call thus costs its posters a refusal, not the process its
    // memory; sent messages and the quit message are never refused (a
    // sender waits for its answer, so there are as many as threads).
    DWORD push(Posted item)
    {
        std::lock_guard lock(m_mutex);
        // Sent and quit messages skip these checks. A posted message needs room under the total
        // limit, and one from another process also needs room under its own limit.
        if (item.origin == Origin::Posted || item.origin == Origin::OtherProcess) {
            if (m_posted >= kPostedMessageLimit ||
                (item.origin == Origin::OtherProcess && m_fromOtherProcesses >= kMessagesFromOtherProcessesLimit))
                return ERROR_NOT_ENOUGH_QUOTA;
        }
        const Origin origin = item.origin;
        if (!m_items.push_back(std::move(item)))
            return ERROR_NOT_ENOUGH_MEMORY;
        // The counters move only after a successful push, so they always describe what m_items
        // holds.
        count(origin, 1);
        // Each push adds 1 to the eventfd counter. For example, three pushes make it 3, and it
        // stays readable through two takes. When the third take empties the queue,
        // `drainWhenEmpty` reads the counter back to 0.
        const std::uint64_t one = 1;
        if (m_fd >= 0)
            [[maybe_unused]] auto n = ::write(m_fd, &one, sizeof one);
        // Wakes every thread blocked in `take`. Only the owning thread takes, but `notify_all`
        // also covers a wait that has not yet rescanned.
        m_changed.notify_all();
        return ERROR_SUCCESS;
    }

    // Takes (or only copies) the first message for the filter; a message
    // sent from another thread is always taken first. Waits when `wait`.
    bool take(HWND window, UINT low, UINT high, bool remove, bool wait, Posted* out)
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            std::size_t match = m_items.size();
            // When m_sent is 0 this scan does nothing. Otherwise the oldest sent message wins,
            // whatever window or range the caller asked for.
            for (std::size_t i = 0; m_sent > 0 && i < m_items.size(); ++i) {
                if (m_items[i].sent) {
                    match = i;
                    break;
                }
            }
            // The loop stops at the first match, so filtered messages come out in queue order.
            for (std::size_t i = 0; match == m_items.size() && i < m_items.size(); ++i)
                if (matches(m_items[i].msg, window, low, high))
                    match = i;
            if (match != m_items.size()) {
                // A sent message is removed even on a peek, because `takeMessage` answers it at
                // once and it must not be answered twice.
                if (remove || m_items[match].sent) {
                    *out = std::move(m_items[match]);
                    m_items.erase(match);
                    count(out->origin, -1);
                    drainWhenEmpty();
                } else {
                    *out = m_items[match];
                }
                return true;
            }
            if (!wait)
                return false;
            // Waiting releases m_mutex. Any wakeup, spurious or not, goes back to a full rescan.
            m_changed.wait(lock);
        }
    }

    // The window's sent messages are answered with 0 while the lock is held. Its posted messages
    // are collected and handed to discard hooks only after the lock is released, so a hook may
    // call back into the queue.
    void dropFor(HWND window)
    {
        std::vector<Posted> dropped;
        {
            std::lock_guard lock(m_mutex);
            m_items.extractIf([&](const Posted& p) { return p.msg.hwnd == window; },
                              [&](Posted&& p) {
                                  count(p.origin, -1);
                                  if (p.sent)
                                      finish(*p.sent, 0);
                                  else
                                      dropped.push_back(std::move(p));
                              });
            drainWhenEmpty();
        }
        for (const Posted& item : dropped)
            discarded(item);
    }

    // Gives a snapshot under the lock: the posted and other-process counts plus the ring's bytes.
    MessageQueueUsage usage()
    {
        std::lock_guard lock(m_mutex);
        return {m_posted, m_fromOtherProcesses, m_items.bytesHeld()};
    }

    int descriptor() const { return m_fd; }

private:
    // WM_QUIT passes every filter, so a loop filtered by window or range still ends. Both bounds 0
    // means every message. For example, low 0x400 and high 0x4FF admit 0x401.
    static bool matches(const MSG& msg, HWND window, UINT low, UINT high)
    {
        if (msg.message == WM_QUIT)
            return true;
        if (window != nullptr && msg.hwnd != window)
            return false;
        return (low == 0 && high == 0) || (msg.message >= low && msg.message <= high);
    }

    // A message from another process counts toward both m_posted and its own counter, so it is
    // bounded by both limits. A quit message is counted nowhere and so never uses up room.
    void count(Origin origin, int step)
    {
        // Only the sign of `step` matters: each call moves a counter by exactly one.
        auto add = [step](std::size_t& counter) { counter = step > 0 ? counter + 1 : counter - 1; };
        switch (origin) {
        case Origin::OtherProcess:
            add(m_fromOtherProcesses);
            add(m_posted);
            break;
        case Origin::Posted: add(m_posted); break;
        case Origin::Sent: add(m_sent); break;
        case Origin::Quit: break;
        }
    }

    // Called under m_mutex after removals. Reading an eventfd returns its whole counter and resets
    // it to 0.
    void drainWhenEmpty()
    {
        if (!m_items.empty() || m_fd < 0)
            return;
        std::uint64_t count = 0;
        [[maybe_unused]] auto n = ::read(m_fd, &count, sizeof count);
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    PageRing<Posted> m_items;
    std::size_t m_posted = 0;              // waiting posted messages, those from other processes among them
    std::size_t m_fromOtherProcesses = 0;  // waiting broadcasts from other processes
    std::size_t m_sent = 0;                // waiting sent messages
    // -1 when eventfd failed.
    int m_fd;
};

// `name` owns the class name's characters, and record.lpszClassName is pointed at it after the
// record is stored, so the record does not depend on the caller's string.
struct ClassRecord {
    WNDCLASSEXW record{};
    std::wstring name;
};

// A copy of this is what `lookup` hands out, so procedures are called with no lock of the shared
// state held.
struct Window {
    std::wstring className;
    std::wstring name;
    HWND parent = nullptr;
    WNDPROC proc = nullptr;
    DWORD thread = 0;
    LONG_PTR userData = 0;
    DiscardHookRef discard;
};

// Folds ASCII A–Z only, e.g. "MyClass" becomes "myclass". Class names are therefore
// case-insensitive only for those letters.
std::wstring lowerWide(const std::wstring& text)
{
    std::wstring out = text;
    for (wchar_t& c : out)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    return out;
}

// All process-wide tables, each read or written only under `mutex`.
struct State {
    std::mutex mutex;
    std::map<DWORD, std::shared_ptr<MessageQueue>> queues;
    std::map<std::uintptr_t, Window> windows;
    std::map<std::wstring, ClassRecord> classes;  // by lower-case name
    // Handles come from here and grow by 4 per window (see CreateWindowExW). They are never
    // reused, so map order is creation order.
    std::uintptr_t nextWindow = 0x10010;
    // The next atom to hand out. It wraps from 0xFFFF back to 0xC001.
    ATOM nextAtom = 0xC001;
    std::map<std::string, UINT> messageNumbers;  // by lower-case name
};

// Never destroyed: threads may still post while the process exits.
State& state()
{
    // Allocated once and never freed, so no destructor runs at exit. The initialisation of the
    // local static is thread-safe.
    static State* s = new State;
    return *s;
}

// The calling thread's claim on its queue: made at the thread's first
// window or message call, it takes the queue and the thread's windows away
// when the thread ends.
struct QueueOwner {
    std::shared_ptr<MessageQueue> queue;
    DWORD thread = 0;
    // Removing the queue from the map stops new posts from finding it. Posters already holding the
    // shared_ptr keep the object alive, and its destructor answers their senders when the last
    // reference goes.
    ~QueueOwner()
    {
        if (queue == nullptr)
            return;
        State& s = state();
        std::lock_guard lock(s.mutex);
        s.queues.erase(thread);
        for (auto it = s.windows.begin(); it != s.windows.end();)
            it = it->second.thread == thread ? s.windows.erase(it) : std::next(it);
    }
};

thread_local QueueOwner t_owner;
// The payload of the message this thread took last.
thread_local std::shared_ptr<std::vector<BYTE>> t_payload;

// The queue is made lazily, and the state lock is taken only on a thread's first call.
MessageQueue& ownQueue()
{
    if (t_owner.queue == nullptr) {
        t_owner.queue = std::make_shared<MessageQueue>();
        t_owner.thread = GetCurrentThreadId();
        State& s = state();
        std::lock_guard lock(s.mutex);
        s.queues[t_owner.thread] = t_owner.queue;
    }
    return *t_owner.queue;
}

std::uintptr_t key(HWND window)
{
    return reinterpret_cast<std::uintptr_t>(window);
}

// The window's procedure and thread; false (1400) when it does not exist.
bool lookup(HWND window, Window* out)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    const auto found = s.windows.find(key(window));
    if (found == s.windows.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    *out = found->second;
    return true;
}

// Returns a shared_ptr, so the queue outlives its thread's exit for as long as the caller pushes
// to it.
std::shared_ptr<MessageQueue> queueOf(DWORD thread)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    const auto found = s.queues.find(thread);
    return found == s.queues.end() ? nullptr : found->second;
}

// A null window posts to the caller's own queue; that is the path PostQuitMessage and
// PostMessageW(nullptr, ...) take. Otherwise the message goes to the queue of the thread that
// created the window.
bool post(HWND window, UINT message, WPARAM wParam, LPARAM lParam, std::shared_ptr<std::vector<BYTE>> payload,
          Origin origin = Origin::Posted)
{
    std::shared_ptr<MessageQueue> queue;
    DiscardHookRef discard;
    if (window == nullptr) {
        ownQueue();
        queue = t_owner.queue;
    } else {
        Window w;
        if (!lookup(window, &w))
            return false;
        discard = w.discard;  // taken with the window: the message keeps it
        queue = queueOf(w.thread);
        if (queue == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
    }
    Posted item;
    // The time comes from GetTickCount, and the point is left at 0,0.
    item.msg = {window, message, wParam, lParam, GetTickCount(), {0, 0}};
    item.payload = std::move(payload);
    item.discard = std::move(discard);
    item.origin = origin;
    if (const DWORD refused = queue->push(std::move(item)); refused != ERROR_SUCCESS) {
        SetLastError(refused);
        return false;
    }
    return true;
}

// Takes messages until one for the caller is found: messages that other
// threads sent are answered on the way, messages of windows that no longer
// exist are dropped.
bool takeMessage(LPMSG message, HWND window, UINT low, UINT high, bool remove, bool wait)
{
    // Creating the queue here means a thread that only peeks or gets messages still gets a queue
    // others can find.
    MessageQueue& queue = ownQueue();
    for (;;) {
        Posted item;
        if (!queue.take(window, low, high, remove, wait, &item))
            return false;
        // A sent message is answered on this thread, with no lock of ours held. The loop then goes
        // on, so the caller only ever receives posted messages.
        if (item.sent) {
            Window w;
            // If the window is gone, the sender gets 0 and no procedure is called.
            const LRESULT result =
                lookup(item.msg.hwnd, &w) ? w.proc(item.msg.hwnd, item.msg.message, item.msg.wParam, item.msg.lParam)
                                          : 0;
            MessageQueue::finish(*item.sent, result);
            continue;
        }
        // When only peeking, the stale item is still queued, so `dropFor` removes every message of
        // that window and runs their hooks. A removed item has already left the queue and only
        // needs its hook.
        if (item.msg.hwnd != nullptr && !IsWindow(item.msg.hwnd)) {
            if (!remove)
                queue.dropFor(item.msg.hwnd);
            else
                discarded(item);
            continue;
        }
        // The payload is kept until this thread's next removal, so an lParam pointing into it
        // stays valid while the message is dispatched. A peek does not touch it.
        if (remove)
            t_payload = std::move(item.payload);
        *message = item.msg;
        return true;
    }
}

std::wstring wideName(LPCWSTR name)
{
    return name != nullptr ? std::wstring(name) : std::wstring();
}

// Numbers of registered messages live in <runtime>/window-messages, one
// "number name" line each, written under an flock, so every process that
// shares the runtime directory agrees on them.
UINT registeredMessage(const std::string& lowerName)
{
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        const auto found = s.messageNumbers.find(lowerName);
        if (found != s.messageNumbers.end())
            return found->second;
    }
    const std::string directory = runtimeDirectory();
    // Without a runtime directory fd stays -1, and the per-process fallback below is used.
    const int fd = directory.empty() ? -1 : openPrivateFile(directory + "/window-messages", O_RDWR | O_CREAT);
    UINT number = 0;
    // The flock serialises read-then-append across processes. Closing the descriptor releases it.
    if (fd >= 0 && ::flock(fd, LOCK_EX) == 0) {
        const std::string text = readUpTo(fd, std::size_t{8} << 20);  // 16,384 names at most
        // Starting one below 0xC000 makes the first number handed out 0xC000.
        UINT highest = 0xBFFF;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(start, end - start);
            start = end + 1;
            const std::size_t space = line.find(' ');
            if (space == std::string::npos)
                continue;
            // The number before the space is parsed as hexadecimal, and lines outside
            // 0xC000–0xFFFF are skipped. For example, "C003 foo" yields 0xC003 for "foo".
            const auto value = static_cast<UINT>(std::strtoul(line.substr(0, space).c_str(), nullptr, 16));
            if (value < 0xC000 || value > 0xFFFF)
                continue;
            highest = std::max(highest, value);
            if (line.substr(space + 1) == lowerName)
                number = value;
        }
        // No new number is written when the highest in use is already 0xFFFF.
        if (number == 0 && highest < 0xFFFF) {
            number = highest + 1;
            char line[16];
            // Written as four hex digits and a space, e.g. 0xC004 gives "C004 ".
            std::snprintf(line, sizeof line, "%04X ", number);
            const std::string entry = line + lowerName + "\n";
            // Appends at the size read under the lock, which is the file's end while the flock is
            // held.
            [[maybe_unused]] auto n = ::pwrite(fd, entry.data(), entry.size(), static_cast<off_t>(text.size()));
        }
    }
    if (fd >= 0)
        ::close(fd);
    std::lock_guard lock(s.mutex);
    if (number == 0) {
        // No shared table: numbers of this process only.
        number = 0xC000u + static_cast<UINT>(s.messageNumbers.size() % 0x4000);
    }
    s.messageNumbers.emplace(lowerName, number);
    // If another thread cached the same name between the two locks, `emplace` keeps the first
    // number, and both callers return it.
    return s.messageNumbers[lowerName];
}

}  // namespace

// For these messages lParam (or, for device notices, a record) lies in the sender's memory.
// PostMessageW and PostThreadMessageW refuse them, so they can only be sent.
bool messageCarriesPointer(UINT message, WPARAM wParam)
{
    switch (message) {
    case WM_CREATE:
    case WM_NCCREATE:
    case WM_SETTEXT:
    case WM_GETTEXT:
        return true;
    case WM_DEVICECHANGE:
        // The notices from 0x8000 on come with a DEV_BROADCAST record.
        return (wParam & 0x8000) != 0;
    default:
        return false;
    }
}

// payload must not be null. lParam points at its bytes, which travel with the message and stay
// alive through the receiver's dispatch (see `takeMessage`).
bool postMessageWithPayload(HWND window, UINT message, WPARAM wParam, std::shared_ptr<std::vector<BYTE>> payload)
{
    const LPARAM lParam = reinterpret_cast<LPARAM>(payload->data());
    return post(window, message, wParam, lParam, std::move(payload));
}

// Queued as OtherProcess, so it falls under both queue limits.
bool postFromAnotherProcess(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return post(window, message, wParam, lParam, nullptr, Origin::OtherProcess);
}

// Creates the calling thread's queue if needed. The descriptor is readable while that queue holds
// a message.
int messageQueueDescriptor()
{
    return ownQueue().descriptor();
}

// Reports another thread's counts only while that thread still has a queue in the map.
BOOL messageQueueUsage(DWORD threadId, MessageQueueUsage* usage)
{
    const auto queue = queueOf(threadId);
    if (queue == nullptr || usage == nullptr) {
        SetLastError(queue == nullptr ? ERROR_INVALID_THREAD_ID : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *usage = queue->usage();
    return TRUE;
}

std::vector<WindowEntry> windowEntries()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    std::vector<WindowEntry> entries;
    entries.reserve(s.windows.size());
    for (const auto& [handle, window] : s.windows)  // handles grow: creation order
        entries.push_back({reinterpret_cast<HWND>(handle), window.parent, window.className, window.name});
    return entries;
}

// An empty hook clears it. Messages already queued keep the hook they captured when they were
// posted.
BOOL setPostedMessageDiscardHook(HWND window, PostedMessageDiscardHook hook)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    const auto found = s.windows.find(key(window));
    if (found == s.windows.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    found->second.discard = hook ? std::make_shared<const PostedMessageDiscardHook>(std::move(hook)) : nullptr;
    return TRUE;
}

// Windows created with no parent, in creation order.
std::vector<HWND> topLevelWindows()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    std::vector<HWND> windows;
    for (const auto& [handle, window] : s.windows)
        if (window.parent == nullptr)
            windows.push_back(reinterpret_cast<HWND>(handle));
    return windows;
}

}  // namespace platform

using platform::state;

// Only a null name is answered, with a fixed handle. Every named module is reported as not found.
HMODULE GetModuleHandleW(LPCWSTR moduleName)
{
    if (moduleName != nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x400000));
}

// The handle is derived from the name's value by an offset. Nothing is loaded.
HICON LoadIconW(HINSTANCE, LPCWSTR name)
{
    return reinterpret_cast<HICON>(0x10000 + reinterpret_cast<std::uintptr_t>(name));
}

HCURSOR LoadCursorW(HINSTANCE, LPCWSTR name)
{
    return reinterpret_cast<HCURSOR>(0x20000 + reinterpret_cast<std::uintptr_t>(name));
}

ATOM RegisterClassExW(const WNDCLASSEXW* windowClass)
{
    // The cbSize check rejects callers built against a different structure size. The procedure and
    // name are required because windows of the class use them.
    if (windowClass == nullptr || windowClass->cbSize != sizeof(WNDCLASSEXW) || windowClass->lpfnWndProc == nullptr ||
        windowClass->lpszClassName == nullptr || *windowClass->lpszClassName == L'\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const std::wstring name = windowClass->lpszClassName;
    const std::wstring key = platform::lowerWide(name);
    // Compared by lower-case key, so "Foo" and "foo" are the same class.
    if (s.classes.count(key) != 0) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    platform::ClassRecord record;
    record.record = *windowClass;
    record.name = name;
    s.classes.emplace(key, std::move(record));
    // The caller's string pointer is replaced by the stored copy's. The menu name is cleared
    // because its text is not kept.
    auto& stored = s.classes[key];
    stored.record.lpszClassName = stored.name.c_str();
    stored.record.lpszMenuName = nullptr;
    const ATOM atom = s.nextAtom;
    s.nextAtom = static_cast<ATOM>(s.nextAtom == 0xFFFF ? 0xC001 : s.nextAtom + 1);
    return atom;
}

BOOL GetClassInfoExW(HINSTANCE, LPCWSTR className, WNDCLASSEXW* windowClass)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const auto found = s.classes.find(platform::lowerWide(platform::wideName(className)));
    if (found == s.classes.end()) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    if (windowClass != nullptr) {
        *windowClass = found->second.record;
        windowClass->cbSize = sizeof(WNDCLASSEXW);
    }
    return TRUE;
}

// Refused while any window of the class exists, compared case-insensitively.
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const std::wstring key = platform::lowerWide(platform::wideName(className));
    const auto found = s.classes.find(key);
    if (found == s.classes.end()) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    for (const auto& [handle, window] : s.windows) {
        if (platform::lowerWide(window.className) == key) {
            SetLastError(ERROR_CLASS_HAS_WINDOWS);
            return FALSE;
        }
    }
    s.classes.erase(found);
    return TRUE;
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    // The creating thread gets its queue first, so posts to the new window find one.
    platform::ownQueue();
    auto& s = state();
    HWND window = nullptr;
    platform::Window record;
    {
        // The window is entered before WM_NCCREATE, so its procedure can already use the handle
        // with the other functions.
        std::lock_guard lock(s.mutex);
        const auto found = s.classes.find(platform::lowerWide(platform::wideName(className)));
        if (found == s.classes.end()) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        record.className = found->second.name;
        record.name = platform::wideName(windowName);
        record.parent = parent;
        record.proc = found->second.record.lpfnWndProc;
        record.thread = GetCurrentThreadId();
        window = reinterpret_cast<HWND>(s.nextWindow);
        s.nextWindow += 4;
        s.windows.emplace(platform::key(window), record);
    }
    // The initialiser follows the structure's member order, which is the reverse of this
    // function's parameters.
    CREATESTRUCTW create{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                         windowName, className, exStyle};
    const LPARAM lParam = reinterpret_cast<LPARAM>(&create);
    // WM_NCCREATE returning FALSE or WM_CREATE returning -1 aborts creation. The procedure may
    // already have destroyed the window, hence the IsWindow check.
    if (record.proc(window, WM_NCCREATE, 0, lParam) == FALSE || record.proc(window, WM_CREATE, 0, lParam) == -1) {
        if (IsWindow(window))
            DestroyWindow(window);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Only top-level windows start the broadcast listener.
    if (parent == nullptr)
        platform::ensureBroadcastListener();
    return window;
}

// Only the creating thread may destroy a window. Its procedure sees WM_DESTROY and WM_NCDESTROY
// while the handle is still valid. After that the entry is removed, and this thread's queue, which
// is the window's queue, drops its messages.
BOOL DestroyWindow(HWND window)
{
    platform::Window record;
    if (!platform::lookup(window, &record))
        return FALSE;
    if (record.thread != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    record.proc(window, WM_DESTROY, 0, 0);
    record.proc(window, WM_NCDESTROY, 0, 0);
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        s.windows.erase(platform::key(window));
    }
    platform::ownQueue().dropFor(window);
    return TRUE;
}

BOOL IsWindow(HWND window)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.windows.count(platform::key(window)) != 0 ? TRUE : FALSE;
}

// WM_NCCREATE returns TRUE so creation goes on, and WM_CLOSE destroys the window. Everything else
// returns 0.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM, LPARAM)
{
    switch (message) {
    case WM_NCCREATE:
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    default:
        return 0;
    }
}

// Only GWLP_USERDATA is supported. Success clears the last error, so a caller can tell a previous
// value of 0 from a failure.
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const auto found = s.windows.find(platform::key(window));
    if (found == s.windows.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (index != GWLP_USERDATA) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const LONG_PTR previous = found->second.userData;
    found->second.userData = value;
    SetLastError(ERROR_SUCCESS);
    return previous;
}

LONG_PTR GetWindowLongPtrW(HWND window, int index)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const auto found = s.windows.find(platform::key(window));
    if (found == s.windows.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (index != GWLP_USERDATA) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return found->second.userData;
}

// The 64-bit value is narrowed to LONG.
LONG SetWindowLongW(HWND window, int index, LONG value)
{
    return static_cast<LONG>(SetWindowLongPtrW(window, index, value));
}

LONG GetWindowLongW(HWND window, int index)
{
    return static_cast<LONG>(GetWindowLongPtrW(window, index));
}

DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId)
{
    platform::Window record;
    if (!platform::lookup(window, &record))
        return 0;
    if (processId != nullptr)
        *processId = GetCurrentProcessId();
    return record.thread;
}

// Returns -1 on bad arguments, FALSE once WM_QUIT arrives, TRUE otherwise, and blocks until a
// message comes.
BOOL GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax)
{
    if (message == nullptr || (window != nullptr && !IsWindow(window))) {
        SetLastError(message == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    platform::takeMessage(message, window, filterMin, filterMax, true, true);
    return message->message == WM_QUIT ? FALSE : TRUE;
}

// Never waits. Without PM_REMOVE the message stays queued, apart from sent messages, which are
// answered in any case.
BOOL PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags)
{
    if (message == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return platform::takeMessage(message, window, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0, false)
               ? TRUE
               : FALSE;
}

BOOL TranslateMessage(const MSG*)
{
    return FALSE;  // no keyboard input reaches these windows
}

// Thread messages (null hwnd) and messages for destroyed windows are not dispatched and give 0.
LRESULT DispatchMessageW(const MSG* message)
{
    if (message == nullptr || message->hwnd == nullptr)
        return 0;
    platform::Window record;
    if (!platform::lookup(message->hwnd, &record))
        return 0;
    return record.proc(message->hwnd, message->message, message->wParam, message->lParam);
}

// HWND_BROADCAST is handed to the broadcast path rather than to a single queue.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (platform::messageCarriesPointer(message, wParam)) {
        SetLastError(ERROR_MESSAGE_SYNC_ONLY);
        return FALSE;
    }
    if (window == HWND_BROADCAST)
        return platform::broadcastPost(message, wParam, lParam) ? TRUE : FALSE;
    return platform::post(window, message, wParam, lParam, nullptr) ? TRUE : FALSE;
}

// Goes straight to the thread's queue with no window, so no discard hook travels with it.
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (platform::messageCarriesPointer(message, wParam)) {
        SetLastError(ERROR_MESSAGE_SYNC_ONLY);
        return FALSE;
    }
    const auto queue = platform::queueOf(threadId);
    if (queue == nullptr) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    platform::Posted item;
    item.msg = {nullptr, message, wParam, lParam, GetTickCount(), {0, 0}};
    if (const DWORD refused = queue->push(std::move(item)); refused != ERROR_SUCCESS) {
        SetLastError(refused);
        return FALSE;
    }
    return TRUE;
}

// On the window's own thread the procedure is called directly. Otherwise the call is queued as
// Sent and this thread blocks until the target answers it, the window's messages are dropped, or
// the target's queue is destroyed; the last two give 0.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    platform::Window record;
    if (!platform::lookup(window, &record))
        return 0;
    if (record.thread == GetCurrentThreadId())
        return record.proc(window, message, wParam, lParam);
    const auto queue = platform::queueOf(record.thread);
    if (queue == nullptr)
        return 0;
    auto call = std::make_shared<platform::SentCall>();
    platform::Posted item;
    item.msg = {window, message, wParam, lParam, GetTickCount(), {0, 0}};
    item.sent = call;
    item.origin = platform::Origin::Sent;
    if (const DWORD refused = queue->push(std::move(item)); refused != ERROR_SUCCESS) {
        SetLastError(refused);  // no memory for the queue: nobody would answer
        return 0;
    }
    std::unique_lock lock(call->mutex);
    // The predicate covers spurious wakeups and an answer that arrived before the wait began.
    call->done.wait(lock, [&] { return call->finished; });
    return call->result;
}

void PostQuitMessage(int exitCode)
{
    // Goes to the caller's own queue as Quit, which is never refused.
    platform::post(nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0, nullptr, platform::Origin::Quit);
}

UINT RegisterWindowMessageA(LPCSTR name)
{
    if (name == nullptr || *name == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string lowerName(name);
    // Lower-casing makes names case-insensitive; for example, "MyMsg" and "MYMSG" share one
    // number.
    for (char& c : lowerName)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A line break would split the shared table's line.
    std::replace(lowerName.begin(), lowerName.end(), '\n', ' ');
    return platform::registeredMessage(lowerName);
}

UINT RegisterWindowMessageW(LPCWSTR name)
{
    // A null name stays null, so RegisterWindowMessageA reports the invalid parameter.
    const std::string narrow = platform::narrowFromWide(name);
    return RegisterWindowMessageA(name != nullptr ? narrow.c_str() : nullptr);
}
