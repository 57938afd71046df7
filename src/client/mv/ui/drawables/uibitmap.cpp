/*
 * Draws a texture region as one quad and maps points between widget units and texels for hit tests
 * and colour look-ups. Setters store state, hold the region to the texture's size and invalidate;
 * Render turns that state, overridden by the current animation frame, into a quad. Pixel reads use
 * the widget's own texture and region, not the animation frame's. The default animation and the
 * frame state depend on each other: a frame from another player ends the default one, and clearing
 * the frame starts it again. The functions at the end expose this to Python.
 */
#include "client/mv/ui/drawables/uibitmap.h"

#include "client/mv/ui/anim/animframedata.h"
#include "client/mv/ui/anim/animmanager.h"
#include "client/mv/ui/base/pyuiobject.h"
#include "client/mv/ui/base/rendercontext.h"
#include "client/mv/ui/base/uiattributes.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/uimath.h"
#include "client/mv/ui/base/uitexturemanager.h"
#include "client/mv/ui/base/widgetmethods.h"
#include "compat/d3dx9/d3dx9math.h"
#include "lumarc/assets/assId.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/gfxUIWindow.h"
#include "ostrel2/core/corErrorHandler.h"

#include <Python.h>
#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

const char kSource[] = "src/client/mv/ui/drawables/uibitmap";
const char kMaskParameter[] = "UISecondaryTexture";

bool IsWhole(const utlRect& r)
{
    return r == UIBitmap::kWholeTexture;
}

// Null when the child is missing, is empty or does not start with text. The returned pointer
// belongs to the XML document, so it must be used or copied while the node lives.
const char* ChildText(const TiXmlNode* node, const char* name)
{
    const TiXmlNode* child = node->FirstChild(name);
    const TiXmlNode* text = child ? child->FirstChild() : nullptr;
    return text && text->Type() == TiXmlNode::TINYXML_TEXT ? text->Value() : nullptr;
}

// A texture by asset name with the default options; null when it does not bind.
effTexture* NewTexture(const char* name)
{
    auto* texture = new effTexture;
    effTextureContext context;
    // Null and empty names are turned down before an asset id is made. A load that succeeds but
    // leaves an invalid handle counts as a failure too. On success the caller owns the handle and
    // must delete it.
    if (!name || !*name || texture->Load(&context, assId(name)) < 0 || !texture->IsValid()) {
        delete texture;
        return nullptr;
    }
    return texture;
}

// The C++ remainder takes the sign of the dividend, so negative results are shifted up: -1 over 64
// gives 63, and 70 over 64 gives 6. This keeps tiling continuous across zero; m must be positive.
int64_t FloorMod(int64_t a, int64_t m)
{
    const int64_t r = a % m;
    return r < 0 ? r + m : r;
}

// Declared early because CreatePyUIObject needs it, while the method table it returns is defined
// at the end.
const PyUIMethodChain* UIBitmapMethodChain();

}  // namespace

// The region is stored as given, since there is no texture yet to measure it against; SetTexture
// normalises it later.
UIBitmap::UIBitmap(const utlPoint& size, bool visible, uint32_t colour, const utlRect& region, uint32_t mode,
                   bool opaqueClick)
    : Widget(size, visible), m_region(region), m_mode(mode), m_opaqueClick(opaqueClick)
{
    SetColor(colour);
}

UIBitmap::UIBitmap(const UIBitmap& o)
    : Widget(o),
      m_textureDefId(o.m_textureDefId),
      m_texture(o.m_texture ? new effTexture(*o.m_texture) : nullptr),
      m_region(o.m_region),
      m_mode(o.m_mode),
      m_opaqueClick(o.m_opaqueClick),
      m_defaultBitmapAnimName(o.m_defaultBitmapAnimName),
      m_defaultBitmapAnim(o.m_defaultBitmapAnim)
{
    // Goes through the setter so that the copy gets its own mask handle and its effect is bound to
    // it. The frame state is not taken over and starts as null.
    SetMaskTexture(o.GetMaskTexture());
}

