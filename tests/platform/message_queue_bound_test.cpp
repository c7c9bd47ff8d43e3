// A thread's message queue holds a bounded number of posted messages: past
// 10,000 waiting a post is refused (FALSE, last error 1816) instead of
// growing the process without end while the thread sits in a long call,
// and the memory the queue took comes back once it has drained. A thread
// that takes its messages receives every one, in order.
#include "ForgedBroadcast.h"
#include "TestSupport.h"

#include "linux/internal/broadcast.h"
#include "linux/internal/page_ring.h"

#include "platform/error.h"
#include "platform/thread.h"
#include "platform/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace message_queue_bound_test {
namespace {

constexpr int kQueueFlood = 200000;
constexpr int kQueueBound = static_cast<int>(platform::kPostedMessageLimit);
constexpr DWORD kQueueQuotaError = ERROR_NOT_ENOUGH_QUOTA;
constexpr UINT kQueueFloodMessage = WM_USER + 77;

// The process's resident anonymous memory in bytes (RssAnon): what its
// heaps and mappings hold, without the pages of code that a first call
// brings in.
std::size_t queueTestResidentBytes()
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return 0;
    char line[256];
    unsigned long kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "RssAnon: %lu kB", &kib) == 1)
            break;
    std::fclose(status);
    return static_cast<std::size_t>(kib) * 1024;
}

// Under a sanitizer the process's memory holds the sanitizer's shadow and
// bookkeeping for every byte touched, which is not given back with it: the
// resident figures are printed then, and only the queue's own are checked.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentMemoryIsOurs = false;
#else
constexpr bool kResidentMemoryIsOurs = true;
#endif

// A thread with a message queue that takes nothing until it is let go;
// then it takes what waits (or leaves it to be dropped with the queue).
class QueueIdleThread {
public:
    QueueIdleThread()
        : m_thread([this] {
              m_taken.reserve(kQueueBound);  // before the test measures
              platform::messageQueueDescriptor();  // the queue exists from here on
              {
                  std::unique_lock lock(m_mutex);
                  m_id = GetCurrentThreadId();
                  m_changed.notify_all();
                  m_changed.wait(lock, [&] { return m_go; });
              }
              if (!m_take)
                  return;
              MSG msg;
              while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                  if (msg.message == kQueueFloodMessage)
                      m_taken.push_back(static_cast<int>(msg.wParam));
              std::unique_lock lock(m_mutex);
              m_drained = true;
              m_changed.notify_all();
              m_changed.wait(lock, [&] { return m_end; });
          })
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_id != 0; });
    }
    ~QueueIdleThread()
    {
        {
            std::lock_guard lock(m_mutex);
            m_go = true;
            m_end = true;
            m_changed.notify_all();
        }
        m_thread.join();
    }
    DWORD id() const { return m_id; }
    // Lets the thread take what waits; returns what it took, in order. The
    // thread lives on (its queue too) until the object goes.
    std::vector<int> drain()
    {
        std::unique_lock lock(m_mutex);
        m_take = true;
        m_go = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_drained; });
        return m_taken;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    DWORD m_id = 0;
    bool m_go = false;
    bool m_take = false;
    bool m_drained = false;
    bool m_end = false;
    std::vector<int> m_taken;
    std::thread m_thread;
};

// What the thread's queue holds now.
platform::MessageQueueUsage queueUsageOf(DWORD thread)
{
    platform::MessageQueueUsage usage;
    EXPECT_TRUE(platform::messageQueueUsage(thread, &usage));
    return usage;
}

}  // namespace

// The values the desktop platform has, which callers test for.
static_assert(ERROR_NOT_ENOUGH_QUOTA == 1816);
static_assert(platform::kPostedMessageLimit == 10000);

