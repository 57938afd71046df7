/*
 * Keeps requests in a map for lookup by block and context and in a multimap for order, the second
 * holding iterators into the first. Callers add or withdraw requests from their own threads, and
 * ThreadMain consumes them until Stop.
 */
#pragma once
// The one worker thread that reads asset blocks for their load contexts, in
// priority order, waking requesters that wait.
#include "shared/mv/thread/mvxthread.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <pthread.h>

class assBlock;
class assContextBase;
struct assBlockEntry;

class assBackgroundLoader : public mvx::Thread {
public:
    // The class decides and the weight only breaks ties: {2, 0.0} ranks above {1, 9.0}.
    struct Priority {
        int32_t priorityClass;
        float weight;
        bool operator<(const Priority& o) const
        {
            return priorityClass != o.priorityClass ? priorityClass < o.priorityClass : weight < o.weight;
        }
        bool operator==(const Priority& o) const { return priorityClass == o.priorityClass && weight == o.weight; }
    };
    // Ordered by address, block first, so the requests of one block are neighbours in the map.
    struct Key {
        assBlock* block;
        const assContextBase* context;
        bool operator<(const Key& o) const
        {
            return block != o.block ? uintptr_t(block) < uintptr_t(o.block)
                                    : uintptr_t(context) < uintptr_t(o.context);
        }
    };
    // The method of the same name hides this type inside the class, hence struct Request
    // elsewhere. The wake pair may be null.
    struct Request {
        Key key;
        pthread_cond_t* wakeCondition;
        pthread_mutex_t* wakeMutex;
    };

    assBackgroundLoader();
    ~assBackgroundLoader() override;

    assBlockEntry* Request(assContextBase* context, int32_t priorityClass, float weight,
                           pthread_cond_t* wakeCondition, pthread_mutex_t* wakeMutex, assBlock* block);
    bool Cancel(assBlock* block, const assContextBase* context);
    bool Cancel(assBlock* block);
    void Stop();
    bool IsStopped() const { return m_stop.load(std::memory_order_acquire); }

protected:
    void ThreadMain() override;

private:
    using RequestMap = std::map<Key, struct Request>;
    using Queue = std::multimap<Priority, RequestMap::iterator>;

    // Under m_mutex.
    assBlockEntry* RemoveLocked(const Key& key, bool* removed);
    void Serve(const struct Request& request);
    bool TakeLocked(RequestMap::iterator it, struct Request* out);

    thrMutex m_mutex;
    thrCondition m_condition;
    RequestMap m_requests;
    // The last element is served first. Values point into m_requests, so a queue element has to go
    // before its map element.
    Queue m_queue;
    std::atomic<bool> m_stop;
};

// The pair a blocking load waits on; the loader broadcasts it after every
// read and when it stops.
pthread_mutex_t* assGetWaitMutex();
pthread_cond_t* assGetWaitCondition();
void assBroadcastWait();