UIBitmap::~UIBitmap()
{
    // Its players go without an event, as the widget's own do.
    m_defaultBitmapAnimName.clear();
    if (AnimManager* anims = AnimManager::GetInstance())
        anims->DestroyPlayersFor(this, true);
    m_defaultBitmapAnim = -1;
    m_bitmapFrame = nullptr;
    delete m_mask;
    delete m_texture;
}

PyObject* UIBitmap::CreatePyUIObject()
{
    return ::CreatePyUIObject("UIBitmap", static_cast<Widget*>(this), UIBitmapMethodChain(), nullptr, nullptr);
}

// The pointer is borrowed from the held handle, so callers should not keep it past the next
// SetTexture. Null covers both no handle and an invalid one.
effTextureImpl* UIBitmap::GetTexture() const
{
    return m_texture && m_texture->IsValid() ? m_texture->Get() : nullptr;
}

effTextureImpl* UIBitmap::GetMaskTexture() const
{
    return m_mask && m_mask->IsValid() ? m_mask->Get() : nullptr;
}

void UIBitmap::GetTextureSize(utlPoint& out) const
{
    const effTextureImpl* t = GetTexture();
    out = t ? utlPoint(t->GetWidth(), t->GetHeight()) : utlPoint(0, 0);
}

bool UIBitmap::SetTextureByDef(const std::string& id)
{
    UITextureManager* textures = UITextureManager::GetInstance();
    TextureDef def;
    if (!textures || !textures->GetTextureDef(id, def)) {
        corReportErrorOrAbort(kSource, __LINE__, corLevelError,
                              ("UIBitmap::SetTextureByDef - Failed to find requrest TextureDef = " + id).c_str());
        return false;
    }
    // The definition's own name is kept rather than the id asked for. The texture goes in before
    // the region because SetTextureRegion clamps against the texture held at that moment; the
    // other way round, the new region would be cut to the old texture's size.
    m_textureDefId = def.m_Name;
    SetTexture(def.m_Texture.IsValid() ? def.m_Texture.Get() : nullptr);
    SetTextureMode(uint32_t(def.m_Mode));
    SetTextureRegion(def.m_Region);
    return true;
}

void UIBitmap::SetTexture(effTextureImpl* texture)
{
    // The new handle is made before the old one is deleted, so passing in the texture already held
    // works.
    effTexture* held = texture ? new effTexture(texture) : nullptr;
    delete m_texture;
    m_texture = held;
    NormalizeRegion();
    Invalidate(false);
}

void UIBitmap::SetTextureRegion(const utlRect& region)
{
    m_region = region;
    NormalizeRegion();
    Invalidate(false);
}

// Clamps the region to at least one texel from each edge's limit and folds a full-size region into
// kWholeTexture. On a 64x32 texture, (-5, 0, 100, 40) becomes (0, 0, 64, 32) and then
// kWholeTexture. Left and right are clamped separately, so a reversed region stays reversed and
// the pixel readers treat it as empty.
void UIBitmap::NormalizeRegion()
{
    const effTextureImpl* t = GetTexture();
    // Without a texture there is no size to hold the region to.
    if (IsWhole(m_region) || !t)
        return;
    const int32_t tw = t->GetWidth(), th = t->GetHeight();
    m_region.left = std::clamp(m_region.left, 0, std::max(tw - 1, 0));
    m_region.top = std::clamp(m_region.top, 0, std::max(th - 1, 0));
    m_region.right = std::clamp(m_region.right, 1, std::max(tw, 1));
    m_region.bottom = std::clamp(m_region.bottom, 1, std::max(th, 1));
    if (m_region == utlRect(0, 0, tw, th))
        m_region = kWholeTexture;
}

void UIBitmap::SetTextureMode(uint32_t mode)
{
    m_mode = mode;
    Invalidate(false);
}

void UIBitmap::SetOpaqueClick(bool on)
{
    if (on == m_opaqueClick)
        return;
    m_opaqueClick = on;
    Invalidate(false);
}

void UIBitmap::SetMaskTexture(effTextureImpl* texture)
{
    effTexture* held = texture ? new effTexture(texture) : nullptr;
    delete m_mask;
    m_mask = held;
    ApplyMask();
    Invalidate(false);
}