TEST(MessageQueueBound, PostsPastTheBoundAreRefusedAndTheMemoryComesBackOnceDrained)
{
    QueueIdleThread idle;
    const std::size_t heldBefore = queueUsageOf(idle.id()).bytesHeld;
    const std::size_t before = queueTestResidentBytes();
    int accepted = 0;
    int refused = 0;
    int firstRefused = -1;
    int otherErrors = 0;
    std::size_t peak = before;
    for (int i = 0; i < kQueueFlood; ++i) {
        SetLastError(0);
        if (PostThreadMessageW(idle.id(), kQueueFloodMessage, static_cast<WPARAM>(i), 0)) {
            ++accepted;
        } else {
            ++refused;
            if (firstRefused < 0)
                firstRefused = i;
            if (GetLastError() != kQueueQuotaError)
                ++otherErrors;
        }
        if (i % 10000 == 9999)
            peak = std::max(peak, queueTestResidentBytes());
    }
    const platform::MessageQueueUsage full = queueUsageOf(idle.id());
    std::printf("[ measured ] resident %zu KiB before, at most %zu KiB while %d posts were made; the queue holds "
                "%zu messages in %zu KiB\n",
                before / 1024, peak / 1024, kQueueFlood, full.waiting, full.bytesHeld / 1024);
    EXPECT_EQ(accepted, kQueueBound);
    EXPECT_EQ(refused, kQueueFlood - kQueueBound);
    EXPECT_EQ(firstRefused, kQueueBound);
    EXPECT_EQ(otherErrors, 0);
    EXPECT_EQ(full.waiting, platform::kPostedMessageLimit);
    EXPECT_LT(full.bytesHeld, std::size_t{2} << 20);
    // Unbounded, 200,000 messages took about 20 MB; 10,000 take under 2 MB.
    if (kResidentMemoryIsOurs) {
        EXPECT_LT(peak - before, std::size_t{6} << 20);
    }
    ASSERT_EQ(accepted, kQueueBound) << "not drained: an unbounded queue would take too long";

    const std::vector<int> taken = idle.drain();
    ASSERT_EQ(taken.size(), static_cast<std::size_t>(kQueueBound));
    for (int i = 0; i < kQueueBound; ++i)
        ASSERT_EQ(taken[static_cast<std::size_t>(i)], i);
    const platform::MessageQueueUsage drained = queueUsageOf(idle.id());
    const std::size_t after = queueTestResidentBytes();
    std::printf("[ measured ] resident %zu KiB once drained; the queue holds %zu messages in %zu KiB\n",
                after / 1024, drained.waiting, drained.bytesHeld / 1024);
    EXPECT_EQ(drained.waiting, 0u);
    EXPECT_LE(drained.bytesHeld, std::max<std::size_t>(heldBefore, static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))));
    if (kResidentMemoryIsOurs) {
        EXPECT_LT(after, before + (std::size_t{256} << 10));
    } else {
        std::printf("[ skipped  ] resident memory not compared: a sanitizer's shadow memory stays\n");
    }

    // Room again: the next post is taken.
    EXPECT_TRUE(PostThreadMessageW(idle.id(), kQueueFloodMessage, 0, 0));
}

// A thread that takes its messages receives all 200,000 in order, whether
// its poster keeps within the bound (then no post is ever refused) or
// posts as fast as it can and, refused, posts the same message again once
// the thread has taken one.
TEST(MessageQueueBound, APumpingThreadReceivesEveryMessageInOrder)
{
    for (const bool paced : {true, false}) {
        SCOPED_TRACE(paced ? "at most 1,000 in flight" : "as fast as it can");
        std::atomic<DWORD> threadId{0};
        std::atomic<int> received{0};
        int outOfOrder = 0;
        std::thread pump([&] {
            platform::messageQueueDescriptor();
            threadId = GetCurrentThreadId();
            threadId.notify_all();
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
                if (msg.message != kQueueFloodMessage)
                    continue;
                if (static_cast<int>(msg.wParam) != received.load())
                    ++outOfOrder;
                received.fetch_add(1);
                received.notify_all();
            }
        });
        threadId.wait(0);
        int refusals = 0;
        int otherErrors = 0;
        for (int i = 0; i < kQueueFlood; ++i) {
            if (paced) {
                for (int seen = received.load(); i - seen >= 1000; seen = received.load())
                    received.wait(seen);
            }
            while (!PostThreadMessageW(threadId.load(), kQueueFloodMessage, static_cast<WPARAM>(i), 0)) {
                ++refusals;
                if (GetLastError() != ERROR_NOT_ENOUGH_QUOTA) {
                    ++otherErrors;
                    break;
                }
                // Taken one since? Then there is room; else wait for it.
                const int seen = received.load();
                const platform::MessageQueueUsage usage = queueUsageOf(threadId.load());
                if (usage.waiting >= platform::kPostedMessageLimit)
                    received.wait(seen);
            }
        }
        const bool all = vxtest::waitUntil([&] { return received.load() == kQueueFlood; }, std::chrono::seconds(60));
        EXPECT_TRUE(PostThreadMessageW(threadId.load(), WM_QUIT, 0, 0));
        pump.join();
        std::printf("[ measured ] %s: %d posts refused on the way\n", paced ? "paced" : "unpaced", refusals);
        EXPECT_TRUE(all) << received.load();
        EXPECT_EQ(received.load(), kQueueFlood);
        EXPECT_EQ(outOfOrder, 0);
        EXPECT_EQ(otherErrors, 0);
        if (paced) {
            EXPECT_EQ(refusals, 0);
        }
    }
}

