#pragma once
// The geometry asset: one master mesh body read from a 'GBOD' chunk (or the
// legacy master chunk). Bodies bound to the asset copy the master. A missing
// or unreadable asset gets a small green sphere made in code.
#include "lumarc/assets/assBase.h"
#include "lumarc/assets/assHandle.h"

class gfxBody;
class gfxBodyContext;
class stoChunkReader;
class stoChunkWriter;

class gfxBodyMaster : public assSerializedBase {
public:
    gfxBodyMaster() = default;
    ~gfxBodyMaster() override;

    // Keeps a clone of the load's context (dropped when a later load's
    // differs), then reads the stream.
    int Read(stoFile* stream, const assId& loadId, assContextBase* context) override;
    // A fresh master body; 'BMAS' goes to the legacy reader, anything else
    // to the body chunk reader.
    int Unserialize(stoChunkReader& reader) override;
    int Serialize(stoChunkWriter& writer) const;

    gfxBody* GetBody() const { return m_body; }
    // Takes ownership.
    void SetBody(gfxBody* body);
    const gfxBodyContext* GetLoadContext() const { return m_context; }

    // Reason 1 not found, 2 load error: warns and gives the green sphere.
    static gfxBodyMaster* CreateFallback(const assId& id, int reason);
    // Done when the device starts.
    static void RegisterFallback();
    // The piece kinds a body chunk holds, then the level-of-detail kinds;
    // once each (engine start, after the device).
    static void RegisterKinds();

    gfxBodyMaster(const gfxBodyMaster&) = delete;
    gfxBodyMaster& operator=(const gfxBodyMaster&) = delete;

private:
    gfxBody* m_body = nullptr;
    gfxBodyContext* m_context = nullptr;
};

template <>
struct assAssetTypeName<gfxBodyMaster> {
    static const char* Get() { return "gfxBodyMaster"; }
};

using gfxBodyMasterHandle = assHandle<gfxBodyMaster>;
