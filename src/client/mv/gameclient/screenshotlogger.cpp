/*
 * Saves the back buffer as numbered bitmaps and records statistics with each one. Initialize
 * checks and creates the output folder and adds the four built-in collectors; a non-empty output
 * folder is what marks the logger as initialised. TakeScreenShot writes the image, lets each
 * collector fill its own section of a new capture, rewrites the text and HTML reports from all
 * captures held, and only then raises the capture number. The collectors read the client's live
 * objects and cope with their absence, so a capture may have missing values or empty sections.
 */
#include "client/mv/gameclient/screenshotlogger.h"

#include "client/mv/gameclient/gameclient.h"
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/deferredlightingphase.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "compat/d3dx9/d3dx9tex.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "lumarc/graphics/gfxStatsMonitor.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/math/matProperty.h"
#include "ostrel2/storage/stoFileUtils.h"
#include "shared/mv/util/contract.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace Morvane {

namespace {

namespace fs = std::filesystem;

std::string Int(int v)
{
    char text[128];
    std::snprintf(text, sizeof text, "%d", v);
    return text;
}

// Three decimals at all times: 59.94 becomes "59.940".
std::string Float(float v)
{
    char text[128];
    std::snprintf(text, sizeof text, "%1.3f", double(v));
    return text;
}

// Null without a client, and possibly null with one, so callers test the result.
WorldSceneManager* Scene()
{
    GameClient* client = GameClient::Get();
    return client ? client->GetSceneManager() : nullptr;
}

// A missing view or device leaves its line out, while the frame rate falls back to 0.000 and the
// quality level to -1. WriteHtmlReport looks up "FPS" and "Screen Shot" by these exact keys for
// its headings and image links, so renaming them here would leave those empty.
class CollectorBasic : public ScreenShotLogger::StatCollector {
public:
    void Collect(ScreenShotLogger::Section& section) override
    {
        GameClient* client = GameClient::Get();
        section["FPS"] = Float(client ? client->GetFrameRate() : 0.0f);
        WorldSceneManager* scene = Scene();
        if (gfxView* view = scene ? scene->GetView() : nullptr)
            section["Location"] = matVector3ToString(view->GetCamera().GetPosition());
        if (gfxDevice* device = gfxDevice::Get()) {
            const D3DPRESENT_PARAMETERS& pp = device->GetPresentParameters();
            section["Resolution"] = Int(int(pp.BackBufferWidth)) + "x" + Int(int(pp.BackBufferHeight));
        }
        const VisualQuality* quality = VisualQuality::GetSingleton();
        section["Graphics Mode"] = VisualQuality::GetLevelName(quality ? quality->GetLevel() : -1);
        // The name comes from the capture number, which has not been raised yet, so it matches the
        // bitmap just saved.
        if (ScreenShotLogger* logger = ScreenShotLogger::GetInstance())
            section["Screen Shot"] = logger->GetScreenShotName();
    }
};

// Without a scene or body container the section stays empty, and the reports then show its heading
// alone.
class CollectorBSP : public ScreenShotLogger::StatCollector {
public:
    void Collect(ScreenShotLogger::Section& section) override
    {
        WorldSceneManager* scene = Scene();
        BodyContainerAABSP* container = scene ? scene->GetBodyContainer() : nullptr;
        if (!container)
            return;
        const BodyContainerAABSP::Stats& stats = container->GetStats();
        section["Objects in BSP"] = Int(stats.objectsInBSP);
        section["Objects Not in BSP"] = Int(stats.objectsNotInBSP);
        section["Nodes in View Frustum"] = Int(stats.frustumNodes);
        section["Nodes in View Frustum (after PVS)"] = Int(stats.visibleNodes);
        section["Camera Node"] = Int(stats.cameraLeaf);
        section["Objects in View Frustum (after PVS and distance culling)"] = Int(scene->GetNumVisibleBodies());
        section["Dynamically Occluded Objects - Occluded"] = Int(scene->GetNumOccluded());
        section["Dynamically Occluded Objects - Visible"] = Int(scene->GetNumOcclusionVisible());
        section["Dynamically Occluded Objects - Tested"] = Int(scene->GetNumOcclusionQueries());
    }
};

// Groups 0 to 3 as the monitor counts them, 4 their sum (which the monitor
// wraps rather than overflows).
int GetRenderCounter(int group, int counter)
{
    // Zero stands in for a missing monitor. CollectorRender tests for the monitor before it asks,
    // so the zeros it prints are real counts.
    const gfxStatsMonitor* monitor = gfxStatsMonitor::GetInstance();
    return monitor ? monitor->GetCounter(group, counter) : 0;
}

// The plain rows show the total over groups 0 to 3, the marked rows group 0 (Scene) and group 1
// (UI). Scene and UI need not add up to the total: with counts of 900, 50, 30 and 20 the rows read
// 1000, 900 and 50.
class CollectorRender : public ScreenShotLogger::StatCollector {
public:
    void Collect(ScreenShotLogger::Section& section) override
    {
        if (!gfxStatsMonitor::GetInstance()) {
            section["Render Stats"] = "Not Available (gfxStatsMonitor not active)";
            return;
        }
        const struct {
            const char* name;
            int counter;
        } kSplit[] = {{"Triangles", gfxStatsMonitor::eTriangles},
                      {"Draw Calls", gfxStatsMonitor::eDrawCalls},
                      {"Texture Changes", gfxStatsMonitor::eTextureChanges},
                      {"Texture Working Set [MB]", gfxStatsMonitor::eTextureWorkingSetMB}};
        for (const auto& s : kSplit) {
            section[s.name] = Int(GetRenderCounter(4, s.counter));
            section[std::string(s.name) + " (Scene)"] = Int(GetRenderCounter(0, s.counter));
            section[std::string(s.name) + " (UI)"] = Int(GetRenderCounter(1, s.counter));
        }
        section["Shader Changes"] = Int(GetRenderCounter(4, gfxStatsMonitor::eShaderChanges));
        section["Shader Instance Changes"] = Int(GetRenderCounter(4, gfxStatsMonitor::eShaderInstanceChanges));
    }
};

class CollectorLight : public ScreenShotLogger::StatCollector {
public:
    void Collect(ScreenShotLogger::Section& section) override
    {
        gfxPhaseManager* phases = gfxPhaseManager::Get();
        WorldSceneManager* scene = Scene();
        gfxView* view = scene ? scene->GetView() : nullptr;
        if (!phases || !view)
            return;
        const uint32_t id = phases->GetPhaseID("DeferredLighting");
        // An id without a group means there is no such phase to ask, and the section stays empty.
        if (gfxPhaseManager::GroupOf(id) < 0)
            return;
        // The cast yields null both for a missing group and for one of another class, so one test
        // covers the two.
        auto* phase = dynamic_cast<DeferredLightingPhase*>(view->GetDisplayList().GetGroup(id));
        if (!phase)
            return;
        using P = DeferredLightingPhase;
        const struct {
            const char* name;
            P::Statistic statistic;
        } kRows[] = {{"Directional Lights", P::kDirectionalLights},
                     {"Directional Lights (Shadow Casting)", P::kShadowedDirectionalLights},
                     {"Hemispheric Lights", P::kHemisphericLights},
                     {"Point Lights", P::kPointLights},
                     {"Point Lights (Shadow Casting)", P::kShadowedPointLights},
                     {"Plane Lights", P::kPlaneLights},
                     {"Plane Lights (Shadow Casting)", P::kShadowedPlaneLights},
                     {"Spot Lights", P::kSpotLights},
                     {"Spot Lights (Shadow Casting)", P::kShadowedSpotLights},
                     {"Shadowmaps Rendered (Global)", P::kGlobalShadowMaps},
                     {"Shadowmaps Rendered (2D)", P::k2DShadowMaps},
                     {"Shadowmaps Rendered (Cube)", P::kCubeShadowMaps}};
        for (const auto& row : kRows)
            section[row.name] = Int(phase->GetStatistic(row.statistic));
    }
};

// The entry of `folder` a name reaches as the file layer looks names up:
// the entry of that spelling, else one whose name differs only in letter
// case.
fs::path Reached(const fs::path& folder, const std::string& name)
{
    // symlink_status looks at the link and not at its target, so a link that points nowhere still
    // counts as an entry. If nothing matches or the folder cannot be listed, the name comes back
    // as given.
    std::error_code failed;
    if (fs::exists(fs::symlink_status(folder / name, failed)))
        return folder / name;
    for (auto it = fs::directory_iterator(folder, failed); !failed && it != fs::directory_iterator();
         it.increment(failed))
        if (strcasecmp(it->path().filename().c_str(), name.c_str()) == 0)
            return it->path();
    return folder / name;
}

// A plain folder name below the working directory: not empty, not rooted,
// no "..", and no component already there that is a symbolic link — split
// at either separator and looked up as the file layer does, so that
// "\LINK\x" cannot reach through a link named "link".
bool SafeFolder(const std::string& workingDirectory, const std::string& relative)
{
    // Tests on the text alone come first, before the disk is looked at. A colon is refused
    // anywhere in the path.
    if (relative.empty() || !stoFileUtils::StaysBelowFolder(relative) || relative.find(':') != std::string::npos)
        return false;
    std::string plain = relative;
    std::replace(plain.begin(), plain.end(), '\\', '/');
    fs::path at(workingDirectory);
    for (const fs::path& part : fs::path(plain)) {
        const std::string name = part.string();
        // A trailing separator gives an empty last component, so "shots/" is refused while "shots"
        // passes.
        if (name.empty() || name == "." || name == "..")
            return false;
        // The walk goes on from the entry found on disk, not from the spelling asked for. For
        // "Shots/Day1" with a folder "shots" present, "Day1" is looked up inside "shots".
        at = Reached(at, name);
        std::error_code failed;
        // A component that does not exist yet is not a link and passes, since Initialize creates
        // the missing folders afterwards.
        if (fs::is_symlink(fs::symlink_status(at, failed)))
            return false;
    }
    return true;
}

// One pass over the characters, so the ampersands it writes are not escaped a second time. The
// double quote matters because the image name goes inside a quoted attribute.
std::string Escape(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c; break;
        }
    }
    return out;
}

}  // namespace

