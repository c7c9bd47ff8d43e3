// A first-in first-out store whose memory comes straight from the kernel
// (mmap) and goes straight back to it (munmap) as the store empties.
//
// A message queue that a burst filled and its thread then drained should
// give the memory back: blocks freed to the C library's heap mostly stay
// with the process (the heap only shrinks from its top, and the other
// threads' allocations sit in between). Here the slots live in one mapping
// that doubles when full and halves once at most a quarter of it is used,
// down to one page, so what a drained burst took is returned at once and a
// queue that moves around one size never maps and unmaps on every message.
//
// Not thread-safe: the owner locks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace platform {

template <class T>
class PageRing {
public:
    PageRing() = default;
    ~PageRing()
    {
        for (std::size_t i = 0; i < m_size; ++i)
            at(i).~T();
        unmap(m_slots, m_capacity);
    }
    PageRing(const PageRing&) = delete;
    PageRing& operator=(const PageRing&) = delete;

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    // The bytes mapped for the slots.
    std::size_t bytesHeld() const { return bytesFor(m_capacity); }

    // The i-th element from the front.
    T& operator[](std::size_t i) { return at(i); }

    // False when no memory could be had for a larger store.
    bool push_back(T&& value)
    {
        if (m_size == m_capacity && !resize(m_capacity == 0 ? leastSlots() : m_capacity * 2))
            return false;
        new (&slot(m_size)) T(std::move(value));
        ++m_size;
        return true;
    }

    // Removes the i-th element; the others keep their order.
    void erase(std::size_t i)
    {
        if (i < m_size / 2) {
            for (std::size_t k = i; k > 0; --k)
                at(k) = std::move(at(k - 1));
            at(0).~T();
            m_head = wrap(m_head + 1);
        } else {
            for (std::size_t k = i; k + 1 < m_size; ++k)
                at(k) = std::move(at(k + 1));
            at(m_size - 1).~T();
        }
        --m_size;
        shrinkWhenSparse();
    }

    // Moves every element for which `match` holds to `take`, in order, and
    // closes the gaps.
    template <class Match, class Take>
    void extractIf(Match match, Take take)
    {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < m_size; ++i) {
            if (match(at(i))) {
                take(std::move(at(i)));
            } else {
                if (kept != i)
                    at(kept) = std::move(at(i));
                ++kept;
            }
        }
        for (std::size_t i = kept; i < m_size; ++i)
            at(i).~T();
        m_size = kept;
        shrinkWhenSparse();
    }

private:
    static std::size_t pageBytes()
    {
        static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        return page;
    }
    static std::size_t roundToPages(std::size_t bytes) { return (bytes + pageBytes() - 1) / pageBytes() * pageBytes(); }
    static std::size_t slotsIn(std::size_t bytes) { return bytes / sizeof(T); }
    static std::size_t leastSlots() { return std::max<std::size_t>(1, slotsIn(pageBytes())); }
    static std::size_t bytesFor(std::size_t slots) { return slots == 0 ? 0 : roundToPages(slots * sizeof(T)); }
    static void unmap(T* slots, std::size_t capacity)
    {
        if (slots != nullptr)
            ::munmap(slots, bytesFor(capacity));
    }

    std::size_t wrap(std::size_t index) const { return index >= m_capacity ? index - m_capacity : index; }
    T& slot(std::size_t i) { return m_slots[wrap(m_head + i)]; }
    T& at(std::size_t i) { return *std::launder(&slot(i)); }

    // A new mapping of at least `slots` slots (all the pages hold), with
    // the elements moved to its front. False, and nothing changed, when
    // the kernel has no memory to give.
    bool resize(std::size_t slots)
    {
        const std::size_t bytes = roundToPages(slots * sizeof(T));
        void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            return false;
        T* fresh = static_cast<T*>(memory);
        for (std::size_t i = 0; i < m_size; ++i) {
            new (&fresh[i]) T(std::move(at(i)));
            at(i).~T();
        }
        unmap(m_slots, m_capacity);
        m_slots = fresh;
        m_capacity = slotsIn(bytes);
        m_head = 0;
        return true;
    }

    void shrinkWhenSparse()
    {
        if (m_capacity > leastSlots() && m_size <= m_capacity / 4)
            resize(std::max(leastSlots(), m_capacity / 2));  // kept as it is when the kernel refuses
    }

    T* m_slots = nullptr;
    std::size_t m_capacity = 0;
    std::size_t m_head = 0;
    std::size_t m_size = 0;
};

}  // namespace platform
