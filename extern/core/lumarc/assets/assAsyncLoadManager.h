#pragma once
// Pending asynchronous loads with the callbacks to run once each is ready,
// driven by the per-frame update.
#include "ostrel2/thread/thrMutex.h"

#include <list>
#include <utility>

class assHandleBase;

class assAsyncLoadManager {
public:
    class BaseCallback {
    public:
        virtual ~BaseCallback() = default;
        virtual void Invoke() = 0;
    };
    template <class F>
    class Callback : public BaseCallback {
    public:
        explicit Callback(F functor) : m_functor(std::move(functor)) {}
        void Invoke() override { m_functor(); }

    private:
        F m_functor;
    };

    static assAsyncLoadManager& Instance();

    // Takes the callback; a null callback means nothing to run.
    int Add(assHandleBase* handle, BaseCallback* callback);
    // As Add, but from any thread: the item only joins the list, and the
    // next Update starts its load and finishes it on the updating thread.
    int Queue(assHandleBase* handle, BaseCallback* callback);
    void Update();
    void CompleteAll();
    bool Complete(assHandleBase* handle);
    bool Remove(assHandleBase* handle);
    bool IsEmpty();

private:
    struct Item {
        assHandleBase* handle;
        BaseCallback* callback;
        bool started = true;  // its load requested
    };
    static bool TryComplete(assHandleBase* handle);
    static void Run(BaseCallback* callback);

    std::list<Item> m_items;
    thrRecursiveMutex m_lock;
};