// Binds the current mask, or null, to the widget's effect. An effect lacking the parameter is left
// alone; the mask stays held and is tried again when SetEffect brings another effect.
void UIBitmap::ApplyMask()
{
    gfxUIEffect effect = GetEffect();
    if (!effect.IsValid() || !effect->HasParameter(kMaskParameter))
        return;
    if (effect.SetTextureUnique(kMaskParameter, GetMaskTexture()) < 0)
        corReportErrorOrAbort(kSource, __LINE__, corLevelWarning, "Failed to set the UISecondaryTexture on an effect");
    // The name is copied first and put back afterwards, so it survives the change of effect. The
    // base SetEffect is called by name because the override calls ApplyMask and would recurse
    // without end.
    const std::string name = GetEffectName();
    Widget::SetEffect(effect);
    SetEffectName(name);
}

void UIBitmap::SetEffect(const gfxUIEffect& effect)
{
    Widget::SetEffect(effect);
    ApplyMask();
}

// Without a texture an explicit region still comes back, so callers must check the texture as well
// as the size.
utlRect UIBitmap::DrawnTexels() const
{
    if (!IsWhole(m_region))
        return m_region;
    const effTextureImpl* t = GetTexture();
    return t ? utlRect(0, 0, t->GetWidth(), t->GetHeight()) : utlRect(0, 0, 0, 0);
}

// Maps a point to a texel offset inside the region, each axis tiled or stretched on its own. It
// fails silently, leaving the reporting to its callers: GetPixelColor reports each failure,
// ContainsPoint just the first.
bool UIBitmap::ReadTexel(const utlPoint& point, uint32_t& colour) const
{
    effTextureImpl* t = GetTexture();
    const utlRect r = DrawnTexels();
    const int64_t w = int64_t(r.right) - r.left, h = int64_t(r.bottom) - r.top;
    const int32_t ww = GetWidth(), wh = GetHeight();
    // An empty region or widget has no texel to map a point to.
    if (!t || w <= 0 || h <= 0 || ww <= 0 || wh <= 0)
        return false;
    int64_t column = 0, row = 0;
    if (m_mode & eTileU) {
        // A tiled axis repeats the region at one texel per unit, so points outside the widget wrap
        // round instead of failing.
        column = FloorMod(point.x, w);
    } else {
        if (point.x < 0 || point.x >= ww)
            return false;
        // Stretched axes scale by the ratio of sizes: at x = 99 in a widget 100 wide showing 50
        // texels, 49.5 truncates to column 49.
        column = int64_t(std::trunc(double(point.x) / double(ww) * double(w)));
    }
    if (m_mode & eTileV) {
        row = FloorMod(point.y, h);
    } else {
        if (point.y < 0 || point.y >= wh)
            return false;
        row = int64_t(std::trunc(double(point.y) / double(wh) * double(h)));
    }
    uint32_t argb = 0;
    // The offset is capped at the last texel, so rounding in the division cannot step past the
    // region's edge.
    if (!t->GetPixelColor(int(r.left + std::min(column, w - 1)), int(r.top + std::min(row, h - 1)), &argb))
        return false;
    colour = argb;
    return true;
}

bool UIBitmap::GetPixelColor(const utlPoint& point, uint32_t& colour)
{
    if (ReadTexel(point, colour))
        return true;
    corReportErrorOrAbort(kSource, __LINE__, corLevelError, "GetPixelColor failed");
    colour = 0;
    return false;
}

// Searches row by row from the region's top-left and stops at the first exact match, alpha
// included. A missing colour costs a read of every texel in the region.
void UIBitmap::FindPixelForColor(uint32_t colour, utlPoint& out) const
{
    out = utlPoint(-1, -1);
    effTextureImpl* t = GetTexture();
    const utlRect r = DrawnTexels();
    const int64_t w = int64_t(r.right) - r.left, h = int64_t(r.bottom) - r.top;
    if (!t || w <= 0 || h <= 0)
        return;
    for (int64_t row = 0; row < h; ++row)
        for (int64_t column = 0; column < w; ++column) {
            uint32_t argb = 0;
            if (!t->GetPixelColor(int(r.left + column), int(r.top + row), &argb) || argb != colour)
                continue;
            // The inverse of the stretch in ReadTexel: column 10 of 50 in a widget 100 wide gives
            // x = 20. On a tiled axis the texel offset is already the answer, within the first
            // tile.
            const int64_t x = (m_mode & eTileU) ? column : int64_t(std::trunc(double(GetWidth()) * double(column) / double(w)));
            const int64_t y = (m_mode & eTileV) ? row : int64_t(std::trunc(double(GetHeight()) * double(row) / double(h)));
            out = utlPoint(int32_t(x), int32_t(y));
            return;
        }
}

