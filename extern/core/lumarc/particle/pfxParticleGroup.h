#pragma once
// One layer of a particle effect: a fixed pool of particles whose live ones
// are the first entries, the one operator tree that acts on them each step,
// and one way of drawing them. A geometry piece first (the display list draws
// it), a reflected object second.
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/particle/pfxParticleOperator.h"
#include "ostrel2/properties/proObject.h"

#include <cstdint>
#include <memory>
#include <string>

class pfxParticleSystem;

enum pfxPrimitiveType : int {
    pfxPrimitivePoint = 0,
    pfxPrimitiveLine = 1,
    pfxPrimitiveSprite = 2,
    pfxPrimitiveAlignedSprite = 3,
    pfxPrimitiveOrientedSprite = 4,
};

enum pfxReferenceFrame : int { pfxFrameObject = 0, pfxFrameWorld = 1, pfxFrameHybrid = 2 };
enum pfxBlendType : int { pfxBlendAdditive = 0, pfxBlendMultiply = 1, pfxBlendDiffuse = 2, pfxBlendSubtractive = 3 };

class pfxParticleGroup : public gfxGeometryPiece, public proObject {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = assFourCC('P', 'G', 'R', 'P');
    static constexpr uint32_t kVersion = 8;
    // The largest pool a stored group or a setting may ask for.
    static constexpr int kMaxParticlesCap = 1000000;
    // The most bytes the pools and buffers of one system (or of a group on
    // its own) may take: a particle takes 96 to 308 bytes with its
    // vertices, and each bound system has its own.
    static constexpr int64_t kMaxSystemBytes = int64_t(64) << 20;
    // Sprites draw in batches of this many quads over one index buffer, so
    // that 16-bit indices (4 per quad) never wrap.
    static constexpr int kQuadsPerBatch = 16384;

    pfxParticleGroup();
    ~pfxParticleGroup() override;
    pfxParticleGroup(const pfxParticleGroup&) = delete;
    // The piece creators of 'PGRP' (and of the groups built on it).
    static void RegisterCreators();
    pfxParticleGroup& operator=(const pfxParticleGroup&) = delete;

    // ---- piece ----
    uint32_t GetTypeTag() const override { return kTag; }
    float GetZDepth() override { return m_zDepth * (1.0f - float(m_zBias) * 0.00001f); }
    // Binds the buffers; the world matrix is the owner's for the Object
    // frame, the identity for World and Hybrid (positions already in world).
    int Render(gfxDisplayListEntry* context) override;
    int DrawPrimitives(gfxDevice* device) override;
    // Adds the piece when it has primitives; no visibility test.
    int Submit(gfxDisplayList* list) override;
    // The particle bounds: the vertex buffer is write-only.
    void UpdateBounds() override;
    void ReleaseDeviceData() override {}
    int BuildPickTree() override { return -1; }
    int Serialize(stoChunkWriter& writer) override;
    int Unserialize(stoChunkReader& reader) override;
    // A new group with this one's settings and a clone of its operator, and
    // no particles.
    pfxParticleGroup* Clone() const override;
    pfxParticleGroup* Clone() override { return static_cast<const pfxParticleGroup*>(this)->Clone(); }

    // ---- the group's own operations ----
    // Empties the pool, resets the operator, enables the group ("Enabled").
    virtual void Reset();
    virtual pfxParticleGroup* CopyFrom(const pfxParticleGroup& other);
    virtual void ReleaseResources();
    virtual void FreeParticles();
    virtual pfxParticle* GetParticle(int index);
    virtual const pfxParticle* GetParticle(int index) const;
    virtual void BeginIteration() { m_cursor = 0; }
    virtual pfxParticle* CurrentParticle() { return &m_particles[m_cursor]; }
    virtual void NextParticle() { ++m_cursor; }
    // The last live particle moves into the slot; answers the index.
    virtual int KillParticle(int index);
    // The entry at the count. Callers limit themselves to MaxParticles minus
    // the count; past the pool they get a scratch record that is never drawn.
    // Without a pool (its set-up failed) every birth gets the scratch record.
    virtual pfxParticle* NewParticle()
    {
        return m_count < m_maxParticles && m_particles ? &m_particles[m_count++] : &m_scratch;
    }
    // The cursor stays: its next visit sees the particle moved there.
    virtual void KillCurrentParticle() { KillParticle(m_cursor); }
    virtual void AllocateParticles();

    // Applies the operator; builds vertices only when particles live and
    // geometry is asked for. Answers Enabled or live.
    bool Update(float dt, bool buildGeometry);

    // The configuration behind the setters, the reader and cloning: 0 or -1.
    int Setup(int primitiveType, int maxParticles, const assId& texture, int srcBlend, int destBlend, int blendOp,
              int billboarding, bool fog, bool discardOperator);
    int InitDefaults();

