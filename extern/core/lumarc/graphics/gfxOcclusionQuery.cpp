/*
 * Wraps a Direct3D 9 occlusion query in a small state machine: Initialize, IssueBegin, IssueEnd,
 * then Poll until the status is eResultReady. The same query can be begun again after that without
 * a new Initialize. Failures in the issue calls go through Release, which also takes the object
 * out of the shared live set, so the caller has to initialize it again.
 */
#include "lumarc/graphics/gfxOcclusionQuery.h"

#include "compat/d3d9/d3d9.h"
#include "compat/win32/debugoutput.h"
#include "lumarc/graphics/gfxDevice.h"
#include "ostrel2/core/corErrorHandler.h"

#include <set>
#include <thread>

namespace {

const char* const kSource = "graphics/gfxOcclusionQuery";

std::set<gfxOcclusionQuery*>& Live()
{
    // Built on first use, so it does not depend on the order in which static objects are
    // initialized.
    static std::set<gfxOcclusionQuery*> live;
    return live;
}

} // namespace

bool gfxOcclusionQuery::Initialize()
{
    if (m_query)
        return true;
    gfxDevice* device = gfxDevice::Get();
    IDirect3DQuery9* query = nullptr;
    if (!device || !device->GetD3DDevice() ||
        FAILED(device->GetD3DDevice()->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query)) || !query) {
        COR_REPORT(kSource, corLevelWarning, "CreateQuery() failed");
        return false;
    }
    m_query = query;
    // Entered only once the device query exists, so a failed creation leaves nothing for
    // ReleaseAll to visit.
    Live().insert(this);
    m_status = eInitialized;
    return true;
}

void gfxOcclusionQuery::IssueBegin()
{
    if (!m_query || FAILED(m_query->Issue(D3DISSUE_BEGIN))) {
        COR_REPORT(kSource, corLevelError, "Query Failed D3DISSUE_BEGIN");
        Release();
        return;
    }
    m_status = eStarted;
}

void gfxOcclusionQuery::IssueEnd()
{
    if (!m_query || FAILED(m_query->Issue(D3DISSUE_END))) {
        COR_REPORT(kSource, corLevelError, "Query Failed D3DISSUE_END");
        Release();
        return;
    }
    m_status = eSubmitted;
}

namespace {
gfxOcclusionQuery::SleepFunc g_waitSleep = nullptr;
}

void gfxOcclusionQuery::SetWaitSleep(SleepFunc sleep)
{
    g_waitSleep = sleep;
}

int32_t gfxOcclusionQuery::Poll(bool wait)
{
    // Without a submitted query there is nothing to fetch, and the status is returned unchanged.
    if (m_status != eSubmitted || !m_query)
        return m_status;
    HRESULT hr = S_FALSE;
    // A waiting poll tries up to 1000 times with 1 ms pauses, so about a second or more. Without
    // wait there is one try and no flush; a result that is not ready leaves the status at
    // eSubmitted for a later poll.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        DWORD pixels = 0;
        hr = m_query->GetData(&pixels, sizeof pixels, wait ? D3DGETDATA_FLUSH : 0);
        if (hr == S_OK) {
            m_result = pixels;
            m_status = eResultReady;
            break;
        }
        if (!wait || hr == D3DERR_DEVICELOST)
            break;
        if (g_waitSleep)
            g_waitSleep(1);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (hr == D3DERR_DEVICELOST) {
        OutputDebugStringA("Query Device Lost");
        COR_REPORT(kSource, corLevelDebug, "Query Device Lost");
        Release();
        return m_status;
    }
    if (!wait || hr == S_OK)
        return m_status;
    if (hr != S_FALSE) {
        OutputDebugStringA("Query Timed Out");
        COR_REPORT(kSource, corLevelDebug, "Query GetData(D3DGETDATA_FLUSH) Timed Out");
    }
    Release();
    return m_status;
}

void gfxOcclusionQuery::Release()
{
    Live().erase(this);
    if (m_query)
        m_query->Release();
    m_query = nullptr;
    m_status = eUninitialized;
    m_result = 0xFFFFFFFFu;
}

void gfxOcclusionQuery::ReleaseIfInitialized()
{
    if (m_query)
        Release();
}

void gfxOcclusionQuery::ReleaseAll()
{
    // Release erases the object from the set, which ends the loop. The first element is looked up
    // afresh each time because the erase invalidates its iterator.
    while (!Live().empty())
        (*Live().begin())->Release();
}

int gfxOcclusionQuery::LiveCount() { return int(Live().size()); }