bool UIBitmap::ContainsPoint(const utlPoint& point)
{
    // The layout is brought up to date first, since the screen rectangle is read from it. Right
    // and bottom edges are outside, so touching neighbours do not both claim a point.
    UpdateLayout();
    const utlRect screen = GetScreenRect();
    if (point.x < screen.left || point.x >= screen.right || point.y < screen.top || point.y >= screen.bottom)
        return false;
    if (m_opaqueClick)
        return true;
    uint32_t colour = 0;
    if (!ReadTexel(utlPoint(point.x - screen.left, point.y - screen.top), colour)) {
        // Not hit; said once, not on every mouse move.
        if (!m_hitReadReported)
            corReportErrorOrAbort(kSource, __LINE__, corLevelWarning, "GetPixelColor failed");
        m_hitReadReported = true;
        return false;
    }
    // Colours are ARGB with alpha in the top byte; even an alpha of 1 counts as a hit.
    return (colour >> 24) != 0;
}

// A hidden bitmap returns before the redraw flag is cleared, so changes made while hidden are
// drawn once it is shown.
void UIBitmap::Render(Window* window, RenderContext& context)
{
    if (!IsVisible())
        return;
    if (!NeedsRedraw()) {
        TouchDrawItems();
        return;
    }
    const uint32_t colour = UIColorProduct(GetDrawColor(), context.tint);
    const utlRect quad = DrawRectFor(window, context);
    effTextureImpl* texture = GetTexture();
    utlRect region = m_region;
    D3DXMATRIX transform;
    const D3DXMATRIX* transformPtr = nullptr;
    if (BitmapAnimFrameData* frame = m_bitmapFrame) {
        if (frame->HasTexture())
            texture = frame->GetTexture();
        // Frame UVs are fractions of the texture actually drawn, which may be the frame's own, so
        // its size is needed: 0.25 of a 256 texel width gives 64. Without a texture the widget's
        // region stays in force.
        if (frame->HasUV() && texture) {
            const int32_t tw = texture->GetWidth(), th = texture->GetHeight();
            region = utlRect(UISaturate(std::trunc(double(tw) * frame->m_UV.x)),
                             UISaturate(std::trunc(double(th) * frame->m_UV.y)),
                             UISaturate(std::trunc(double(tw) * frame->m_UV.z)),
                             UISaturate(std::trunc(double(th) * frame->m_UV.w)));
            // Truncation can leave no width, so one texel is kept: 128 to 128 becomes 128 to 129.
            // At the far edge there is no room to the right, so 256 to 256 becomes 255 to 256. The
            // height gets the same treatment.
            if (region.left == region.right) {
                if (region.right < tw)
                    region.right += 1;
                else
                    region.left -= 1;
            }
            if (region.top == region.bottom) {
                if (region.bottom < th)
                    region.bottom += 1;
                else
                    region.top -= 1;
            }
        }
        if (frame->HasRotation()) {
            D3DXMATRIX to, rotation, back;
            const D3DXVECTOR3 z(0.0f, 0.0f, 1.0f);
            // Turns about the anchor: move it to the origin, rotate around z by an angle in
            // radians, move it back. D3DX multiplies row vectors, so the left-hand matrix applies
            // first and the order of the products matters.
            D3DXMatrixTranslation(&to, -frame->m_RotAnchor.x, -frame->m_RotAnchor.y, 0.0f);
            D3DXMatrixRotationAxis(&rotation, &z, frame->m_Rotation);
            D3DXMatrixTranslation(&back, frame->m_RotAnchor.x, frame->m_RotAnchor.y, 0.0f);
            D3DXMatrixMultiply(&transform, &to, &rotation);
            D3DXMatrixMultiply(&transform, &transform, &back);
            transformPtr = &transform;
        }
    }
    gfxUIRect texels;
    const gfxUIRect* regionPtr = nullptr;
    // The marker's -1 edges are not real texels, so a whole-texture region is passed as a null
    // pointer.
    if (!IsWhole(region)) {
        texels.left = region.left;
        texels.top = region.top;
        texels.right = region.right;
        texels.bottom = region.bottom;
        regionPtr = &texels;
    }
    DrawTexturedQuad(quad, texture, colour, m_mode, regionPtr, GetEffect(), transformPtr);
    SetNeedsRedraw(false);
}

