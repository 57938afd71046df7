/*
 * Builds the whole start zone from a seed: the writers fill a work folder, most of the results go
 * into one pack, and the files read by path are moved out beside it. WriteStartZone runs the
 * steps, with WorkAssets serving the work folder to the writers that read files back. One flag,
 * ok, runs through them: after the first failure the later writers are skipped and their error
 * text is kept, while the cleaning up still happens. WritePack takes its files by name, so a file
 * that a writer adds must also join the list of names or the loose files.
 */
#include "tools/zonegen/zonewriter.h"

#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/assets/assPackEntryTable.h"
#include "ostrel2/storage/stoPackOSFile.h"
#include "ostrel2/thread/thrThreading.h"
#include "shared/mv/terrain/terrainmanagerbase.h"
#include "tools/zonegen/blobtexture.h"
#include "tools/zonegen/bodytable.h"
#include "tools/zonegen/geometrywriter.h"
#include "tools/zonegen/lightswriter.h"
#include "tools/zonegen/skywriter.h"
#include "tools/zonegen/startbodies.h"
#include "tools/zonegen/startflora.h"
#include "tools/zonegen/startpeople.h"
#include "tools/zonegen/startsmoke.h"
#include "tools/zonegen/startsparks.h"
#include "tools/zonegen/startterrain.h"
#include "tools/zonegen/startskylayers.h"
#include "tools/zonegen/startwater.h"
#include "tools/zonegen/terrainwriter.h"
#include "tools/zonegen/texturewriter.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace Morvane::zonegen {

namespace fs = std::filesystem;

namespace {

// Lies inside the zone's own folder, so the finished files can be renamed into place instead of
// copied.
constexpr const char* kWorkFolder = "zonegen.work";

// Replaces what `out` held; an empty file gives an empty vector and still counts as read.
bool ReadWhole(const std::string& path, std::vector<char>& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The files into a new pack at `path`, in the order given, stored as they
// are: the same files give the same bytes.
bool WritePack(const std::string& folder, const std::vector<std::string>& names, const std::string& path,
               std::string& error)
{
    // The pack grows under another name and takes its final one only when complete, so a run that
    // fails midway leaves an earlier pack at `path` as it was.
    const std::string partial = path + ".partial";
    std::error_code ignored;
    // Clears what a run cut short may have left; that there is usually nothing to remove is no
    // error.
    fs::remove(partial, ignored);
    assPackEntryTable table;
    bool ok = true;
    {
        // The block ends the pack object's life before the rename below, so the file is no longer
        // held open when it changes its name.
        stoPackOSFile pack(false);
        if (pack.Open(partial.c_str(), table) != 0) {
            error = "cannot create the pack " + partial;
            return false;
        }
        for (const std::string& name : names) {
            std::vector<char> bytes;
            if (!ReadWhole(folder + name, bytes)) {
                error = "the writers left no file " + folder + name;
                ok = false;
                break;
            }
            stoPackEntry entry;
            if (pack.WriteEntry(name.c_str(), bytes.data(), uint32_t(bytes.size()), entry) != 0) {
                error = "cannot write " + name + " into the pack " + partial;
                ok = false;
                break;
            }
            // The bytes go in uncompressed, so the original size is the stored size. The entry
            // joins the table only after its write worked.
            entry.originalSize = uint32_t(bytes.size());
            table.Append(entry.name, entry);
        }
        // The index comes last because the table is complete only once each file has been written.
        if (ok && pack.WriteIndex(table) != 0) {
            error = "cannot write the index of the pack " + partial;
            ok = false;
        }
        // Close runs after a failed write too, but its own error is reported only if there was
        // none before, so the first cause is the one the caller sees.
        if (pack.Close() != 0 && ok) {
            error = "cannot close the pack " + partial;
            ok = false;
        }
    }
    if (ok) {
        std::error_code failed;
        fs::rename(partial, path, failed);
        // The file layer makes files for its owner alone; a data file of
        // the build is for everyone to read.
        if (!failed)
            fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                      fs::perms::others_read,
                            failed);
        if (failed) {
            error = "cannot rename " + partial + " to " + path + ": " + failed.message();
            ok = false;
        }
    }
    // Only a failed run still has a partial file to remove; the rename has taken it away
    // otherwise.
    if (!ok)
        fs::remove(partial, ignored);
    return ok;
}

// The asset manager the terrain manager reads its own files back through,
// serving the work folder, for the writers' lifetime.
class WorkAssets {
public:
    // The search paths are shared by the whole process, so they are emptied before the two folders
    // go in: the work folder for the files just written, the other for the compiled effects. They
    // are set before the manager is made.
    explicit WorkAssets(const std::string& folder)
    {
        thrEnableThreading();
        assSearchPaths::Instance().Clear();
        assSearchPaths::Instance().AddPath(folder.c_str(), ".*");
        assSearchPaths::Instance().AddPath(CompiledEffectsFolder(), ".*");
        m_assets = std::make_unique<assManager>();
        m_assets->AddResolver(new assFileNameResolver());
    }
    ~WorkAssets()
    {
        // Undoes the constructor in reverse: the resolver made there with new goes first, then the
        // manager, then the paths. Afterwards WriteStartZone can run again, as it refuses to start
        // while a manager exists.
        m_assets->DeleteResolvers();
        m_assets.reset();
        assSearchPaths::Instance().Clear();
    }
    WorkAssets(const WorkAssets&) = delete;
    WorkAssets& operator=(const WorkAssets&) = delete;

private:
    std::unique_ptr<assManager> m_assets;
};

}  // namespace

const char* CompiledEffectsFolder()
{
    // The path is fixed when the tool is compiled, through the macro.
    return MV_ZONEGEN_EFFECTS;
}

