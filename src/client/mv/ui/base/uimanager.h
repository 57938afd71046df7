#pragma once
// The owner of the user interface: the root window and its widget tree, the
// event router, the cursor and the input system, the widget factory, the
// colours by id, the deferred deletion of widgets, the UI resolution and
// scale, and the frame's input, update and render steps. Main thread only.
#include "client/mv/ui/base/widget.h"
#include "compat/win32/wintypes.h"
#include "ostrel2/util/utlSingleton.h"

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class AnimManager;
class DNDWidget;
class InputSystem;
class Lumarc;
class LumarcWindow;
class TiXmlDocument;
class TiXmlElement;
class TiXmlNode;
class UICursor;
class UIFontManager;
class UITextureManager;
class UIEventRouter;
class Window;
class WidgetComposite;
class gfxUIWindow;
class effTexture;
class effTextureImpl;
class gfxBufferedView;
class gfxFont;
struct D3DXMATRIX;
struct gfxUIRect;

class UIManager : public utlSingleton<UIManager> {
public:
    using SoundCallback = int (*)(int32_t soundId);
    using TextCallback = int (*)(const std::string& textId, std::u16string& out);
    using WidgetCreator = Widget* (*)();
    // Progress from 0 to 1.
    using ProgressCallback = void (*)(float progress);

    UIManager();
    virtual ~UIManager();

    virtual int InitInputSystem(HINSTANCE instance, HWND window, Lumarc* application);
    virtual int InitStatsWindow(Window* rootWindow);
    virtual int SetScriptPackage(const std::string& name);
    // The UI definition file by asset name, its sections in order with the
    // progress in sevenths; 0, or -1 at the first section that fails.
    virtual int LoadDefinitions(const std::string& fileName, ProgressCallback progress);
    virtual void OnLostDevice();
    virtual uint32_t GetColorByID(const std::string& id) const;
    // The engine font of a UI font id; an unknown id gives "Default"'s.
    virtual const gfxFont* GetFont(const std::string& id);
    virtual int PlaySound(int32_t soundId);
    virtual int GetLocalizedText(const std::string& textId, std::u16string& out);
    virtual int CreateManagers();
    virtual void RegisterWidgetTypes();
    // Each child element becomes a widget appended to the root window.
    virtual int LoadWidgets(const TiXmlNode* section);

    int Init(HINSTANCE instance, HWND window, Lumarc* application, const utlPoint& standardSize,
             const utlPoint& wideSize, SoundCallback sound, TextCallback text);
    int UnInit();
    void SetResolution(int width, int height);
    void RecomputeScale();
    void ProcessInput();
    void Update(uint32_t elapsedMilliseconds);
    void Render();
    void Activate();
    int Deactivate();

    void RegisterWidgetType(const std::string& type, WidgetCreator creator);
    Widget* CreateWidgetInstance(const std::string& type) const;
    Widget* CreateWidget(const std::string& type, const TiXmlNode* element) const;
    // The type is the element's "xsi:type", else its tag; unknown types make nothing.
    Widget* CreateWidgetFromXML(const TiXmlNode* element) const;
    Widget* CreateWidgetFromTemplate(const std::string& templateId) const;
    // Deep copies of the section's elements by "uiid"; the later of two ids wins.
    int LoadTemplateWidgets(const TiXmlNode* section);
    bool HasTemplate(const std::string& templateId) const;
    bool IsWidgetTypeRegistered(const std::string& type) const;
    // The predefined colours: each entry's "ID" text and its "Values" bytes.
    int LoadColors(const TiXmlNode* section);
    int LoadColor(const TiXmlNode* node);
    // Every entry is tried; -1 when any failed.
    int LoadTextures(const TiXmlNode* section);
    // "LoadedFontFile" children are font files, the others font definitions; never fails.
    int LoadFonts(const TiXmlNode* section);
    // -1 without an animation manager or at the first child it refuses.
    int LoadAnimations(const TiXmlNode* section);
    // The parsed file, or null after its report; the caller owns it.
    TiXmlDocument* LoadDefinitionFile(const std::string& fileName);
    // The document of a failed load, kept until the next load.
    const TiXmlDocument* GetDefinitionDocument() const { return m_document; }
    // The registered type names in registration order.
    const std::vector<std::string>& GetWidgetTypeNames() const { return m_typeOrder; }