ScreenShotLogger* ScreenShotLogger::s_instance = nullptr;

// The logger made last becomes the instance. An empty output folder is the state before Initialize
// and after Shutdown.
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
    // AddCollector also works before Initialize, so collectors may be left even if Shutdown did
    // not run.
    DeleteCollectors();
    // An older logger that goes away must not clear the pointer to a newer one.
    if (s_instance == this)
        s_instance = nullptr;
}

// The map owns its collectors through raw pointers; it is emptied at once so that none of them can
// be reached or deleted again.
void ScreenShotLogger::DeleteCollectors()
{
    for (auto& [name, collector] : m_collectors)
        delete collector;
    m_collectors.clear();
}

// Returns 0, or -1 when a setting or the folder is refused. The stored folder is cleared first, so
// a failed second call leaves the logger uninitialised instead of running on its old settings.
int ScreenShotLogger::Initialize(const Settings& settings)
{
    m_settings.outputFolder.clear();
    // The results name takes no dot because TakeScreenShot appends the extensions itself:
    // "results" gives "results.txt" and "results.html".
    if (settings.outputFolder.empty() || settings.firstCaptureNumber < 0 || settings.resultsName.empty() ||
        settings.resultsName.find('.') != std::string::npos)
        return -1;
    std::string folder;
    // The working directory is put in front of the relative folder once, here, so a later change
    // of directory does not move the output.
    if (stoFileUtils::GetCurrentDirectory(folder) < 0 || folder.empty() || folder.size() > kMaxWorkingDirectory)
        return -1;
    std::string relative = settings.outputFolder;
    stoFileUtils::NormalizePath(relative);
    if (!SafeFolder(folder, relative))
        return -1;
    if (folder.back() != '/')
        folder += '/';
    folder += relative;
    // SafeFolder must have passed before this point: an empty relative path, for one, would leave
    // the working directory itself as the folder to delete.
    if (settings.clearFolder)
        stoFileUtils::DeleteDirectory(folder.c_str(), true);
    stoFileUtils::CreateDirectory(folder.c_str(), true);
    // The results of deleting and creating are not looked at; what counts is that the folder is
    // there in the end, whether new or old.
    if (!stoFileUtils::IsDirectory(folder.c_str()))
        return -1;
    // Copied only after the checks have passed. The copy brings the relative folder with it, so
    // the full path has to be set after it.
    m_settings = settings;
    m_settings.outputFolder = folder;
    m_captureCounter = settings.firstCaptureNumber;
    // A logger initialised again keeps the collectors it has; a refused
    // new one is not left behind.
    const std::pair<const char*, StatCollector*> collectors[] = {{"Basic", new CollectorBasic},
                                                                  {"BSP", new CollectorBSP},
                                                                  {"Renderer", new CollectorRender},
                                                                  {"Lights", new CollectorLight}};
    for (const auto& [name, collector] : collectors)
        if (AddCollector(name, collector) < 0)
            delete collector;
    MV_ENSURE(IsInitialized());
    return 0;
}

