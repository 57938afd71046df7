#pragma once
// The native side's one way to the script entities: every native-to-script
// call is queued through the script module "client.entitymanager" as an
// (entity id, method name, argument tuple, pass-through integer) record and
// run in the next "RunMethods" pass. It also keeps the table from entity id
// to the body the scripts register for that entity (the bodies are not
// owned). One instance, from the end of the script start-up until the game
// client's shutdown. Main thread only.
//
// A script that handles a call at once may drop an entity body, and with it
// the controller, the stored calls and the blender that native code is still
// using. So a native pass that keeps such pointers across its queue requests
// (movement, stored calls, animation updates) holds script code off with a
// CallHold: meanwhile records wait here, in order, and reach "AddMethodCall"
// in that order when the last hold ends, before the scripts' next
// "RunMethods" as ever.
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <unordered_map>

#include "ostrel2/thread/thrTimeValue.h"

typedef struct _object PyObject;

namespace Morvane {

class EntityBodyBase;

class EntityManager {
public:
    // Imports "client.entitymanager", takes its "AddMethodCall" and
    // "RunMethods", builds the manager (replacing one that exists) and sets
    // its script object as the module's "g_cppEntityMgr". False after the
    // failing step's report; no manager exists then.
    static bool Create();
    // Deletes the manager, when there is one.
    static void Destroy();
    // The manager, or null before Create and after Destroy.
    static EntityManager* Get() { return s_instance; }

    // Every queue request of a caller that may run while no manager exists
    // goes through here: false, with nothing queued and nothing reported,
    // when there is none; otherwise QueueMethodCallFormat's result.
    static bool Queue(uint64_t entityId, int32_t passThrough, const char* method, const char* format, ...);
    static bool QueueV(uint64_t entityId, int32_t passThrough, const char* method, const char* format,
                       va_list values);

    // What a caller reports, at level ERROR, when the scripts refuse its
    // record. The texts must outlive the record (literals).
    struct Refusal {
        const char* function;
        const char* message;
        const char* source;
        int line;
    };
    // Queue, with the refusal reported whenever the record does not reach
    // the scripts' queue: at once (no manager, a format that cannot be
    // built, a raising queue; the answer is false then), or when a record
    // that waited is refused at hand-over.
    static bool QueueOrReport(const Refusal& refusal, uint64_t entityId, int32_t passThrough, const char* method,
                              const char* format, ...);

    // While one exists (they nest, process-wide) no record goes to the
    // scripts; the last one to end hands the waiting records over.
    class CallHold {
    public:
        CallHold() { ++s_holdDepth; }
        ~CallHold();
        CallHold(const CallHold&) = delete;
        CallHold& operator=(const CallHold&) = delete;
    };
    static bool IsHoldingCalls() { return s_holdDepth > 0; }

    // The record (id as the scripts' long, name as a byte text, the
    // argument tuple borrowed, the pass-through integer) handed to
    // "AddMethodCall"; false with the script error printed. Under a hold
    // the record waits and the answer is true; the refusal, when given, is
    // reported should the scripts refuse it at hand-over.
    bool QueueMethodCall(uint64_t entityId, const char* method, PyObject* arguments, int32_t passThrough,
                         const Refusal* refusal = nullptr);
    // Builds the argument tuple with the interpreter's value-building format
    // (for example "(iis)" or "()") and queues it.
    bool QueueMethodCallFormat(uint64_t entityId, int32_t passThrough, const char* method, const char* format, ...);
    bool QueueMethodCallFormatV(uint64_t entityId, int32_t passThrough, const char* method, const char* format,
                                va_list values);

    // Runs the scripts' queue: the time at which they ask to run again
    // (now plus their answer in milliseconds, now plus 2 s for None, now
    // when they raised or answered something else).
    TimeValue RunMethods();

    // False, after the report, when the id is registered already or is not
    // the body's own.
    bool RegisterEntityBody(uint64_t entityId, EntityBodyBase* body);
    // False, after the report, when the id is not registered.
    bool UnregisterEntityBody(uint64_t entityId);
    // The registered body, or null.
    EntityBodyBase* FindEntityBody(uint64_t entityId) const;
    EntityBodyBase* GetEntityBody(uint64_t entityId) const { return FindEntityBody(entityId); }
    size_t GetBodyCount() const { return m_bodies.size(); }

    // The scripts' class id of an entity ("GetClassId" of the module, which
    // is optional): 0 when it is missing, raised or answered no integer.
    static int32_t GetClassId(uint64_t entityId);

    EntityManager(const EntityManager&) = delete;
    EntityManager& operator=(const EntityManager&) = delete;

private:
    // The low and the high half of an id together.
    struct IdHash {
        size_t operator()(uint64_t id) const { return size_t(uint32_t(id) ^ uint32_t(id >> 32)); }
    };

    struct Waiting {
        PyObject* record;
        bool reported;
        Refusal refusal;
    };

    EntityManager();
    ~EntityManager();

    bool QueueFormatted(const Refusal* refusal, uint64_t entityId, int32_t passThrough, const char* method,
                        const char* format, va_list values);
    // The record to "AddMethodCall" now; false with the script error printed.
    bool Call(PyObject* record);
    // Every waiting record in order, those queued meanwhile included.
    void HandOver();

    static EntityManager* s_instance;
    static int s_holdDepth;

    PyObject* m_addMethodCall = nullptr;
    PyObject* m_runMethods = nullptr;
    std::unordered_map<uint64_t, EntityBodyBase*, IdHash> m_bodies;
    std::deque<Waiting> m_waiting;
    bool m_handingOver = false;
};

}  // namespace Morvane