std::string ZoneFolder(const std::string& dataFolder)
{
    // Both "data" and "data/" give "data/maps/start/". An empty folder gets no slash and gives the
    // relative "maps/start/", not a path from the root.
    std::string folder = dataFolder;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + "maps/" + StartTerrain::kMapName + "/";
}

std::string VisFileName()
{
    return StartBodies::kVisFileName;
}

std::string BodyTableName()
{
    return BodyTable::kFileName;
}

std::string WaterTableName()
{
    return StartWater::kTableName;
}

std::string TerrainPackName()
{
    return TerrainManagerBase::FilePrefix(StartTerrain::kTerrainId) + "terrain.glm";
}

// The placed lights, read by path beside the pack, and the lantern
// template the houses' lantern points name, which the pack holds.
static bool WriteStartLights(uint32_t seed, const std::string& work, std::string& error)
{
    // The terrain is made anew from the seed; as it is a pure function of it, the lights stand on
    // the same ground the terrain files hold.
    const std::vector<StartLights::Placed> lights = StartLights::Place(StartTerrain(seed));
    return WriteLightsFile(lights, work + StartLights::kFileName, error) &&
           WriteLanternTemplate(work + StartLanterns::kTemplateName, error);
}

bool WriteStartZone(uint32_t seed, const std::string& dataFolder, std::string& error)
{
    // WorkAssets makes a manager of its own and clears the shared search paths, which would pull
    // them from under one already running.
    if (assManager::GetInstance()) {
        error = "an asset manager is running already";
        return false;
    }
    const std::string folder = ZoneFolder(dataFolder);
    const std::string work = folder + kWorkFolder + "/";
    std::error_code failed;
    // Old contents go first, since a file left from an earlier run could hide that a writer made
    // none this time.
    fs::remove_all(work, failed);
    fs::create_directories(work, failed);
    if (failed) {
        error = "cannot make the folder " + work + ": " + failed.message();
        return false;
    }

    // Worked out once and given to both the visibility file and the body table, so the two
    // describe the same bodies in the same order.
    const std::vector<StartBodies::Placement> placed = StartBodies::Place(StartTerrain(seed));
    bool ok;
    {
        // The manager lives for this block alone. The workshop is declared after it and so is
        // destroyed before it.
        WorkAssets assets(folder + kWorkFolder);
        // The chain stops at the first writer that fails, which leaves that writer's message in
        // `error`.
        ok = WriteTerrainFiles(StartTerrain(seed), work, error) && WriteLayerTextures(seed, work, error) &&
             WriteSky(work, error);
        ok = ok && WriteBlobTexture(work, error);
        GeometryWorkshop workshop;
        ok = ok && workshop.Open(error) && WriteFloraGeometry(workshop, work, error) &&
             WriteBodyGeometry(workshop, seed, work, error) && WriteSmoke(workshop, work, error) &&
             WriteSparks(workshop, work, error) &&
             WritePeople(workshop, work, error) &&
             WriteWater(workshop, work, error) &&
             WriteSkyLayers(workshop, work, error);
        // The visibility sets render on an engine device of their own.
        workshop.Close();
        ok = ok && WriteVisFile(StartTerrain(seed), placed, work + StartBodies::kVisFileName, error) &&
             WriteBodyTable(placed, work + BodyTable::kFileName, error);
    }
    // Once the workshop's device is gone: the lights' property sets alone
    // are written, without engine lights of their own.
    ok = ok && WriteStartLights(seed, work, error);
    // The list holds what the pack must contain, whether or not the writers made it; WritePack
    // fails on a name with no file behind it.
    std::vector<std::string> names = TerrainFileNames();
    for (const LayerFile& layer : kLayerFiles)
        names.push_back(layer.texture);
    names.push_back(StartSky::kFileName);
    names.push_back(BlobTexture::kFileName);
    for (const StartFlora::Plant& plant : StartFlora::kPlants)
        names.push_back(plant.geometry);
    for (const std::string& name : StartBodies::FileNames())
        names.push_back(name);
    for (const std::string& name : StartPeople::FileNames())
        names.push_back(name);
    for (const std::string& name : StartSmoke::FileNames())
        names.push_back(name);
    for (const std::string& name : StartSparks::FileNames())
        names.push_back(name);
    names.push_back(StartWater::kGeometry);
    for (const std::string& name : StartSkyLayers::FileNames())
        names.push_back(name);
    names.push_back(StartLanterns::kTemplateName);
    // WritePack keeps the order it is given, so sorting makes the pack's bytes independent of the
    // order in which the lists above are joined.
    std::sort(names.begin(), names.end());
    ok = ok && WritePack(work, names, folder + TerrainPackName(), error);
    // The visibility file and the body table are read by path, not through
    // the pack.
    const std::pair<const char*, const char*> loose[] = {{StartBodies::kVisFileName, "the visibility file"},
                                                         {BodyTable::kFileName, "the body table"},
                                                         {StartWater::kTableName, "the water's table"},
                                                         {StartLights::kFileName, "the lights file"}};
    // The loose files move only after the pack is in place, and the loop ends at the first that
    // cannot be moved.
    for (const auto& [name, what] : loose) {
        if (!ok)
            break;
        std::error_code failed;
        const std::string path = folder + name;
        fs::rename(work + name, path, failed);
        if (!failed)
            fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                      fs::perms::others_read,
                            failed);
        if (failed) {
            error = std::string("cannot move ") + what + " to " + path + ": " + failed.message();
            ok = false;
        }
    }

    std::error_code ignored;
    // Runs after success and failure alike; trouble in removing the folder does not change the
    // result.
    fs::remove_all(work, ignored);
    return ok;
}

}  // namespace Morvane::zonegen
