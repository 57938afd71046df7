#pragma once
// Mesh bodies seen through the property system: the body adapter shows the
// body's type, bones, transform, skeleton, connection points and asset, and
// once initialised one piece adapter per piece under "Geometry" (and per
// shadow piece under "Shadow Geometry"). Bodies attached at connection points
// hang under their socket's adapter. A body adapter is stored as its asset
// and its attachments, and rebuilt from them.
#include "lumarc/graphics/gfxBody.h"
#include "ostrel2/properties/proAdapter.h"

#include <string>

class AttachmentSpecifier;
class matTransformAdapter;
class phyCPDefinitionGroupAdapter;
class phySkeletonAdapter;

class gfxBodyAdapter : public proAdapter<gfxBody> {
    PRO_DECLARE_CLASS()

    gfxBodyAdapter() = default;
    // Wraps a body the caller keeps owning; not initialised.
    explicit gfxBodyAdapter(gfxBody* body);
    ~gfxBodyAdapter() override;

    void Initialize() override;
    void Write(proObjectWriter* writer) override;
    void Read(proObjectReader* reader) override;

    proObject* GetTransformAdapter() const;
    phySkeletonAdapter* GetSkeletonAdapter() const { return m_skeleton; }
    phyCPDefinitionGroupAdapter* GetConnectionsAdapter() const { return m_connections; }
    // The bound asset; the empty id without a target or an asset.
    assId GetAssetId() const;

private:
    // A stored particle system rebuilt at its socket, or nothing of it kept.
    void ReadParticleSystem(const AttachmentSpecifier& specifier);

    proObject* m_transform = nullptr;
    phySkeletonAdapter* m_skeleton = nullptr;
    phyCPDefinitionGroupAdapter* m_connections = nullptr;
};

// The containers behind "Geometry" and "Shadow Geometry".
class gfxBodyAdapterPieces : public proObject {
    PRO_DECLARE_CLASS()
    int m_numPieces = 0;
};

class gfxBodyAdapterShadows : public proObject {
    PRO_DECLARE_CLASS()
    int m_numPieces = 0;
};

// Only the body's position; a position set before the adapter has a body is
// given to every body it is bound to afterwards.
class gfxBodyPositionAdapter : public proAdapter<gfxBody> {
    PRO_DECLARE_CLASS()

    void SetTarget(gfxBody* body, int mode, bool isReference) override;
    float Get(int component);
    void Set(int component, float value);

private:
    float m_position[3] = {0.0f, 0.0f, 0.0f};
    bool m_pending = false;
};

// One stored attachment.
class AttachmentSpecifier : public proObject {
    PRO_DECLARE_CLASS()

    std::string m_assetId;
    std::string m_className;
    std::string m_socket;
    std::string m_plug;
};

// A mesh body attached to another one; never owns its body (the parent body
// does once attached).
class gfxAttachedBodyAdapter : public gfxBodyAdapter {
    PRO_DECLARE_CLASS()

    gfxAttachedBodyAdapter() = default;
    explicit gfxAttachedBodyAdapter(gfxBody* body) : gfxBodyAdapter(body) {}

    // Attaches the target at the parent's connection point `socket` by its
    // own point `plug` and hangs itself under the socket's adapter: 0, or -1
    // with nothing changed.
    int AttachToParent(gfxBodyAdapter* parent, const char* socket, const char* plug);

    const std::string& GetPlugId() const { return m_plugId; }
    const std::string& GetSocketId() const { return m_socketId; }
    gfxBodyAdapter* GetParentAdapter() const { return m_parent; }

private:
    std::string m_plugId;
    std::string m_socketId;
    gfxBodyAdapter* m_parent = nullptr; // not owned
};