// Collectors added from outside are deleted too and must be added again after the next Initialize.
int ScreenShotLogger::Shutdown()
{
    DeleteCollectors();
    m_settings.outputFolder.clear();
    MV_ENSURE(!IsInitialized());
    return 0;
}

// On 0 the logger owns the collector and will delete it. On -1, for a null argument or a name
// already taken, it stays with the caller.
int ScreenShotLogger::AddCollector(const char* name, StatCollector* collector)
{
    if (!collector || !name || m_collectors.count(name))
        return -1;
    m_collectors[name] = collector;
    return 0;
}

// The logger keeps ownership: the pointer is good only until the collectors are deleted. An
// unknown name gives null.
ScreenShotLogger::StatCollector* ScreenShotLogger::GetCollector(const char* name) const
{
    if (!name)
        return nullptr;
    auto it = m_collectors.find(name);
    return it == m_collectors.end() ? nullptr : it->second;
}

// The name has no folder and no extension, and the number is not padded: 7 gives "ScreenShot_7".
std::string ScreenShotLogger::GetScreenShotName() const
{
    char name[256];
    std::snprintf(name, sizeof name, "ScreenShot_%d", m_captureCounter);
    return name;
}

void ScreenShotLogger::CollectStatistics(Capture& capture)
{
    capture.clear();
    // Indexing creates the section before the collector runs, so each collector has its heading in
    // the reports even if it writes nothing.
    for (auto& [name, collector] : m_collectors)
        collector->Collect(capture[name]);
}