// The old player has to go first, because creating the new one overwrites the id needed to destroy
// it. An empty name just ends the default animation.
void UIBitmap::SetDefaultBitmapAnimName(const std::string& name)
{
    DestroyDefaultBitmapAnim();
    m_defaultBitmapAnimName = name;
    CreateDefaultBitmapAnim();
}

void UIBitmap::CreateDefaultBitmapAnim()
{
    AnimManager* anims = AnimManager::GetInstance();
    if (m_defaultBitmapAnimName.empty() || !anims)
        return;
    m_defaultBitmapAnim = anims->CreateAnimPlayer(m_defaultBitmapAnimName, this);
    // If no player could be created the id stays -1 but the name is kept, so the next cleared
    // frame state tries again.
    if (m_defaultBitmapAnim != -1)
        anims->PlayAnim(m_defaultBitmapAnim, 0);
}

void UIBitmap::DestroyDefaultBitmapAnim()
{
    if (m_defaultBitmapAnim == -1)
        return;
    // Kept while the player goes, so clearing the frame state makes no new one.
    if (AnimManager* anims = AnimManager::GetInstance())
        anims->DestroyAnimPlayer(m_defaultBitmapAnim);
    m_defaultBitmapAnim = -1;
}

// Plays the existing player again with the same call that started it; it does not create one that
// is missing.
void UIBitmap::RestartDefaultBitmapAnim(bool)
{
    if (AnimManager* anims = AnimManager::GetInstance(); anims && m_defaultBitmapAnim != -1)
        anims->PlayAnim(m_defaultBitmapAnim, 0);
}

void UIBitmap::SetBitmapAnimFrameState(BitmapAnimFrameData* state)
{
    // A frame from a different player replaces the default animation: with default player 3, a
    // state owned by 7 destroys 3. This comes before the assignment because destroying the player
    // may clear the frame state, which would wipe out the new one.
    if (state && state->m_OwnerId != m_defaultBitmapAnim && m_defaultBitmapAnim != -1)
        DestroyDefaultBitmapAnim();
    m_bitmapFrame = state;
    // Once the other animation has let go, the default one takes over again. While the default
    // player still exists, a null state leaves it in place.
    if (!state && m_defaultBitmapAnim == -1)
        CreateDefaultBitmapAnim();
    Invalidate(false);
}

