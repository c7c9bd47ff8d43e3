// Critical sections: recursive for their owner, exclusive for others.

#include "platform/sync.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace critical_section_test {
namespace {

// Runs the try on a new thread, which can never be the owner, so the answer tells only whether
// some other thread holds the section. A successful try is left at once, so the section's count is
// the same after the call as before.
BOOL tryEnterFromAnotherThread(CRITICAL_SECTION* section)
{
    BOOL entered = FALSE;
    std::thread other([&] {
        entered = TryEnterCriticalSection(section);
        if (entered)
            LeaveCriticalSection(section);
    });
    other.join();
    return entered;
}

TEST(CriticalSection, IsRecursiveForItsOwner)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);
    // A try by the owner succeeds like a third entry, so the section is now held three times and
    // takes three leaves before another thread can get in.
    EXPECT_TRUE(TryEnterCriticalSection(&section));
    EXPECT_FALSE(tryEnterFromAnotherThread(&section));

    LeaveCriticalSection(&section);
    LeaveCriticalSection(&section);
    EXPECT_FALSE(tryEnterFromAnotherThread(&section)) << "still held once";
    LeaveCriticalSection(&section);
    EXPECT_TRUE(tryEnterFromAnotherThread(&section));
    DeleteCriticalSection(&section);
    // Deleting the section sets impl back to nullptr.
    EXPECT_EQ(section.impl, nullptr);
}

TEST(CriticalSection, ExcludesOtherThreads)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    // 4 threads of 20000 increments each must give exactly 80000; any increments that overlapped
    // would be lost and leave a smaller count.
    long counter = 0;  // deliberately not atomic: the section guards it
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                EnterCriticalSection(&section);
                // The second entry by the owner must not block, and the first leave must not let
                // another thread in while one entry is still held.
                EnterCriticalSection(&section);
                ++counter;
                LeaveCriticalSection(&section);
                LeaveCriticalSection(&section);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 80000);
    DeleteCriticalSection(&section);
}

}  // namespace
}  // namespace critical_section_test
