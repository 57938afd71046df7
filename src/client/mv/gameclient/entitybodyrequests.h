#pragma once
// Calls made on a body while its geometry still loads: each is stored with
// copies of its arguments and run, in call order, once the body is ready.
// Only the entity body's source (and its tests, over a body double) include
// this; the process-wide map of the entity body lives in that source.
#include "shared/mv/util/errorreport.h"

#include <exception>
#include <list>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace Morvane {

// An owned copy of a C string; null and empty are the same.
class AutoCString {
public:
    AutoCString() = default;
    AutoCString(const char* text) : m_text(text ? text : "") {}
    operator const char*() const { return m_text.empty() ? nullptr : m_text.c_str(); }
    const std::string& str() const { return m_text; }

private:
    std::string m_text;
};

namespace requests {

// What a request stores for a declared parameter: the value without
// reference and const, a C string as an owned copy.
template <class P>
struct Stored {
    using type = std::remove_cv_t<std::remove_reference_t<P>>;
};
template <>
struct Stored<const char*> {
    using type = AutoCString;
};
template <class P>
using StoredT = typename Stored<P>::type;

// Reported at ERROR; leaves no script error pending. Defined with the
// entity body.
void ReportFailure(const char* text);

}  // namespace requests

template <class Body>
class RequestBase {
public:
    explicit RequestBase(Body* body) : m_body(body) {}
    virtual ~RequestBase() = default;
    virtual void Execute() = 0;
    void Destroy() { delete this; }
    Body* GetBody() const { return m_body; }

    RequestBase(const RequestBase&) = delete;
    RequestBase& operator=(const RequestBase&) = delete;

private:
    Body* m_body;
};

template <class Body, class F>
class FunctorRequest : public RequestBase<Body> {
public:
    FunctorRequest(Body* body, const F& functor) : RequestBase<Body>(body), m_functor(functor) {}
    void Execute() override { m_functor(*this->GetBody()); }

private:
    F m_functor;
};

// A member function of the body with its arguments stored; the result of the
// later call is dropped. One template serves every arity.
template <class Body, class R, class... P>
class MemFunctor {
public:
    using Function = R (Body::*)(P...);
    template <class... A>
    MemFunctor(Function function, A&&... args) : m_function(function), m_args(std::forward<A>(args)...)
    {
    }
    void operator()(Body& body) const
    {
        std::apply([&](const auto&... stored) { (body.*m_function)(Pass<P>(stored)...); }, m_args);
    }

private:
    template <class Q, class S>
    static Q Pass(const S& stored)
    {
        if constexpr (std::is_lvalue_reference_v<Q> && !std::is_const_v<std::remove_reference_t<Q>>)
            return const_cast<S&>(stored);
        else
            return static_cast<Q>(stored);
    }

    Function m_function;
    std::tuple<requests::StoredT<P>...> m_args;
};

// The queued requests of every deferring body, each body's in call order.
template <class Body>
class RequestMap {
public:
    using Request = RequestBase<Body>;
    using List = std::list<Request*>;

    RequestMap() = default;
    // Emptied without running anything.
    ~RequestMap()
    {
        for (auto& entry : m_map)
            for (Request* request : entry.second)
                request->Destroy();
    }
    RequestMap(const RequestMap&) = delete;
    RequestMap& operator=(const RequestMap&) = delete;

    // Takes the request: a null one is ignored, one without a body destroyed.
    void Add(Request* request)
    {
        if (!request)
            return;
        if (!request->GetBody()) {
            request->Destroy();
            return;
        }
        try {
            m_map[request->GetBody()].push_back(request);
        } catch (const std::bad_alloc&) {
            request->Destroy();
        }
    }

    // The list leaves the map before anything runs, so a request that
    // queues, ends or destroys anything meets a consistent map, and whatever
    // a request throws is reported and the next one still runs. A Discard of
    // the body meanwhile (its destructor's) ends the run: nothing of a body
    // that is gone may run.
    void Run(Body* body)
    {
        auto it = m_map.find(body);
        if (it == m_map.end())
            return;
        Running running{body, std::move(it->second), m_running};
        m_map.erase(it);
        m_running = &running;
        while (!running.list.empty()) {
            Request* request = running.list.front();
            running.list.pop_front();
            InvokeExecuteAndDestroy(request);
        }
        m_running = running.outer;
    }

    // The body's stored requests, and what is left of a run of them, go
    // unrun.
    void Discard(Body* body)
    {
        for (Running* running = m_running; running; running = running->outer) {
            if (running->body != body)
                continue;
            List left = std::move(running->list);
            running->list.clear();
            for (Request* request : left)
                request->Destroy();
        }
        auto it = m_map.find(body);
        if (it == m_map.end())
            return;
        List list = std::move(it->second);
        m_map.erase(it);
        for (Request* request : list)
            request->Destroy();
    }

    bool Has(const Body* body) const { return m_map.count(const_cast<Body*>(body)) != 0; }
    size_t Count(const Body* body) const
    {
        auto it = m_map.find(const_cast<Body*>(body));
        return it == m_map.end() ? 0 : it->second.size();
    }
    size_t NumBodies() const { return m_map.size(); }

    // Queues a member call of the body; false when it could not be stored.
    template <class R, class... P, class... A>
    bool Defer(Body* body, R (Body::*function)(P...), A&&... args)
    {
        using F = MemFunctor<Body, R, P...>;
        return DeferFunctor(body, F(function, std::forward<A>(args)...));
    }
    template <class F>
    bool DeferFunctor(Body* body, const F& functor)
    {
        Request* request = new (std::nothrow) FunctorRequest<Body, F>(body, functor);
        const size_t before = Count(body);
        Add(request);
        return Count(body) > before;
    }

private:
    static void InvokeExecuteAndDestroy(Request* request)
    {
        try {
            request->Execute();
        } catch (const std::runtime_error& text) {
            requests::ReportFailure(text.what());
        } catch (const std::exception& e) {
            requests::ReportFailure(e.what());
        } catch (...) {
            requests::ReportFailure("A deferred request failed.");
        }
        request->Destroy();
    }

    // A run in progress: what is left of its list, innermost first.
    struct Running {
        Body* body;
        List list;
        Running* outer;
    };

    std::map<Body*, List> m_map;
    Running* m_running = nullptr;
};

}  // namespace Morvane
