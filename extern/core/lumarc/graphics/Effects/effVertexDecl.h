#pragma once
// Vertex layouts as Direct3D 9 vertex elements, built from FVF codes or
// element lists, edited, stored as 'DECL' chunks and applied with the device
// declaration they share with every equal layout (effVertexDeclFactory).
#include "compat/d3d9/d3d9types.h"

#include <cstdint>
#include <vector>

struct IDirect3DVertexDeclaration9;
class stoChunkReader;
class stoChunkWriter;

class effVertexDecl {
public:
    // Streams a layout may use.
    static constexpr int kMaxStreams = 16;
    // Bounds of a stored layout: no vertex has more elements than this, and
    // none starts past this byte (offsets were read in 8 bits).
    static constexpr int32_t kMaxStoredElements = 64;
    static constexpr uint32_t kMaxStoredOffset = 255;
    static const D3DVERTEXELEMENT9 kEnd;

    effVertexDecl();
    explicit effVertexDecl(uint32_t fvf);
    effVertexDecl(const effVertexDecl& other) = default;
    effVertexDecl& operator=(const effVertexDecl& other) = default;
    ~effVertexDecl();

    int FromFVF(uint32_t fvf);
    uint32_t ToFVF() const;
    // `count` includes the end marker that closes `elements`.
    int SetElements(int count, const D3DVERTEXELEMENT9* elements);
    void AddElement(const D3DVERTEXELEMENT9& element);
    void AppendEnd();
    // Appends this layout to `target`, with the stream and usage index
    // replaced where they are not negative.
    int CopyTo(effVertexDecl& target, int stream, int usageIndex) const;
    int Merge(const effVertexDecl& other);
    int Subtract(const effVertexDecl& other);
    int AddMorphElements(int count);
    int RemoveMorphElements();
    int RemoveSkinElements();
    int RemoveAttributeElements();
    int RemoveGeometryElements();
    int SetStream(int stream);
    int SetBonesPerVertex(int bones);
    int GetBonesPerVertex() const;
    const D3DVERTEXELEMENT9* FindElement(int usageIndex, int usage) const;
    bool GetMaxUsageIndex(int usage, int* maxIndex) const;
    uint32_t GetVertexSize() const;
    void ComputeOffsets();
    void Sort();

    IDirect3DVertexDeclaration9* GetDeviceDeclaration();
    // The device declaration held now, without asking the factory.
    IDirect3DVertexDeclaration9* PeekDeviceDeclaration() const { return m_deviceDeclaration; }
    // Makes this layout the device's current declaration (once while it stays current).
    int Apply();
    // Per component, the chunk block codes that move one vertex, ended by 0.
    int BuildComponentLayout(std::vector<uint16_t>& codes) const;
    int Serialize(stoChunkWriter& writer) const;
    int Unserialize(stoChunkReader& reader);

    // Elements before the end marker.
    int GetElementCount() const;
    const D3DVERTEXELEMENT9* GetElements() const { return m_elements.data(); }
    int GetRegisteredIndex() const { return m_registeredIndex; }
    void SetDeviceDeclaration(IDirect3DVertexDeclaration9* declaration, int registeredIndex)
    {
        m_deviceDeclaration = declaration;
        m_registeredIndex = registeredIndex;
    }
    // Same elements before the end marker, byte for byte.
    bool SameElements(const effVertexDecl& other) const;

    static uint32_t GetTypeSize(int type);

private:
    void Forget() { SetDeviceDeclaration(nullptr, 0); }
    int EndIndex() const { return GetElementCount(); }
    void EnsureEnd();
    template <class Pred>
    bool RemoveIf(Pred pred);

    std::vector<D3DVERTEXELEMENT9> m_elements;
    IDirect3DVertexDeclaration9* m_deviceDeclaration;
    int m_registeredIndex;
};

// Device declarations for element lists, one per distinct list, and the
// registered, numbered declarations the engine builds at device start.
class effVertexDeclFactory {
public:
    effVertexDeclFactory();
    ~effVertexDeclFactory();
    static effVertexDeclFactory* GetInstance() { return s_instance; }

    void CreateDeclaration(effVertexDecl& declaration);
    int RegisterDeclaration(const effVertexDecl& declaration);
    const effVertexDecl* GetRegistered(int index) const;
    int RegisterBuiltIns();
    void ReleaseAll();

    int GetRegisteredCount() const { return int(m_registered.size()); }
    int GetSharedCount() const { return int(m_shared.size()); }

    effVertexDeclFactory(const effVertexDeclFactory&) = delete;
    effVertexDeclFactory& operator=(const effVertexDeclFactory&) = delete;

private:
    std::vector<effVertexDecl*> m_shared;
    std::vector<effVertexDecl*> m_registered;
    static effVertexDeclFactory* s_instance;
};