// With a section, only that section is searched and its value is returned even if empty. Without
// one, the first section holding a non-empty value for the key wins. Whatever is missing comes
// back as an empty string.
std::string ScreenShotLogger::FindValue(const Capture& capture, const char* section, const char* key)
{
    if (!key)
        return "";
    if (section) {
        auto s = capture.find(section);
        if (s == capture.end())
            return "";
        auto v = s->second.find(key);
        return v == s->second.end() ? "" : v->second;
    }
    for (const auto& [name, values] : capture) {
        auto v = values.find(key);
        if (v != values.end() && !v->second.empty())
            return v->second;
    }
    return "";
}

// Returns 0 once the image is saved, whether or not the reports could be written. If the image
// fails, no capture is recorded and the number stays, so the next attempt uses the same file name.
int ScreenShotLogger::TakeScreenShot()
{
    if (!IsInitialized())
        return -1;
    const std::string path = m_settings.outputFolder + "/" + GetScreenShotName() + ".bmp";
    gfxDevice* device = gfxDevice::Get();
    IDirect3DDevice9* d3d = device ? device->GetD3DDevice() : nullptr;
    IDirect3DSurface9* backBuffer = nullptr;
    if (!d3d || FAILED(d3d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer)) || !backBuffer)
        return -1;
    const HRESULT saved = D3DXSaveSurfaceToFile(path.c_str(), D3DXIFF_BMP, backBuffer, nullptr, nullptr);
    // GetBackBuffer added a reference to the surface. It is released before the result is tested,
    // so that both ways out give it back.
    backBuffer->Release();
    if (FAILED(saved))
        return -1;
    m_captures.emplace_back();
    CollectStatistics(m_captures.back());
    const std::string results = m_settings.outputFolder + "/" + m_settings.resultsName;
    // Both reports are written from scratch with every capture held, so after each shot they are
    // complete on disk.
    WriteTextReport(results + ".txt");
    WriteHtmlReport(results + ".html");
    // Last, because the bitmap's path and the "Screen Shot" value both come from the number and
    // have to agree.
    ++m_captureCounter;
    return 0;
}