// Reads the texture first, then the optional mask, click and animation settings, and the base
// widget last. A failure returns -1 without undoing what was already applied.
int UIBitmap::Load(const TiXmlNode* node)
{
    if (!node || node->Type() != TiXmlNode::TINYXML_ELEMENT)
        return -1;
    auto fail = [](const char* message) {
        corReportErrorOrAbort(kSource, __LINE__, corLevelError, message);
        return -1;
    };
    bool textured = false;
    if (const char* def = ChildText(node, "textureDef")) {
        textured = SetTextureByDef(def);
        if (!textured) {
            corReportErrorOrAbort(kSource, __LINE__, corLevelError,
                                  (std::string("Loading DEFAULT textureDef for Bitmap b/c it had a bad one = ") + def).c_str());
            textured = SetTextureByDef("DEFAULT");
        }
    }
    // Reached without a textureDef, or when both it and DEFAULT failed. The textureRegion and
    // textureMode children are read just here; a definition brings its own.
    if (!textured) {
        const char* name = ChildText(node, "textureName");
        if (!name)
            return fail("Bitmap missing texture 'name' data");
        effTexture* texture = NewTexture(name);
        if (!texture)
            return fail("invalid texture ID");
        utlRect region = kWholeTexture;
        if (const TiXmlNode* r = node->FirstChild("textureRegion"); r && ReadUIRect(r, region) < 0) {
            delete texture;
            return fail("invalid texture region XML");
        }
        uint32_t mode = 0;
        if (const TiXmlNode* m = node->FirstChild("textureMode"); m && ReadUITextureMode(m, mode) < 0) {
            delete texture;
            return fail("invalid texture mode XML");
        }
        // Stored directly, before SetTexture, so the region is normalised once against the new
        // texture and not against the previous one.
        m_region = region;
        m_mode = mode;
        SetTexture(texture->Get());
        // SetTexture made its own handle, so the temporary one is released here.
        delete texture;
    }
    if (const char* mask = ChildText(node, "maskTextureName")) {
        if (effTexture* texture = NewTexture(mask)) {
            SetMaskTexture(texture->Get());
            delete texture;
        } else {
            corReportErrorOrAbort(kSource, __LINE__, corLevelWarning, "Invalid textureID for MaskTexture");
        }
    }
    if (const char* opaque = ChildText(node, "opaqueClick")) {
        // Any other text leaves the flag as it was.
        if (std::strcmp(opaque, "true") == 0)
            m_opaqueClick = true;
        else if (std::strcmp(opaque, "false") == 0)
            m_opaqueClick = false;
    }
    if (const char* anim = ChildText(node, "bitmapAnimName"))
        SetDefaultBitmapAnimName(anim);
    const int result = Widget::Load(node);
    if (result < 0)
        return fail("parent Load() failed");
    return result;
}

