#pragma once
// Per-class block allocation: a class derives from utlBlockAllocator<T, N, A>
// and its objects take fixed-size slots from raw blocks of N slots. Freed
// slots go onto an intrusive free list and are reused; blocks go back to the
// system only when the pool is destroyed at process exit. No lock: each class
// is allocated and freed from one thread or under its owner's lock.
//
// On 64-bit builds a slot must hold a pointer at a pointer's alignment and
// objects holding pointers must not be misaligned, so slots are aligned to
// max(A, alignof(T), alignof(void*)) and the stride is sizeof(T) rounded up to
// that alignment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

template <class T, int N, int A>
class utlBlockAllocator {
    static_assert(N >= 2, "a block must hold at least two slots");
    static_assert(A > 0 && (A & (A - 1)) == 0, "alignment must be a power of two");

public:
    // Functions rather than constants: T is still incomplete where it names
    // this base.
    static constexpr size_t Max(size_t a, size_t b) { return a > b ? a : b; }
    static constexpr size_t SlotAlignment() { return Max(Max(size_t(A), alignof(T)), alignof(void*)); }
    static constexpr size_t SlotStride()
    {
        return (Max(sizeof(T), sizeof(void*)) + SlotAlignment() - 1) & ~(SlotAlignment() - 1);
    }

    class BlockPool {
    public:
        constexpr BlockPool() = default;
        ~BlockPool()
        {
            while (m_blocks) {
                RawBlock* next = m_blocks->next;
                std::free(m_blocks);
                m_blocks = next;
            }
            m_free = nullptr;
            m_dead = true;
        }

        void* Allocate()
        {
            if (!m_free || !Link(m_free)) {
                if (!Grow())
                    return nullptr;
            }
            void* slot = m_free;
            m_free = Link(slot);
            return slot;
        }

        void Release(void* slot)
        {
            if (m_dead)
                return; // after exit-time teardown the memory is already gone
            SetLink(slot, m_free);
            m_free = slot;
        }

        // Raw blocks obtained so far (for tests and statistics).
        int BlockCount() const
        {
            int n = 0;
            for (RawBlock* b = m_blocks; b; b = b->next)
                ++n;
            return n;
        }

        BlockPool(const BlockPool&) = delete;
        BlockPool& operator=(const BlockPool&) = delete;

    private:
        struct RawBlock {
            RawBlock* next;
        };

        static void* Link(void* slot) { return *static_cast<void**>(slot); }
        static void SetLink(void* slot, void* next) { *static_cast<void**>(slot) = next; }

        // A new chain of N slots replaces the free list, so the last slot of
        // each chain is never handed out: a block serves N - 1 objects.
        bool Grow()
        {
            constexpr size_t kAlignment = SlotAlignment();
            constexpr size_t kStride = SlotStride();
            size_t bytes = sizeof(RawBlock) + N * kStride + kAlignment - 1;
            auto* raw = static_cast<RawBlock*>(std::malloc(bytes));
            if (!raw)
                return false;
            raw->next = m_blocks;
            m_blocks = raw;
            auto first = reinterpret_cast<uintptr_t>(raw + 1);
            first = (first + kAlignment - 1) & ~(uintptr_t(kAlignment) - 1);
            char* base = reinterpret_cast<char*>(first);
            for (int i = 0; i < N - 1; ++i)
                SetLink(base + i * kStride, base + (i + 1) * kStride);
            SetLink(base + (N - 1) * kStride, nullptr);
            m_free = base;
            return true;
        }

        void* m_free = nullptr;
        RawBlock* m_blocks = nullptr;
        bool m_dead = false;
    };

    // A derived class of a different size falls back to the general heap.
    static void* operator new(size_t size) noexcept
    {
        if (size != sizeof(T))
            return ::operator new(size, std::nothrow);
        return s_pool.Allocate();
    }
    static void operator delete(void* p, size_t size) noexcept
    {
        if (!p)
            return;
        if (size != sizeof(T)) {
            ::operator delete(p);
            return;
        }
        s_pool.Release(p);
    }

    // The class-level operators hide the global placement form; keep it.
    static void* operator new(size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}

    static BlockPool& GetPool() { return s_pool; }

private:
    static inline BlockPool s_pool;
};
