/*
 * Gives scripts Python memoryviews straight over the bytes of locked assets, without copying them.
 * A table maps each name to a shared holder and a count: a miss binds and locks the asset, and
 * each view handed out adds one. Every view also owns a share of the holder through its exporter
 * object, so erasing a table entry unloads the asset only when no view is left.
 */
#include "client/mv/gameclient/mapfiles.h"

#include "lumarc/assets/assBase.h"
#include "lumarc/assets/assHandle.h"
#include "lumarc/assets/assId.h"
#include "lumarc/assets/assManager.h"

#include <map>
#include <memory>

namespace Morvane {

namespace {

// One locked asset; unloaded when the last owner (the table or a buffer)
// lets it go.
class HeldMapFile {
public:
    explicit HeldMapFile(const assId& id) : m_id(id) {}
    ~HeldMapFile()
    {
        // A view kept by Python or the static table can outlive the manager, so its presence is
        // checked at each destruction. Releasing the pointer skips the handle's destructor.
        assManager* manager = assManager::GetInstance();
        if (!manager) {
            // The manager and its blocks are gone: nothing left to release.
            (void)m_handle.release();
            return;
        }
        // The handle goes first, so this holder no longer binds the asset when the manager is
        // asked to unload it.
        m_handle.reset();
        manager->UnloadAsset(m_id);
    }
    // Binds and locks; false when either fails (nothing stays bound then).
    bool Lock()
    {
        if (m_handle->Bind(m_id) < 0 || !m_handle->Lock()) {
            m_handle->Release();
            return false;
        }
        return true;
    }
    const uint8_t* Data() const { return m_handle->Get()->GetData(); }
    Py_ssize_t Length() const { return m_handle->Get()->GetLength(); }

    HeldMapFile(const HeldMapFile&) = delete;
    HeldMapFile& operator=(const HeldMapFile&) = delete;

private:
    assId m_id;
    std::unique_ptr<assHandle<assBaseGeneric>> m_handle = std::make_unique<assHandle<assBaseGeneric>>();
};

struct Entry {
    std::shared_ptr<HeldMapFile> held;
    // Successful GetMapFileBuffer calls not yet released, not the number of live views.
    int references = 0;
};

std::map<std::string, Entry>& Table()
{
    static std::map<std::string, Entry> table;
    return table;
}

// The buffer's exporter: keeps the asset for as long as any view of it.
struct MapFileObject {
    PyObject_HEAD
    std::shared_ptr<HeldMapFile>* held;
};

int GetBuffer(PyObject* self, Py_buffer* view, int flags)
{
    // The 1 marks the view read-only, so a request for a writable buffer fails. The view takes a
    // reference to self, which keeps the exporter and its share alive.
    const HeldMapFile& held = **reinterpret_cast<MapFileObject*>(self)->held;
    return PyBuffer_FillInfo(view, self, const_cast<uint8_t*>(held.Data()), held.Length(), 1, flags);
}

void Dealloc(PyObject* self)
{
    delete reinterpret_cast<MapFileObject*>(self)->held;
    Py_TYPE(self)->tp_free(self);
}

PyTypeObject* MapFileType()
{
    static PyBufferProcs buffer = {GetBuffer, nullptr};
    static PyTypeObject type = [] {
        PyTypeObject t = {PyVarObject_HEAD_INIT(nullptr, 0)};
        t.tp_name = "MapFile";
        t.tp_basicsize = sizeof(MapFileObject);
        t.tp_dealloc = Dealloc;
        t.tp_as_buffer = &buffer;
        t.tp_flags = Py_TPFLAGS_DEFAULT;
        t.tp_doc = "The bytes of a map file.";
        return t;
    }();
    // Runs once; a failure is remembered and every later call returns null.
    static const bool ready = PyType_Ready(&type) == 0;
    return ready ? &type : nullptr;
}

PyObject* MakeBuffer(const std::shared_ptr<HeldMapFile>& held)
{
    PyTypeObject* type = MapFileType();
    if (!type) {
        PyErr_SetString(PyExc_RuntimeError, "map file buffers are unavailable");
        return nullptr;
    }
    auto* exporter = PyObject_New(MapFileObject, type);
    if (!exporter)
        return nullptr;
    // PyObject_New runs no C++ constructors, so the shared_ptr lives on the heap and Dealloc
    // deletes it.
    exporter->held = new std::shared_ptr<HeldMapFile>(held);
    PyObject* view = PyMemoryView_FromObject(reinterpret_cast<PyObject*>(exporter));
    // The memoryview has its own reference to the exporter. If making it failed, this drops the
    // last one and frees the share.
    Py_DECREF(exporter);
    return view;
}

}  // namespace

PyObject* GetMapFileBuffer(const std::string& name)
{
    std::map<std::string, Entry>& table = Table();
    auto it = table.find(name);
    if (it == table.end()) {
        auto held = std::make_shared<HeldMapFile>(assId(name));
        if (!held->Lock())
            Py_RETURN_NONE;
        it = table.emplace(name, Entry{std::move(held), 0}).first;
    }
    PyObject* view = MakeBuffer(it->second.held);
    if (!view) {
        // The caller gets None rather than null, so no exception may stay pending.
        PyErr_Clear();
        // Only an entry just made has a count of 0; one with earlier references stays.
        if (it->second.references == 0)
            table.erase(it);
        Py_RETURN_NONE;
    }
    ++it->second.references;
    return view;
}

bool ReleaseMapFile(const std::string& name)
{
    std::map<std::string, Entry>& table = Table();
    auto it = table.find(name);
    if (it == table.end())
        return false;
    if (--it->second.references == 0)
        table.erase(it);
    return true;
}

int MapFileReferences(const std::string& name)
{
    const auto it = Table().find(name);
    return it == Table().end() ? 0 : it->second.references;
}

void ReleaseAllMapFiles()
{
    Table().clear();
}

}  // namespace Morvane