namespace {

// Callers hand a null result straight back to Python, which requires an exception to be set by
// then.
UIBitmap* Self(PyObject* self)
{
    return PyWidgetSelf<UIBitmap>(self);
}

PyObject* PyGetTexture(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetTexture"))
        return nullptr;
    UIBitmap* b = Self(self);
    if (!b)
        return nullptr;
    effTextureImpl* t = b->GetTexture();
    if (!t)
        Py_RETURN_NONE;
    return PyUnicode_FromString(t->GetAssetId().GetNameText());
}

PyObject* PySetTexture(PyObject* self, PyObject* args)
{
    PyObject* name = nullptr;
    if (!PyArg_ParseTuple(args, "O:SetTexture", &name))
        return nullptr;
    UIBitmap* b = Self(self);
    if (!b)
        return nullptr;
    const char* text = PyUnicode_Check(name) ? PyUnicode_AsUTF8(name) : nullptr;
    if (!text) {
        // A string that cannot be encoded as UTF-8 leaves its own exception; it is dropped so that
        // scripts see the same RuntimeError for every unusable name.
        PyErr_Clear();
        PyErr_SetString(PyExc_RuntimeError, "texture name not a string");
        return nullptr;
    }
    effTexture* texture = NewTexture(text);
    if (!texture) {
        PyErr_SetString(PyExc_RuntimeError, "failed to init texture");
        return nullptr;
    }
    // Reset before the texture changes, so the old region is not clamped to the new texture; the
    // marker passes through normalising untouched.
    b->SetTextureRegion(UIBitmap::kWholeTexture);
    b->SetTexture(texture->Get());
    delete texture;
    Py_RETURN_NONE;
}

PyObject* PyGetTextureDefID(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetTextureDefID"))
        return nullptr;
    UIBitmap* b = Self(self);
    return b ? PyUnicode_FromString(b->GetTextureDefID().c_str()) : nullptr;
}

PyObject* PySetTextureByDef(PyObject* self, PyObject* args)
{
    PyObject* name = nullptr;
    if (!PyArg_ParseTuple(args, "O:SetTextureByDef", &name))
        return nullptr;
    UIBitmap* b = Self(self);
    if (!b)
        return nullptr;
    const char* text = PyUnicode_Check(name) ? PyUnicode_AsUTF8(name) : nullptr;
    if (!text) {
        PyErr_Clear();
        PyErr_SetString(PyExc_RuntimeError, "texture def name not a string");
        return nullptr;
    }
    // An unknown id gives False rather than an exception.
    return PyBool_FromLong(b->SetTextureByDef(text) ? 1 : 0);
}

PyObject* PyGetPixelColor(PyObject* self, PyObject* args)
{
    int x = 0, y = 0;
    if (!PyArg_ParseTuple(args, "ii:GetPixelColor", &x, &y))
        return nullptr;
    UIBitmap* b = Self(self);
    if (!b)
        return nullptr;
    uint32_t c = 0;
    b->GetPixelColor(utlPoint(x, y), c);
    // Returned as (r, g, b, a), so 0x80FF4020 gives (255, 64, 32, 128). A failed read gives four
    // zeros, the same as a fully transparent black texel.
    return Py_BuildValue("(iiii)", int((c >> 16) & 0xFF), int((c >> 8) & 0xFF), int(c & 0xFF), int(c >> 24));
}

PyObject* PyFindPixelForColor(PyObject* self, PyObject* args)
{
    int r = 0, g = 0, bl = 0, a = 0;
    if (!PyArg_ParseTuple(args, "(iiii):FindColorForPixel", &r, &g, &bl, &a))
        return nullptr;
    UIBitmap* b = Self(self);
    if (!b)
        return nullptr;
    // Each component keeps its low 8 bits, so 256 counts as 0. Converting before the shift keeps
    // an alpha of 128 or more out of the sign bit of an int.
    const uint32_t colour = (uint32_t(a & 0xFF) << 24) | (uint32_t(r & 0xFF) << 16) | (uint32_t(g & 0xFF) << 8) |
                            uint32_t(bl & 0xFF);
    utlPoint out;
    b->FindPixelForColor(colour, out);
    return Py_BuildValue("(ii)", out.x, out.y);
}

PyObject* PySetOpaqueClick(PyObject* self, PyObject* args)
{
    int v = 0;
    if (!PyArg_ParseTuple(args, "i:SetOpaqueClick", &v))
        return nullptr;
    UIBitmap* b = Self(self);
    if (!b)
        return nullptr;
    b->SetOpaqueClick(v != 0);
    Py_RETURN_NONE;
}

PyObject* PySetTextureRegion(PyObject* self, PyObject* args)
{
    int top = 0, left = 0, bottom = 0, right = 0;
    if (!PyArg_ParseTuple(args, "(iiii):SetTextureRegion", &top, &left, &bottom, &right))
        return nullptr;
    UIBitmap* b = Self(self);
    if (!b)
        return nullptr;
    // Scripts pass (top, left, bottom, right), while utlRect takes left first: (0, 16, 32, 64)
    // becomes utlRect(16, 0, 64, 32).
    b->SetTextureRegion(utlRect(left, top, right, bottom));
    Py_RETURN_NONE;
}

PyObject* PyGetDefaultBitmapAnimId(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetDefaultWidgetAnimId"))
        return nullptr;
    UIBitmap* b = Self(self);
    return b ? PyLong_FromLong(b->GetDefaultBitmapAnimId()) : nullptr;
}

PyMethodDef g_bitmapMethods[] = {
    {"GetTexture", PyGetTexture, METH_VARARGS, nullptr},
    {"SetTexture", PySetTexture, METH_VARARGS, nullptr},
    {"GetTextureDefID", PyGetTextureDefID, METH_VARARGS, nullptr},
    {"SetTextureByDef", PySetTextureByDef, METH_VARARGS, nullptr},
    {"GetPixelColor", PyGetPixelColor, METH_VARARGS, nullptr},
    {"FindPixelForColor", PyFindPixelForColor, METH_VARARGS, nullptr},
    {"SetOpaqueClick", PySetOpaqueClick, METH_VARARGS, nullptr},
    {"SetTextureRegion", PySetTextureRegion, METH_VARARGS, nullptr},
    {"GetDefaultBitmapAnimId", PyGetDefaultBitmapAnimId, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Links the bitmap's methods to the base widget's chain. The static is built on the first call and
// lives on, so the returned pointer stays valid.
const PyUIMethodChain* UIBitmapMethodChain()
{
    static const PyUIMethodChain chain{g_bitmapMethods, WidgetMethodChain()};
    return &chain;
}

}  // namespace
