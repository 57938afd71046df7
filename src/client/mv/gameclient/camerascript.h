#pragma once
// Camera scripts: numbered key poses of the camera, each reached in its move
// time and held for its hold time, then a timed return to where the camera
// was when the script began. The game's scripts build them through the
// world object ("AddCameraScript", "ClearCameraScripts") into one
// process-wide registry by id; the scripted camera plays them. Main thread
// only.
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/math/matVector3.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

typedef struct _object PyObject;

namespace Morvane {

struct CameraKey {
    matVector3 position{0.0f, 0.0f, 0.0f};
    matQuaternion orientation{matIdentity};
    float zoom = 1.0f;
    int32_t moveTime = 0;
    int32_t holdTime = 0;
};

class CameraScript {
public:
    explicit CameraScript(int32_t returnTime) : m_returnTime(returnTime) { m_keys.reserve(100); }
    virtual ~CameraScript() = default;

    // A taken index keeps its key.
    void AddKey(const matVector3& position, const matQuaternion& orientation, int32_t index, float zoom,
                int32_t moveTime, int32_t holdTime);
    bool HasKey(int32_t index) const { return m_keys.count(index) != 0; }
    // The defaults below for a missing index.
    matVector3 GetKeyPosition(int32_t index) const;
    matQuaternion GetKeyOrientation(int32_t index) const;
    float GetKeyZoom(int32_t index) const;
    int32_t GetKeyMoveTime(int32_t index) const;
    int32_t GetKeyHoldTime(int32_t index) const;
    const CameraKey* FindKey(int32_t index) const;
    int32_t GetReturnTime() const { return m_returnTime; }
    size_t GetKeyCount() const { return m_keys.size(); }

    CameraScript(const CameraScript&) = delete;
    CameraScript& operator=(const CameraScript&) = delete;

private:
    std::unordered_map<int32_t, std::unique_ptr<CameraKey>> m_keys;
    int32_t m_returnTime;
};

// The registry takes the script; an id that is taken keeps its script and
// the new one is deleted (false then).
bool RegisterCameraScript(int32_t id, CameraScript* script);
CameraScript* FindCameraScript(int32_t id);
void ClearCameraScripts();
size_t GetCameraScriptCount();

// The world object's script methods: "AddCameraScript" (id, return time,
// list of 10-tuples (x, y, z, w, qx, qy, qz, zoom, move ms, hold ms)), every
// item checked before anything is made, and "ClearCameraScripts".
PyObject* PyAddCameraScript(PyObject* self, PyObject* args);
PyObject* PyClearCameraScripts(PyObject* self, PyObject* args);

}  // namespace Morvane