    // Refused (reported) outside 0 .. kMaxParticlesCap, or past
    // kMaxSystemBytes with the other groups of its system; the group
    // unchanged.
    int SetMaxParticles(int count);
    // Refused outside the five types, for a sprite type without texture,
    // and past kMaxSystemBytes as SetMaxParticles.
    int SetPrimitiveType(int type);
    // The bytes a pool of count particles of the type takes with its
    // vertex and index buffers.
    int64_t PoolBytes(int type, int64_t count) const;
    int64_t GetPoolBytes() const { return PoolBytes(m_primitiveType, m_maxParticles); }
    void SetBlendType(int type);
    void SetBillboardingType(int type);
    void SetFogEnabled(bool enabled);
    bool GetFogEnabled();
    void SetTexture(const assId& id);
    assId GetDiffuseTexture() const;
    void SetName(const std::string& name);

    // The live particles' span (sprites widened by their Size); an empty
    // group answers a zero box at the centre of the piece's bounds.
    phyBoundingBox GetParticleBounds();

    // ---- plain accessors ----
    int GetParticleCount() const { return m_count; }
    int GetMaxParticles() const { return m_maxParticles; }
    int GetPrimitiveType() const { return m_primitiveType; }
    int GetReferenceFrame() const { return m_referenceFrame; }
    void SetReferenceFrame(int frame) { m_referenceFrame = frame; }
    int GetZBias() const { return m_zBias; }
    void SetZBias(int bias) { m_zBias = bias; }
    bool GetEnabled() const { return m_enabled; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    int GetBlendType() const { return m_blendType; }
    int GetBillboardingType() const { return m_billboardingType; }
    const assId& GetTexture() const { return m_texture; }
    const std::string& GetName() const { return m_name; }
    int GetIndex() const { return m_groupIndex; }
    void SetIndex(int index) { m_groupIndex = index; }
    pfxParticleSystem* GetOwner() const { return m_owner; }
    void SetOwner(pfxParticleSystem* owner) { m_owner = owner; }
    pfxParticleOperator* GetOperator() const { return m_operator; }
    // Takes the operator over; the one held before is destroyed unless it
    // is the one given.
    void SetOperator(pfxParticleOperator* op);
    void DeleteOperator() { SetOperator(nullptr); }
    // The Operator property's write: a reflected object that is no operator
    // is refused (reported) and the held operator kept.
    void SetOperatorObject(proObject* object);
    float GetDuration() const { return m_operator ? m_operator->GetDuration() : 0.0f; }

    proObject* GetReflected() { return this; }
    static pfxParticleGroup* FromReflected(proObject* object) { return dynamic_cast<pfxParticleGroup*>(object); }

protected:
    // The live particles in drawing order: records of `stride` bytes from
    // `base`, from `first` on, each the next slot (or, when linked, the slot
    // named by the 32-bit index after the record).
    struct DrawOrder {
        const uint8_t* base;
        size_t stride;
        int first;
        bool linked;
    };
    virtual DrawOrder GetDrawOrder() const;
    // The bytes of one particle's record in the pool.
    virtual int64_t GetRecordBytes() const { return int64_t(sizeof(pfxParticle)); }
    // False (reported with the suffix) when the pool would take the system
    // past kMaxSystemBytes.
    bool PoolFits(int type, int count, const char* suffix) const;
    // Finishes a clone made by the piece copy: set-up from this group's
    // effect, the operator cloned, frame and bias copied.
    pfxParticleGroup* FinishClone(pfxParticleGroup* clone) const;

    // The vertex builders of the five kinds.
    virtual void BuildPoints();
    virtual void BuildLines(float dt);
    virtual void BuildSprites();
    virtual void BuildAlignedSprites();
    virtual void BuildOrientedSprites();
    // Four vertices per particle, written corner by corner by `Corner`.
    template <class Corner>
    void BuildQuads(int type);

    // Effect and buffers for the current type and capacity: 0 or -1.
    int CreateDrawResources();
    int ReadParameter(int handle, int fallback) const;
    void WriteParameter(int handle, int value);
    // Reads the settings of the other's effect and sets this group up from
    // them (Clone and CopyFrom).
    int SetupFrom(const pfxParticleGroup& other);
    // The piece part copied (Clone).
    struct CopyPiece {};
    pfxParticleGroup(const pfxParticleGroup& other, CopyPiece);
    int ReadBody(stoChunkReader& reader, uint32_t version);

    int m_count = 0;
    int m_cursor = 0;
    pfxParticleSystem* m_owner = nullptr;
    int m_groupIndex = -1;
    int m_zBias = 0;
    int m_primitiveType = pfxPrimitivePoint;
    pfxParticleOperator* m_operator = nullptr;
    int m_referenceFrame = pfxFrameObject;
    int m_maxParticles = 0;
    std::unique_ptr<pfxParticle[]> m_particles;
    bool m_enabled = true;
    bool m_fogEnabled = true;
    int m_blendType = pfxBlendAdditive;
    int m_billboardingType = 3;
    assId m_texture;
    std::string m_name;
    enum { kSrcBlend, kDestBlend, kBlendOp, kFogColor, kFogIsEnabled, kDirection, kParameterCount };
    int m_parameters[kParameterCount] = {-1, -1, -1, -1, -1, -1};
    // What a birth past the pool writes.
    pfxParticle m_scratch{};
};
