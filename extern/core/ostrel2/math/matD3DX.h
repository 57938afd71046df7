#pragma once
// Views of the math records as the extension math's records. Both sides have
// the same layout (checked below); the extension functions are out of line,
// so each access happens through one type only.
#include "compat/d3dx9/d3dx9math.h"
#include "ostrel2/math/matMatrix4x4.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/math/matVector3.h"

static_assert(sizeof(matVector3) == sizeof(D3DXVECTOR3));
static_assert(sizeof(matQuaternion) == sizeof(D3DXQUATERNION));
static_assert(sizeof(matMatrix4x4) == sizeof(D3DXMATRIX));

inline D3DXVECTOR3* matD3DX(matVector3* v) { return reinterpret_cast<D3DXVECTOR3*>(v); }
inline const D3DXVECTOR3* matD3DX(const matVector3* v) { return reinterpret_cast<const D3DXVECTOR3*>(v); }
inline D3DXQUATERNION* matD3DX(matQuaternion* q) { return reinterpret_cast<D3DXQUATERNION*>(q); }
inline const D3DXQUATERNION* matD3DX(const matQuaternion* q) { return reinterpret_cast<const D3DXQUATERNION*>(q); }
inline D3DXMATRIX* matD3DX(matMatrix4x4* m) { return reinterpret_cast<D3DXMATRIX*>(m); }
inline const D3DXMATRIX* matD3DX(const matMatrix4x4* m) { return reinterpret_cast<const D3DXMATRIX*>(m); }