    // Deferred: the widget is deleted by the next Update. Without a parent
    // the composite whose list holds the widget unlinks it now. The root
    // window is the manager's own, deleted only by UnInit: asked for it,
    // nothing is done.
    void DestroyWidget(Widget* widget, WidgetComposite* parent);
    bool IsQueuedForDestruction(const Widget* widget) const;
    // Queue entries IsQueuedForDestruction examined (one a question), for
    // tests that check it stays the same however long the queue is.
    uint64_t GetQueueSearchSteps() const { return m_queueSearchSteps; }
    // A widget being destroyed leaves the drag-and-drop bookkeeping: it
    // leaves the drags' list, and no drag keeps it as source or target.
    void ForgetDNDWidget(Widget* widget);
    // A drag joins the list once, as the last child of the drag-and-drop
    // window (the root without one), and takes the mouse capture.
    void AddDNDWidget(DNDWidget* widget);
    // Out of the list and its window, and its capture released.
    void RemoveDNDWidget(DNDWidget* widget);
    // Every drag ends as rejected (3), the first in the list first.
    void EndAllDrags();
    bool IsActiveDrag(const Widget* widget) const;
    size_t GetDragCount() const { return m_dndList.size(); }
    void SetDNDWindow(WidgetComposite* window) { m_dndWindow = window; }
    WidgetComposite* GetDNDWindow() const { return m_dndWindow; }
    // A window being destroyed: when it is the root, the manager is left
    // without one rather than holding a freed root.
    void ForgetRootWindow(const Window* window);

    void SetColor(const std::string& id, uint32_t colour);
    // The game's sound callback (Init sets it too); null plays nothing.
    void SetSoundCallback(SoundCallback sound) { m_sound = sound; }

    // UI units <-> pixels.
    int32_t ScaleX(int32_t ui) const;
    int32_t ScaleY(int32_t ui) const;
    utlPoint ScaleSize(const utlPoint& ui) const { return utlPoint(ScaleX(ui.x), ScaleY(ui.y)); }
    gfxUIRect ScaleRect(const utlRect& ui) const;
    utlRect UnscaleClipRect(const gfxUIRect& pixels) const;
    utlRect UnscaleRect(const gfxUIWindow* window) const;
    utlPoint UnscalePoint(const gfxUIWindow* window) const;
    void SetWindowPosition(const utlPoint& ui, gfxUIWindow* window) const;
    void PushScaledClipRect(const utlRect& ui, gfxUIWindow* window) const;
    void PopClipRect(gfxUIWindow* window) const;
    int AddUIRect(const utlRect& ui, gfxUIWindow* window, uint32_t colour, const gfxUIEffect& effect) const;
    int AddUILine(const gfxUIPoint& from, const gfxUIPoint& to, gfxUIWindow* window, uint32_t colour,
                  const gfxUIEffect& effect) const;
    // The texture becomes the effect copy's "UIPrimaryTexture"; the region is in texels.
    int AddUITexturedRect(const utlRect& ui, gfxUIWindow* window, effTextureImpl* texture, uint32_t colour,
                          uint32_t mode, const gfxUIRect* region, const gfxUIEffect& effect,
                          const D3DXMATRIX* transform) const;
    // The used part of the view's render target.
    int AddUIView(const utlRect& ui, gfxUIWindow* window, gfxBufferedView* view, uint32_t colour,
                  const gfxUIEffect& effect) const;
    // One draw list per glyph page, all with the run's bounds, their handles
    // appended to `items`; at most `maxCount` units (all when negative); the
    // pen (pixels from the position) read and written back when given. 0.
    int DrawGlyphRun(gfxUIWindow* window, const utlPoint& ui, const gfxFont& font, const std::u16string& text,
                     int maxCount, float* pen, float extraSpace, uint32_t colour, const gfxUIEffect& effect,
                     std::vector<int>* items) const;
    // How far the widget sticks out of the UI area: flags 1 left, 2 top, 4 right, 8 bottom.
    int GetOffscreenAmount(Widget* widget, utlRect& out) const;
    void CenterOnScreen(Widget* widget) const;