// Opening for writing empties the old report first. If the file cannot be opened, the report is
// skipped without an error to the caller.
void ScreenShotLogger::WriteTextReport(const std::string& path) const
{
    FILE* f = std::fopen(path.c_str(), "wt");
    if (!f)
        return;
    for (const Capture& capture : m_captures) {
        for (const auto& [name, values] : capture) {
            std::fprintf(f, "[%s]\n", name.c_str());
            // The width of the longest key in the section lines up the equals signs. Next to
            // "Graphics Mode" with 13 characters, "FPS" gets 10 spaces.
            std::size_t width = 0;
            for (const auto& [key, value] : values)
                width = std::max(width, key.size());
            if (width > 0)
                for (const auto& [key, value] : values)
                    std::fprintf(f, "%s%s = %s\n", key.c_str(), std::string(width - key.size(), ' ').c_str(),
                                 value.c_str());
            std::fputs("\n", f);
        }
        // A line of 64 # signs closes each capture.
        std::fprintf(f, "\n%s\n", std::string(64, '#').c_str());
    }
    std::fclose(f);
}

void ScreenShotLogger::WriteHtmlReport(const std::string& path) const
{
    FILE* f = std::fopen(path.c_str(), "wt");
    if (!f)
        return;
    std::fputs("<html>\n<head>\n<title>Screen Shots with Metrics</title>\n</head>\n<body>\n", f);
    // Counts the captures in this report from 1, apart from the numbers in the file names. With a
    // first capture number of 5, "Capture 1" shows ScreenShot_5.bmp.
    int number = 1;
    for (const Capture& capture : m_captures) {
        std::fprintf(f, "<h3>Capture %d (%s FPS)</h3>\n", number++, Escape(FindValue(capture, nullptr, "FPS")).c_str());
        // The bare file name is enough, since the report lies in the same folder as the bitmaps.
        std::fprintf(f, "<img src=\"%s.bmp\">\n", Escape(FindValue(capture, nullptr, "Screen Shot")).c_str());
        for (const auto& [name, values] : capture) {
            std::fprintf(f, "<h4>%s</h4>\n<table border=1 cellpadding=5>\n", Escape(name).c_str());
            for (const auto& [key, value] : values)
                std::fprintf(f, "<tr> <td>%s</td> <td>%s</td> </tr>\n", Escape(key).c_str(), Escape(value).c_str());
            std::fputs("</table>\n", f);
        }
    }
    std::fputs("</body>\n</html>\n", f);
    std::fclose(f);
}

}  // namespace Morvane
