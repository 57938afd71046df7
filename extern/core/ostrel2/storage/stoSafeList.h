#pragma once
// A small ordered list of values shared between threads. Every operation runs
// under the list's own recursive critical section, and no operation hands out
// a reference to a stored value after it returns.
#include "ostrel2/thread/thrCriticalSection.h"

#include <algorithm>
#include <vector>

template <class T>
class stoSafeList {
public:
    // Visitor of Enumerate: receives each stored value in order and answers
    // true to go on or false to stop. It runs with the lock held, so it must
    // not add or remove values of the same list.
    class EnumerateFunc {
    public:
        virtual bool operator()(T* value) = 0;
        virtual ~EnumerateFunc() = default;
    };

    stoSafeList() : m_locking(true) {}
    ~stoSafeList() = default;

    void Add(const T& value)
    {
        Guard guard(*this);
        m_items.push_back(value);
    }

    bool Contains(const T& value)
    {
        Guard guard(*this);
        return std::find(m_items.begin(), m_items.end(), value) != m_items.end();
    }

    // Removes the first equal value; the order of the rest is kept.
    bool Remove(const T& value)
    {
        Guard guard(*this);
        auto it = std::find(m_items.begin(), m_items.end(), value);
        if (it == m_items.end())
            return false;
        m_items.erase(it);
        return true;
    }

    // out is untouched when the list is empty.
    bool PopFront(T& out)
    {
        Guard guard(*this);
        if (m_items.empty())
            return false;
        out = m_items.front();
        m_items.erase(m_items.begin());
        return true;
    }

    // Moves every value the predicate accepts to the end of `taken`, in
    // their order, and keeps the rest in theirs: one pass under one lock, so
    // no other thread sees the list between. The predicate runs with the lock
    // held and must not touch this list. Answers the number taken.
    template <class Predicate>
    int TakeIf(Predicate accept, std::vector<T>& taken)
    {
        Guard guard(*this);
        int count = 0;
        auto kept = m_items.begin();
        for (auto it = m_items.begin(); it != m_items.end(); ++it) {
            if (accept(static_cast<const T&>(*it))) {
                taken.push_back(*it);
                ++count;
            } else {
                if (kept != it)
                    *kept = *it;
                ++kept;
            }
        }
        m_items.erase(kept, m_items.end());
        return count;
    }

    int Count()
    {
        Guard guard(*this);
        return int(m_items.size());
    }

    void Enumerate(EnumerateFunc* functor)
    {
        if (!functor)
            return;
        Guard guard(*this);
        for (T& item : m_items) {
            if (!(*functor)(&item))
                break;
        }
    }

    stoSafeList(const stoSafeList&) = delete;
    stoSafeList& operator=(const stoSafeList&) = delete;

private:
    class Guard {
    public:
        explicit Guard(stoSafeList& list) : m_list(list), m_held(list.m_locking)
        {
            if (m_held)
                m_list.m_lock.Enter();
        }
        ~Guard()
        {
            if (m_held)
                m_list.m_lock.Leave();
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        stoSafeList& m_list;
        bool m_held;
    };

    std::vector<T> m_items;
    thrCriticalSection m_lock;
    bool m_locking;
};