    // A new reference to the manager's script object ("UIManager"), made once and kept.
    PyObject* GetScriptObject();

    Window* GetRootWindow() const { return m_root; }
    UIEventRouter* GetEventRouter() const { return m_router; }
    UICursor* GetCursor() const { return m_cursor; }
    UITextureManager* GetTextureManager() const { return m_textureManager; }
    UIFontManager* GetFontManager() const { return m_fontManager; }
    AnimManager* GetAnimManager() const { return m_animManager; }
    InputSystem* GetInputSystem() const { return m_inputSystem; }
    const std::string& GetScriptPackage() const { return m_scriptPackage; }
    bool GetWideScreen() const { return m_wideScreen; }
    utlPoint GetUISize() const { return m_uiSize; }
    utlPoint GetScreenSize() const { return m_screenSize; }
    float GetScaleX() const { return m_scale.x; }
    float GetScaleY() const { return m_scale.y; }
    float GetInverseScaleX() const { return m_inverseScale.x; }
    float GetInverseScaleY() const { return m_inverseScale.y; }
    HWND GetWindowHandle() const { return m_window; }
    HINSTANCE GetInstanceHandle() const { return m_instance; }
    bool HasMouseMask() const;
    // The mouse-mask transform as last given to the global effect (transposed).
    const float* GetMouseMaskTransform() const { return m_maskTransform; }

    UIManager(const UIManager&) = delete;
    UIManager& operator=(const UIManager&) = delete;

protected:
    // For an InitInputSystem of a subclass: the system it made, owned from now on.
    void SetInputSystem(InputSystem* system) { m_inputSystem = system; }

private:
    void DeleteQueuedWidgets();

    TiXmlDocument* m_document = nullptr;  // owned
    std::unordered_map<std::string, TiXmlElement*> m_templates;  // owned copies
    void ClearTemplates();
    InputSystem* m_inputSystem = nullptr;
    UIEventRouter* m_router = nullptr;
    Window* m_root = nullptr;
    WidgetComposite* m_dndWindow = nullptr;
    std::unordered_map<std::string, uint32_t> m_colours;
    UITextureManager* m_textureManager = nullptr;
    UIFontManager* m_fontManager = nullptr;
    AnimManager* m_animManager = nullptr;
    std::string m_scriptPackage;
    UICursor* m_cursor = nullptr;
    std::list<Widget*> m_dndList;
    std::list<Widget*> m_destroyQueue;
    // The queue's widgets, so asking whether one is queued does not walk it.
    std::unordered_set<const Widget*> m_queued;
    mutable uint64_t m_queueSearchSteps = 0;
    HINSTANCE m_instance = nullptr;
    HWND m_window = nullptr;
    Lumarc* m_application = nullptr;
    bool m_wideScreen = false;
    utlPoint m_wideSize{1280, 960};
    utlPoint m_standardSize{1280, 960};
    utlPoint m_uiSize{1280, 960};
    utlPoint m_screenSize{1280, 960};
    UIScale m_scale;
    UIScale m_inverseScale;
    SoundCallback m_sound = nullptr;
    TextCallback m_text = nullptr;
    bool m_statsAttached = false;
    PyObject* m_scriptObject = nullptr;
    effTexture* m_mouseMask = nullptr;  // owned handle
    float m_maskTransform[16] = {};
    int LoadMouseMask();
    void UpdateMouseMask();

    std::unordered_map<std::string, WidgetCreator> m_factory;
    std::vector<std::string> m_typeOrder;
};
