/*
 * Hands the view to the scripted camera: `Enter` begins the cut on it, `RunCameraScript` starts a
 * script, and `Update` advances it, carries the audio listener along and queues the end event.
 * Movement and mouse input do nothing here. The camera holds the playback state; this class keeps
 * none of its own.
 */
#include "client/mv/gameclient/usercontrollerstatecameracut.h"

#include "client/mv/gameclient/cameracontroller.h"
#include "client/mv/gameclient/camerascript.h"
#include "client/mv/gameclient/entitymanager.h"
#include "shared/mv/util/errorreport.h"

#include <cstdio>

namespace Morvane {

namespace {

constexpr const char* kSource = "src/client/mv/gameclient/usercontrollerstatecameracut";
constexpr int kMissingScriptLine = 110;

}  // namespace

UserControllerStateCameraCut::UserControllerStateCameraCut(CameraControllerScripted* camera,
                                                           ClientMovingEntityController* controller)
    : m_camera(camera), m_controller(controller)
{
}

UserControllerStateCameraCut::~UserControllerStateCameraCut() { delete m_camera; }

void UserControllerStateCameraCut::Enter() { m_camera->BeginCut(); }

void UserControllerStateCameraCut::RunCameraScript(int32_t id)
{
    // An unknown id only raises a warning; the camera is not touched, so a script already playing
    // goes on.
    if (!FindCameraScript(id)) {
        char text[64];
        std::snprintf(text, sizeof text, "Script %d not found!", int(id));
        ReportErrorOrAbort(LEVEL_WARNING, "Morvane::UserControllerStateCameraCut::RunCameraScript", text, kSource,
                           kMissingScriptLine);
        return;
    }
    m_camera->Start(id);
}

void UserControllerStateCameraCut::CancelCameraScript()
{
    if (m_camera->IsPlaying() && !m_camera->IsFinished())
        m_camera->Finish();
}

bool UserControllerStateCameraCut::Update(int32_t elapsedMs)
{
    const bool result = m_camera->Update(elapsedMs);
    const matVector3& at = m_camera->GetPosition();
    PlaceAudioListener(at.x, at.y, at.z, m_camera->GetFinalOrientation());
    // Tested after the camera's update, so a script that ends in this frame is reported in this
    // frame.
    if (m_camera->IsFinished())
        EntityManager::Queue(kCurrentInputStateId, 0, "OnCameraScriptFinished", "()");
    return result;
}

}  // namespace Morvane
