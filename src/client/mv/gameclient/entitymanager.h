#pragma once
// The native side's one way to the script entities: every native-to-script
// call is queued through the script module "client.entitymanager" as an
// (entity id, method name, argument tuple, pass-through integer) record and
// run in the next "RunMethods" pass. It also keeps the table from entity id
// to the body the scripts register for that entity (the bodies are not
// owned). One instance, from the end of the script start-up until the game
// client's shutdown. Main thread only.
#include <cstdarg>
#include <cstdint>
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

    // The record (id as the scripts' long, name as a byte text, the
    // argument tuple borrowed, the pass-through integer) handed to
    // "AddMethodCall"; false with the script error printed.
    bool QueueMethodCall(uint64_t entityId, const char* method, PyObject* arguments, int32_t passThrough);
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

    EntityManager();
    ~EntityManager();

    static EntityManager* s_instance;

    PyObject* m_addMethodCall = nullptr;
    PyObject* m_runMethods = nullptr;
    std::unordered_map<uint64_t, EntityBodyBase*, IdHash> m_bodies;
};

}  // namespace Morvane
