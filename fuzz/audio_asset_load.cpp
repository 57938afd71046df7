// Arbitrary bytes as a sound's asset: loaded through the wait list into the
// sound system's memory (every byte, nothing beyond), cached and started by
// an audio object; then the four file callbacks driven with handle numbers,
// offsets, origins and counts taken from the input.
#include "client/mv/audio/audiocache.h"
#include "client/mv/audio/audiomanager.h"
#include "fuzz/sound_fuzz.h"
#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/assets/assResolver.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The current input, set before each load, because the resolver and its blocks are reached through
// the asset manager and cannot be handed it directly.
std::string g_bytes;

// Offers the input as a stream only; the request for a memory copy fails with -1 and a null
// result. Each acquired stream is a new object, which the matching release deletes.
class InputBlock : public assBlock {
public:
    InputBlock(const assId& id, assHandleMetaInterface* meta, assContextBase* context) : assBlock(id, meta, context) {}
    assBlock* Clone() override { return new InputBlock(m_loadId, m_meta, m_current ? m_current->context : nullptr); }
    int AcquireAssetData(stoFile** out) override
    {
        *out = new stoFileMemory(g_bytes.data(), int(g_bytes.size()));
        return 0;
    }
    void ReleaseAssetData(stoFile* stream) override { delete stream; }
    int AcquireAssetDataMemory(stoFileMemory** out) override
    {
        *out = nullptr;
        return -1;
    }
    void ReleaseAssetDataMemory(stoFileMemory* memory) override { delete memory; }
};

class InputResolver : public assResolver {
public:
    assBlock* CreateBlock(const assId& id, assHandleMetaInterface* meta, assContextBase* context, int) override
    {
        return std::strcmp(id.GetNameText(), "input.wav") == 0 ? new InputBlock(id, meta, context) : nullptr;
    }
};

// Built once and kept for all inputs. The loopback device is chosen before Initialize, so the
// sound system starts on it, and Render can then pull the mixed output by hand.
struct World {
    World()
    {
        assSetAsyncLoading(false);
        assets = new assManager;
        assets->AddResolver(new InputResolver);
        mvcompat::mss::UseLoopbackDevice(true);
        manager = new Morvane::AudioManager;
        Morvane::AudioSettings settings;
        settings.redistPath = ".";
        if (!manager->Initialize(settings))
            std::abort();
    }
    assManager* assets;
    Morvane::AudioManager* manager;
};

World& TheWorld()
{
    static World world;
    return world;
}

// Renders in blocks that fit the buffer of two floats a frame: 10000 frames go as 4096, 4096 and
// 1808.
void Render(int frames)
{
    static float out[2 * 4096];
    while (frames > 0) {
        const int n = frames < 4096 ? frames : 4096;
        mvcompat::mss::RenderLoopback(out, n);
        frames -= n;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    World& world = TheWorld();
    g_bytes.assign(reinterpret_cast<const char*>(data), size);

    // The load on its own: the block holds the input exactly.
    {
        Morvane::AudioAsset asset;
        stoFileMemory stream(g_bytes.data(), int(g_bytes.size()));
        const int result = asset.Read(&stream, assId::FromInteger(int32_t(size)), nullptr);
        const auto& memory = asset.GetData();
        // A refused input is fine, but an accepted one has to match in size and content. The size
        // test keeps memcmp away from the pointers of an empty input.
        if (result == 0 && (!memory.IsValid() || memory->GetSize() != size ||
                            (size && std::memcmp(memory->GetData(), data, size) != 0)))
            std::abort();
        // Checked whatever the result was: a failed read must not leave its entry on the wait list
        // either.
        if (Morvane::AudioAssetHelper::s_AudioAssetHelper.GetWaitListSize() != 0)
            std::abort();
    }

    // Cached and started by an object.
    {
        utlRefHandle<Morvane::AudioBase> audio = world.manager->GetAudio2D("input.wav");
        audio->Play();
        world.manager->ServiceAudio(10);
        Render(2048);
        world.manager->ServiceAudio(10);
        audio->Stop();
        world.manager->ServiceAudio(10);
        // Every input uses the same asset name, so both the sound cache and the asset manager have
        // to drop it, or the next input could be served these bytes.
        world.manager->FlushCache(nullptr);
        world.assets->ForgetAsset(assId("input.wav"));
    }

    // The callbacks with arbitrary arguments over a wait-listed copy.
    auto& helper = Morvane::AudioAssetHelper::s_AudioAssetHelper;
    // The helper is given this stream's address and the loop below follows its position, so it has
    // to stay alive until the handle is closed.
    stoFileMemory stream(g_bytes.data(), int(g_bytes.size()));
    helper.AddFileToWaitList("fuzz", &stream);
    uintptr_t handle = 0;
    if (!Morvane::AudioFileOpen("fuzz", &handle))
        std::abort();
    static uint8_t buffer[1 << 16];
    // Each call takes eight bytes: four of offset, one of origin, two of count with the high byte
    // first, and one that picks the handle. At most 64 calls are made, and a shorter tail is
    // ignored, so 20 bytes give two.
    for (size_t i = 0; i + 8 <= size && i < 8 * 64; i += 8) {
        int32_t offset;
        std::memcpy(&offset, data + i, 4);
        const uint32_t origin = data[i + 4];
        // Bytes 1 and 2 give 258. The largest count is 65535, one less than the buffer's size, so
        // no count asks for more than fits.
        const uint32_t count = uint32_t(data[i + 5]) << 8 | data[i + 6];
        // An odd byte picks the real handle, an even one a made-up number: 2 gives 0x2000000 and 0
        // gives 0.
        const uintptr_t which = data[i + 7] & 1 ? handle : uintptr_t(data[i + 7]) << 24;
        const int32_t at = Morvane::AudioFileSeek(which, offset, origin);
        if (at < -1 || at > int32_t(size))
            std::abort();
        // Taken after the seek, as the bytes read have to equal the input from this position on.
        // For a made-up handle only the count is checked.
        const int before = stream.Tell();
        const uint32_t got = Morvane::AudioFileRead(which, buffer, count);
        if (got > count || (which == handle && int64_t(before) + got > int64_t(size)))
            std::abort();
        if (which == handle && got && std::memcmp(buffer, data + before, got) != 0)
            std::abort();
    }
    Morvane::AudioFileClose(handle);
    // No file may stay open, since the helper is shared with the next input.
    if (helper.GetOpenFileCount() != 0)
        std::abort();
    return 0;
}
