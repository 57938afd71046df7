#include "client/mv/gameclient/screenshotlogger.h"

#include "compat/d3dx9/d3dx9tex.h"
#include "lumarc/graphics/gfxDevice.h"
#include "ostrel2/storage/stoFileUtils.h"
#include "shared/mv/util/contract.h"

#include <cstdio>

namespace Morvane {

ScreenShotLogger* ScreenShotLogger::s_instance = nullptr;

ScreenShotLogger::ScreenShotLogger()
{
    s_instance = this;
    m_settings.outputFolder.clear();
    MV_ENSURE(!IsInitialized());
}

ScreenShotLogger::~ScreenShotLogger()
{
    if (IsInitialized())
        Shutdown();
    if (s_instance == this)
        s_instance = nullptr;
}

int ScreenShotLogger::Initialize(const Settings& settings)
{
    m_settings.outputFolder.clear();
    if (settings.outputFolder.empty() || settings.firstCaptureNumber < 0 || settings.resultsName.empty() ||
        settings.resultsName.find('.') != std::string::npos)
        return -1;
    std::string folder;
    if (stoFileUtils::GetCurrentDirectory(folder) < 0)
        return -1;
    std::string relative = settings.outputFolder;
    stoFileUtils::NormalizePath(relative);
    folder += "\\" + relative;
    if (settings.clearFolder)
        stoFileUtils::DeleteDirectory(folder.c_str(), true);
    stoFileUtils::CreateDirectory(folder.c_str(), true);
    if (!stoFileUtils::IsDirectory(folder.c_str()))
        return -1;
    m_settings = settings;
    m_settings.outputFolder = folder;
    m_captureCounter = settings.firstCaptureNumber;
    MV_ENSURE(IsInitialized());
    return 0;
}

int ScreenShotLogger::Shutdown()
{
    m_settings.outputFolder.clear();
    MV_ENSURE(!IsInitialized());
    return 0;
}

std::string ScreenShotLogger::GetScreenShotName() const
{
    char name[256];
    std::snprintf(name, sizeof name, "ScreenShot_%d", m_captureCounter);
    return name;
}

int ScreenShotLogger::TakeScreenShot()
{
    const std::string path = m_settings.outputFolder + "\\" + GetScreenShotName() + ".bmp";
    gfxDevice* device = gfxDevice::Get();
    IDirect3DDevice9* d3d = device ? device->GetD3DDevice() : nullptr;
    IDirect3DSurface9* backBuffer = nullptr;
    if (!d3d || FAILED(d3d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer)) || !backBuffer)
        return -1;
    const HRESULT saved = D3DXSaveSurfaceToFile(path.c_str(), D3DXIFF_BMP, backBuffer, nullptr, nullptr);
    backBuffer->Release();
    if (FAILED(saved))
        return -1;
    ++m_captureCounter;
    return 0;
}

}  // namespace Morvane