// Broadcasts that other processes send ("ADD_DEVICE", say) reach a
// top-level window as datagrams. However many arrive while the window's
// thread takes nothing, they fill only their share of its queue, and the
// process's own posts still find room up to the bound.
TEST(MessageQueueBound, BroadcastsFromOtherProcessesFillOnlyTheirShare)
{
    // On a thread of its own: windows that other cases left on the main
    // thread would take copies into the same queue.
    std::thread([] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &DefWindowProcW;
        windowClass.lpszClassName = L"QueueBoundTestWindow";
        RegisterClassExW(&windowClass);
        HWND window =
            CreateWindowExW(0, L"QueueBoundTestWindow", L"t", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        const DWORD self = GetCurrentThreadId();
        const UINT added = RegisterWindowMessageA("VX_QUEUE_BOUND_ADD_DEVICE");

        // Through the socket, as the listener takes it: it counts as theirs.
        vxtest::sendBroadcastToSelf(vxtest::broadcastDatagram(added, 1, 1));
        ASSERT_TRUE(vxtest::waitUntil([&] { return queueUsageOf(self).fromOtherProcesses == 1; }));

        // A flood, handed to the listener's handler one datagram after another.
        const std::string datagram = vxtest::broadcastDatagram(added, 1, 1);
        for (int i = 0; i < 20000; ++i)
            platform::handleBroadcastDatagram(datagram.data(), datagram.size());
        platform::MessageQueueUsage usage = queueUsageOf(self);
        EXPECT_EQ(usage.fromOtherProcesses, platform::kMessagesFromOtherProcessesLimit);
        EXPECT_EQ(usage.waiting, platform::kMessagesFromOtherProcessesLimit);

        // The process's own posts fill the rest, then meet the bound.
        const std::size_t room = platform::kPostedMessageLimit - platform::kMessagesFromOtherProcessesLimit;
        std::size_t own = 0;
        while (own < room && PostMessageW(window, kQueueFloodMessage, own, 0))
            ++own;
        EXPECT_EQ(own, room);
        SetLastError(0);
        EXPECT_FALSE(PostMessageW(window, kQueueFloodMessage, own, 0));
        EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);

        std::size_t theirs = 0;
        std::size_t ours = 0;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            theirs += msg.message == added ? 1 : 0;
            ours += msg.message == kQueueFloodMessage ? 1 : 0;
        }
        EXPECT_EQ(theirs, platform::kMessagesFromOtherProcessesLimit);
        EXPECT_EQ(ours, room);
        usage = queueUsageOf(self);
        EXPECT_EQ(usage.waiting, 0u);
        EXPECT_EQ(usage.fromOtherProcesses, 0u);

        // Drained, their share takes broadcasts again; a destroyed window's
        // leave with it.
        platform::handleBroadcastDatagram(datagram.data(), datagram.size());
        EXPECT_EQ(queueUsageOf(self).fromOtherProcesses, 1u);
        DestroyWindow(window);
        EXPECT_EQ(queueUsageOf(self).fromOtherProcesses, 0u);
    }).join();
}

// An element that counts how many of it are alive.
struct RingProbe {
    static inline int alive = 0;
    int value = 0;
    char room[124] = {};  // about the size of a message: a page holds 32
    explicit RingProbe(int v) : value(v) { ++alive; }
    RingProbe(RingProbe&& other) noexcept : value(other.value) { ++alive; }
    RingProbe& operator=(RingProbe&& other) noexcept
    {
        value = other.value;
        return *this;
    }
    ~RingProbe() { --alive; }
};

// The queue's store against a plain deque, through growth, wrap-around,
// removal from either half and by filter, and shrinking: the same elements
// in the same order after every step, each destroyed once, and the memory
// back to one page once empty.
TEST(MessageQueueStore, KeepsOrderThroughGrowthWrapRemovalAndShrinking)
{
    std::deque<int> model;
    {
        platform::PageRing<RingProbe> ring;
        std::uint32_t seed = 12345;
        auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 1000u; };
        auto same = [&] {
            if (ring.size() != model.size() || RingProbe::alive != static_cast<int>(model.size()))
                return false;
            for (std::size_t i = 0; i < model.size(); ++i)
                if (ring[i].value != model[i])
                    return false;
            return true;
        };
        int counter = 0;
        std::size_t largest = 0;
        std::size_t largestHeld = 0;
        for (int step = 0; step < 60000; ++step) {
            // Grows over the first half, empties over the second.
            const unsigned roll = next();
            const bool growing = step < 30000;
            if ((growing && roll < 700) || (!growing && roll < 300) || model.empty()) {
                ASSERT_TRUE(ring.push_back(RingProbe(counter)));
                model.push_back(counter++);
            } else if (roll < 995) {
                const std::size_t at = roll % 3 == 0 ? 0 : roll % 3 == 1 ? model.size() - 1 : next() % model.size();
                ring.erase(at);
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
            } else {
                const int divisor = 2 + static_cast<int>(next() % 5);
                std::vector<int> taken;
                ring.extractIf([&](const RingProbe& item) { return item.value % divisor == 0; },
                               [&](RingProbe&& item) { taken.push_back(item.value); });
                std::vector<int> expected;
                for (auto it = model.begin(); it != model.end();) {
                    if (*it % divisor == 0) {
                        expected.push_back(*it);
                        it = model.erase(it);
                    } else {
                        ++it;
                    }
                }
                ASSERT_EQ(taken, expected) << "step " << step;
            }
            ASSERT_TRUE(same()) << "step " << step;
            largest = std::max(largest, ring.size());
            largestHeld = std::max(largestHeld, ring.bytesHeld());
        }
        EXPECT_GT(largestHeld, 8 * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) << largest;
        while (!model.empty()) {
            ring.erase(0);
            model.pop_front();
        }
        EXPECT_EQ(ring.bytesHeld(), static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE(ring.push_back(RingProbe(i)));
    }
    EXPECT_EQ(RingProbe::alive, 0);
}

}  // namespace message_queue_bound_test
