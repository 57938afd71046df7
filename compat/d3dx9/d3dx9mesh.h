#pragma once
// Our own Direct3D 9 extension meshes: an indexed triangle list in system
// memory with face attributes, adjacency and in-place optimisation.
#include "compat/d3d9/d3d9.h"

#define D3DXMESH_32BIT 0x001
#define D3DXMESH_SYSTEMMEM 0x110

#define D3DXMESHOPT_COMPACT 0x01000000
#define D3DXMESHOPT_ATTRSORT 0x02000000
#define D3DXMESHOPT_VERTEXCACHE 0x04000000
#define D3DXMESHOPT_STRIPREORDER 0x08000000
#define D3DXMESHOPT_IGNOREVERTS 0x10000000
#define D3DXMESHOPT_DEVICEINDEPENDENT 0x00400000

#define D3DXERR_INVALIDMESH ((HRESULT)0x88760B55L)

struct ID3DXBuffer;

// The faces and vertices of one attribute after attribute sorting.
struct D3DXATTRIBUTERANGE {
    DWORD AttribId;
    DWORD FaceStart;
    DWORD FaceCount;
    DWORD VertexStart;
    DWORD VertexCount;
};

struct ID3DXMesh : IUnknown {
    virtual DWORD GetNumFaces() = 0;
    virtual DWORD GetNumVertices() = 0;
    virtual DWORD GetNumBytesPerVertex() = 0;
    virtual DWORD GetOptions() = 0;
    virtual HRESULT GetDeclaration(D3DVERTEXELEMENT9* declaration) = 0; // MAXD3DDECLLENGTH entries
    virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
    virtual HRESULT LockVertexBuffer(DWORD flags, void** data) = 0;
    virtual HRESULT UnlockVertexBuffer() = 0;
    virtual HRESULT LockIndexBuffer(DWORD flags, void** data) = 0;
    virtual HRESULT UnlockIndexBuffer() = 0;
    // Three entries a face: the face across each edge, or 0xFFFFFFFF. Edges
    // match by vertex index, or by position within `epsilon` when it is positive.
    virtual HRESULT GenerateAdjacency(float epsilon, DWORD* adjacency) = 0;
    // Compaction drops unreferenced vertices; the vertex-cache order reorders
    // faces and vertices; triangles are kept. Attribute sorting (also implied
    // by the vertex-cache and strip orders) groups faces by attribute, in
    // ascending order, and builds the attribute table. Remaps: new index to old.
    virtual HRESULT OptimizeInplace(DWORD flags, const DWORD* adjacencyIn, DWORD* adjacencyOut, DWORD* faceRemap,
                                    ID3DXBuffer** vertexRemap) = 0;
    // One attribute id a face, 0 when created.
    virtual HRESULT LockAttributeBuffer(DWORD flags, DWORD** data) = 0;
    virtual HRESULT UnlockAttributeBuffer() = 0;
    // The table made by the last attribute sort (empty before one): `size`
    // answers the entry count; with `table` the entries are copied too.
    virtual HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* table, DWORD* size) = 0;
};
using LPD3DXMESH = ID3DXMesh*;

HRESULT D3DXCreateMesh(DWORD faces, DWORD vertices, DWORD options, const D3DVERTEXELEMENT9* declaration,
                       IDirect3DDevice9* device, ID3DXMesh** mesh);
UINT D3DXGetDeclVertexSize(const D3DVERTEXELEMENT9* declaration, DWORD stream);
// The FVF code of a declaration that has one: stream 0, elements in FVF order
// at packed offsets. Otherwise D3DERR_INVALIDCALL with *fvf 0.
HRESULT D3DXFVFFromDeclarator(const D3DVERTEXELEMENT9* declaration, DWORD* fvf);
