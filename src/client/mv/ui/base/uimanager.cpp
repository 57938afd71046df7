/*
 * Owns the parts of the UI and drives them frame by frame: ProcessInput pumps and routes events,
 * Update runs animations and widgets and then deletes what was queued, Render draws the tree below
 * the root window. Init builds the parts in dependency order and UnInit takes them down, while the
 * texture, font and animation managers live as long as the object. LoadDefinitions fills the
 * colour, font, texture, animation and template tables before it builds widgets. Widgets work in
 * UI units; the scaling helpers convert to screen pixels at the engine's windows.
 */
#include "client/mv/ui/base/uimanager.h"

#include "client/mv/ui/anim/animmanager.h"
#include "client/mv/ui/base/pyuiobject.h"
#include "client/mv/ui/base/rendercontext.h"
#include "client/mv/ui/base/uiattributes.h"
#include "client/mv/ui/base/widgetmethods.h"
#include "client/mv/ui/base/uieventrouter.h"
#include "client/mv/ui/base/uifontmanager.h"
#include "client/mv/ui/base/uimath.h"
#include "client/mv/ui/base/uitexturemanager.h"
#include "client/mv/ui/base/window.h"
#include "client/mv/ui/drawables/coloredrect.h"
#include "client/mv/ui/drawables/uibitmap.h"
#include "client/mv/ui/drawables/uitext.h"
#include "client/mv/ui/widgets/combobox.h"
#include "client/mv/ui/widgets/dndwidget.h"
#include "client/mv/ui/widgets/editbox.h"
#include "client/mv/ui/widgets/frame.h"
#include "client/mv/ui/widgets/inputvalidator.h"
#include "client/mv/ui/widgets/movie.h"
#include "client/mv/ui/widgets/pushbutton.h"
#include "client/mv/ui/widgets/togglebutton.h"
#include "client/mv/ui/widgets/progressbar.h"
#include "client/mv/ui/widgets/richuitext.h"
#include "client/mv/ui/widgets/sceneview.h"
#include "client/mv/ui/widgets/scrollbar.h"
#include "client/mv/ui/widgets/slider.h"
#include "client/mv/ui/widgets/spinner.h"
#include "client/mv/ui/input/inputevents.h"
#include "client/mv/ui/input/inputsystem.h"
#include "client/mv/ui/input/uicursor.h"
#include "lumarc/assets/assHandle.h"
#include "lumarc/framework/Lumarc.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effGlobalEffect.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/framework/LumarcApp.h"
#include "lumarc/graphics/gfxBufferedView.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxStatsWindow.h"
#include "lumarc/graphics/gfxUIWindow.h"
#include "ostrel2/core/corErrorHandler.h"
#include "shared/mv/util/xmlload.h"

#include <Python.h>
#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <new>

namespace {

const char kSource[] = "src/client/mv/ui/base/uimanager";

// Template and colour ids pass through here when stored and when looked up, which makes them
// case-insensitive. Widget type names do not and must match exactly.
std::string Lower(const std::string& text)
{
    std::string out = text;
    // The cast matters: tolower is undefined for negative values, which a plain char can hold for
    // bytes above 127.
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A lost device rebuilds the fonts and every cached draw list.
class DeviceObserver : public gfxDevice::Observer {
public:
    void OnLostDevice() override
    {
        // Asks for the manager at the moment of the loss, so the static observer keeps no pointer
        // that could outlive it.
        if (UIManager* ui = UIManager::GetInstance())
            ui->OnLostDevice();
    }
};

DeviceObserver g_deviceObserver;

int32_t ToPixels(int32_t ui, float s)
{
    // Rounds halves upward, for negative values too: at scale 1.5, 5 gives 7.5 and then 8, while
    // -5 gives -7.5 and then -7.
    return UISaturate(std::floor(double(ui) * double(s) + 0.5));
}

// The creators share one signature so that the factory map can hold them. They build a widget with
// neutral starting values; CreateWidget then has it load its real ones from the XML node.
Widget* CreateMovie()
{
    return new UIMovie(utlPoint(0, 0), false);
}

Widget* CreateMovieComposite()
{
    return new MovieComposite(utlPoint(0, 0), true);
}

Widget* CreateColoredRect()
{
    return new ColoredRect(utlPoint(0, 0), true, 0xFFFFFFFFu);
}

Widget* CreateBitmap()
{
    return new UIBitmap(utlPoint(0, 0), true, 0xFFFFFFFFu, UIBitmap::kWholeTexture, 0, false);
}

Widget* CreateText()
{
    return new UIText(std::u16string(), std::string(), 0xFFFFFFFFu, false, UIText::eAlignLeft, UIText::eAlignTop, true);
}

Widget* CreateFrame()
{
    return new Frame(utlPoint(0, 0), true);
}

Widget* CreateProgressBar()
{
    return new ProgressBar(utlPoint(0, 0), true);
}

Widget* CreateRichText()
{
    return new RichUIText(utlPoint(0, 0), utlPoint(0, 0), std::u16string(), std::string(), 0xFFFFFFFFu, true);
}

Widget* CreateWindow()
{
    return new Window(utlPoint(0, 0), utlPoint(0, 0), true);
}

// Declared ahead because the body stands at the end of the file; both blocks belong to the same
// unnamed namespace.
Widget* CreateWidgetComposite();

Widget* CreateCheckBox()
{
    return new CheckBox(utlPoint(0, 0), true);
}

Widget* CreateComboBox()
{
    return new ComboBox(utlPoint(0, 0), true);
}

Widget* CreateEditBox()
{
    return new EditBox(utlPoint(0, 0), true, true);
}

Widget* CreatePasswordBox()
{
    return new PasswordBox(utlPoint(0, 0), true);
}

Widget* CreatePushButton()
{
    return new PushButton(utlPoint(0, 0), true);
}

Widget* CreateScrollBar()
{
    return new ScrollBar(utlPoint(0, 0), true);
}

Widget* CreateSlider()
{
    return new Slider(utlPoint(0, 0), true);
}

Widget* CreateSpinner()
{
    return new Spinner(utlPoint(0, 0), true);
}

Widget* CreateToggleButton()
{
    return new ToggleButton(utlPoint(0, 0), true);
}

}  // namespace

UIManager::UIManager()
{
    m_templates.reserve(100);
    m_colours.reserve(100);
    // Made here rather than in Init, so that they survive an UnInit and a second Init.
    CreateManagers();
    if (gfxDevice* device = gfxDevice::Get())
        device->AddObserver(&g_deviceObserver);
}

UIManager::~UIManager()
{
    // Runs first because it still uses the animation and font managers, which are deleted further
    // down.
    UnInit();
    // Scripts may hold references of their own, so the object can outlive the manager; it is
    // detached before the manager's reference is dropped. Without a running interpreter neither
    // call may be made.
    if (m_scriptObject && Py_IsInitialized()) {
        DetachPyUIObject(m_scriptObject);
        Py_DECREF(m_scriptObject);
    }
    m_scriptObject = nullptr;
    delete m_document;
    m_document = nullptr;
    delete m_animManager;
    m_animManager = nullptr;
    delete m_fontManager;
    m_fontManager = nullptr;
    delete m_textureManager;
    m_textureManager = nullptr;
    if (gfxDevice* device = gfxDevice::Get())
        device->RemoveObserver(&g_deviceObserver);
}

// Made on first use. The manager keeps one reference and the caller gets another, which it has to
// release. After a failed creation the next call tries again.
PyObject* UIManager::GetScriptObject()
{
    if (!m_scriptObject)
        m_scriptObject = CreatePyUIObject("UIManager", this, UIManagerMethodChain(), nullptr, nullptr);
    if (!m_scriptObject)
        return nullptr;
    Py_INCREF(m_scriptObject);
    return m_scriptObject;
}

int UIManager::CreateManagers()
{
    if (!m_textureManager)
        m_textureManager = new UITextureManager;
    if (!m_fontManager)
        m_fontManager = new UIFontManager;
    if (!m_animManager)
        m_animManager = new AnimManager;
    return 0;
}

// Init runs this each time; registering a name again replaces its creator without listing the name
// twice.
void UIManager::RegisterWidgetTypes()
{
    RegisterWidgetType("Movie", &CreateMovie);
    RegisterWidgetType("MovieComposite", &CreateMovieComposite);
    RegisterWidgetType("ColoredRect", &CreateColoredRect);
    RegisterWidgetType("Bitmap", &CreateBitmap);
    RegisterWidgetType("Text", &CreateText);
    RegisterWidgetType("WidgetComposite", &CreateWidgetComposite);
    RegisterWidgetType("CheckBox", &CreateCheckBox);
    RegisterWidgetType("ComboBox", &CreateComboBox);
    RegisterWidgetType("EditBox", &CreateEditBox);
    RegisterWidgetType("Frame", &CreateFrame);
    RegisterWidgetType("PasswordBox", &CreatePasswordBox);
    RegisterWidgetType("ProgressBar", &CreateProgressBar);
    RegisterWidgetType("PushButton", &CreatePushButton);
    RegisterWidgetType("RichText", &CreateRichText);
    RegisterWidgetType("SceneView", &CreateSceneView);
    RegisterWidgetType("ScrollBar", &CreateScrollBar);
    RegisterWidgetType("Slider", &CreateSlider);
    RegisterWidgetType("Spinner", &CreateSpinner);
    RegisterWidgetType("ToggleButton", &CreateToggleButton);
    RegisterWidgetType("Window", &CreateWindow);
}

void UIManager::RegisterWidgetType(const std::string& type, WidgetCreator creator)
{
    if (type.empty())
        return;
    // Only a new name is appended, so m_typeOrder keeps the order of first registration without
    // duplicates.
    if (m_factory.find(type) == m_factory.end())
        m_typeOrder.push_back(type);
    m_factory[type] = creator;
}

bool UIManager::IsWidgetTypeRegistered(const std::string& type) const
{
    return m_factory.find(type) != m_factory.end();
}

Widget* UIManager::CreateWidgetInstance(const std::string& type) const
{
    auto it = m_factory.find(type);
    // An unknown type and a type registered with a null creator both give null.
    return it == m_factory.end() || !it->second ? nullptr : it->second();
}

Widget* UIManager::CreateWidget(const std::string& type, const TiXmlNode* element) const
{
    Widget* w = CreateWidgetInstance(type);
    if (w)
        w->Load(element);
    return w;
}

Widget* UIManager::CreateWidgetFromXML(const TiXmlNode* node) const
{
    if (!node)
        return nullptr;
    const char* type = nullptr;
    if (const TiXmlElement* element = node->ToElement())
        type = element->Attribute("xsi:type");
    // The attribute wins over the tag: a Widget element with xsi:type "Slider" makes a Slider, and
    // a bare Slider element makes one by its tag name.
    if (!type)
        type = node->Value();
    return CreateWidget(type ? type : "", node);
}

// Builds a new widget from the stored element on each call, so widgets from one template are
// separate objects. An unknown id gives null.
Widget* UIManager::CreateWidgetFromTemplate(const std::string& templateId) const
{
    auto it = m_templates.find(Lower(templateId));
    return it == m_templates.end() ? nullptr : CreateWidgetFromXML(it->second);
}

bool UIManager::HasTemplate(const std::string& templateId) const
{
    return m_templates.count(Lower(templateId)) != 0;
}

int UIManager::LoadTemplateWidgets(const TiXmlNode* section)
{
    // A missing section is an error here, unlike for colours, fonts, textures, animations and
    // widgets, so LoadDefinitions fails on a file without TemplateWidgets.
    if (!section)
        return -1;
    if (section->Type() != TiXmlNode::TINYXML_ELEMENT)
        return 0;
    for (const TiXmlElement* e = section->FirstChildElement(); e; e = e->NextSiblingElement()) {
        const char* id = e->Attribute("uiid");
        if (!id)
            continue;
        // The slot is a reference into the map. For a new id it is null and the delete does
        // nothing; for a repeated id the earlier template is freed and the later one stays.
        TiXmlElement*& slot = m_templates[Lower(id)];
        delete slot;
        // Cloned because LoadDefinitions deletes the document once the sections are read. The map
        // owns the clone until ClearTemplates.
        slot = static_cast<TiXmlElement*>(e->Clone());
    }
    return 0;
}

int UIManager::LoadWidgets(const TiXmlNode* section)
{
    // Without a root there is nowhere to put widgets, so Init has to come before the definitions
    // are loaded.
    if (!section || !m_root)
        return 0;
    for (const TiXmlNode* child = section->FirstChild(); child; child = child->NextSibling()) {
        // Comments and text make nothing.
        if (child->Type() != TiXmlNode::TINYXML_ELEMENT)
            continue;
        // A type nobody registered yields null and is passed over without stopping the load.
        if (Widget* w = CreateWidgetFromXML(child))
            m_root->InsertChild(w);
    }
    return 0;
}

int UIManager::LoadColors(const TiXmlNode* section)
{
    if (!section || section->Type() != TiXmlNode::TINYXML_ELEMENT)
        return 0;
    // The first entry that fails ends the load; the colours before it stay set.
    for (const TiXmlNode* child = section->FirstChild(); child; child = child->NextSibling())
        if (LoadColor(child) < 0) {
            corReportErrorOrAbort(kSource, __LINE__, corLevelError, "LoadXMLColor failed");
            return -1;
        }
    return 0;
}

int UIManager::LoadColor(const TiXmlNode* node)
{
    if (!node || node->Type() != TiXmlNode::TINYXML_ELEMENT)
        return -1;
    const TiXmlNode* id = node->FirstChild("ID");
    // The id is the text directly inside the ID element, so an ID whose first child is something
    // else counts as missing.
    const TiXmlNode* text = id && id->Type() == TiXmlNode::TINYXML_ELEMENT ? id->FirstChild() : nullptr;
    if (!text || text->Type() != TiXmlNode::TINYXML_TEXT) {
        corReportErrorOrAbort(kSource, __LINE__, corLevelError, "missing color 'ID' data");
        return -1;
    }
    uint32_t colour = 0xFFFFFFFFu;
    const TiXmlNode* values = node->FirstChild("Values");
    if (!values) {
        corReportErrorOrAbort(kSource, __LINE__, corLevelError, "missing color 'Color' data");
        return -1;
    }
    if (ReadUIColor(values, colour) < 0) {
        corReportErrorOrAbort(kSource, __LINE__, corLevelError, "Couldn't load predefined color from XML");
        return -1;
    }
    // Stored in lower case; a repeated id overwrites the earlier colour.
    SetColor(text->Value(), colour);
    return 0;
}

int UIManager::LoadTextures(const TiXmlNode* section)
{
    if (!section || section->Type() != TiXmlNode::TINYXML_ELEMENT)
        return 0;
    int result = 0;
    // Goes on after a failure, unlike the colours and animations, so one bad texture does not keep
    // the others from loading, although the section still reports -1.
    for (const TiXmlNode* child = section->FirstChild(); child; child = child->NextSibling())
        if (!m_textureManager || m_textureManager->LoadTextureDef(child) < 0)
            result = -1;
    return result;
}

int UIManager::LoadFonts(const TiXmlNode* section)
{
    if (!m_fontManager || !section || section->Type() != TiXmlNode::TINYXML_ELEMENT)
        return 0;
    // Taken in document order, so a LoadedFontFile entry has to stand before the fonts that use
    // its faces. Failures are reported by the font manager and do not stop the load.
    for (const TiXmlNode* child = section->FirstChild(); child; child = child->NextSibling()) {
        if (std::strcmp(child->Value(), "LoadedFontFile") == 0) {
            if (const char* file = UIChildText(child))
                m_fontManager->LoadFontFile(file);
        } else {
            m_fontManager->LoadFont(nullptr, child);
        }
    }
    return 0;
}

int UIManager::LoadAnimations(const TiXmlNode* section)
{
    if (!m_animManager)
        return -1;
    if (!section || section->Type() != TiXmlNode::TINYXML_ELEMENT)
        return 0;
    for (const TiXmlNode* child = section->FirstChild(); child; child = child->NextSibling())
        if (m_animManager->LoadXMLAnimation(child) < 0) {
            corReportErrorOrAbort(kSource, __LINE__, corLevelError, "LoadXMLAnimations failed");
            return -1;
        }
    return 0;
}

// Reads the whole file through the asset manager and parses a copy of its text. The caller owns
// the document; null means that the file was missing or refused, and the reason has been reported.
TiXmlDocument* UIManager::LoadDefinitionFile(const std::string& fileName)
{
    const assId id(fileName.c_str());
    assManager* assets = assManager::GetInstance();
    const bool hasBytes = assets && assets->GetAssetSize(id) > 0;
    // A file found with no bytes (it has a time, not a size) is text the
    // parser refuses, not a missing file.
    const bool empty = assets && !hasBytes && assets->GetAssetTimestamp(id) != 0;
    std::string text;
    // For an empty file the text stays empty and goes straight to the parser, so the report speaks
    // of parsing and not of a missing file.
    if (!empty) {
        assHandle<assBaseGeneric> handle;
        assBaseGeneric* data = nullptr;
        if (hasBytes && handle.Bind(id, nullptr, 1) >= 0)
            data = handle.Lock();
        if (!data || !data->GetData() || data->GetLength() <= 0) {
            // Asked before the release, after which the handle no longer tells whether there is an
            // asset to unload.
            const bool bound = handle.Base().IsBound();
            handle.Release();
            if (bound && assets)
                assets->UnloadAsset(id);
            corReportErrorOrAbort(kSource, __LINE__, corLevelError,
                                  ("Failed to find XML file to load " + fileName).c_str());
            return nullptr;
        }
        // The bytes belong to the asset, so they are copied before the handle is released and the
        // asset unloaded. The manager cannot be null here, because data is set only when it
        // reported a size.
        text.assign(reinterpret_cast<const char*>(data->GetData()), size_t(data->GetLength()));
        handle.Release();
        assets->UnloadAsset(id);
    }
    auto* document = new TiXmlDocument;
    if (!Morvane::ParseXmlText(*document, text)) {
        // A refused nesting leaves the parser without a description.
        const std::string why = document->Error() ? document->ErrorDesc() : "elements nested too deeply";
        corReportErrorOrAbort(kSource, __LINE__, corLevelError,
                              ("Failed to parse XML file " + fileName + ": " + why).c_str());
        delete document;
        return nullptr;
    }
    return document;
}

namespace {

// The first child node of that name, or null.
const TiXmlNode* Section(const TiXmlNode* node, const char* name)
{
    // Passes null along, so lookups can be chained: without the root element the sections below it
    // come out null as well.
    return node ? node->FirstChild(name) : nullptr;
}

}  // namespace

// Needs a finished Init, since the widgets go under the root window. A step that fails ends the
// load with -1 and what earlier steps stored remains.
int UIManager::LoadDefinitions(const std::string& fileName, ProgressCallback progress)
{
    float done = 0.0f;
    auto report = [&](float value) {
        done = value;
        if (progress)
            progress(done);
    };
    report(0.0f);
    // A load that failed in a section leaves its document behind; it goes here or in the
    // destructor.
    delete m_document;
    m_document = LoadDefinitionFile(fileName);
    if (!m_document) {
        corReportErrorOrAbort(kSource, __LINE__, corLevelError, "Failed to load or parse XML");
        return -1;
    }
    // Seven equal parts: one for reading the file and one for each of the six sections, so the
    // report stands at 1/7 after parsing and 2/7 after the colours.
    const float step = 1.0f / 7.0f;
    report(step);
    const TiXmlNode* root = Section(m_document, "MorvaneUI");
    const TiXmlNode* definitions = Section(root, "Definitions");
    struct Step {
        int (UIManager::*load)(const TiXmlNode*);
        const TiXmlNode* section;
        const char* failure;
    } const steps[] = {
        {&UIManager::LoadColors, Section(definitions, "Colors"), "Failed to load XML colors"},
        {&UIManager::LoadFonts, Section(definitions, "Fonts"), "Failed to load XML fonts"},
        {&UIManager::LoadTextures, Section(definitions, "Textures"), "Failed to load XML textures"},
        {&UIManager::LoadAnimations, Section(definitions, "Animations"), "Failed to load XML animations"},
        {&UIManager::LoadTemplateWidgets, Section(definitions, "TemplateWidgets"), "Failed to load XML template widgets"},
        {&UIManager::LoadWidgets, Section(root, "Widgets"), "Failed to load XML widgets"},
    };
    int result = 0;
    // The table's order counts. Widgets are built and loaded on the spot, so the colours, fonts,
    // textures, animations and templates have to be in place before them.
    for (const Step& s : steps) {
        result = (this->*s.load)(s.section);
        if (result < 0) {
            corReportErrorOrAbort(kSource, __LINE__, corLevelError, s.failure);
            return -1;
        }
        report(done + step);
    }
    // Nothing stored needs the document any more, since the templates hold clones.
    delete m_document;
    m_document = nullptr;
    return result;
}

void UIManager::ClearTemplates()
{
    for (auto& [id, element] : m_templates)
        delete element;
    m_templates.clear();
}

int UIManager::Init(HINSTANCE instance, HWND window, Lumarc* application, const utlPoint& standardSize,
                    const utlPoint& wideSize, SoundCallback sound, TextCallback text)
{
    // Init may be called again, so whatever an earlier one built goes first. If a later step
    // fails, the parts already made stay until the next UnInit.
    if (UnInit() < 0) {
        corReportErrorOrAbort(kSource, __LINE__, corLevelError, "failed to un-init for re-init");
        return -1;
    }
    RegisterWidgetTypes();
    RegisterInputValidators();
    m_instance = instance;
    m_window = window;
    m_application = application;

    m_root = new Window(utlPoint(0, 0), utlPoint(0, 0), true);
    m_root->Load(nullptr);
    m_root->SetID("RootWindow");
    m_root->Enable(true);
    m_root->SetPickable(true);
    // Puts the UI's engine window under the application's, from which UnInit takes it out again.
    if (application && application->GetRootWindow())
        gfxUIWindow::SetParent(m_root->GetEngineWindow(), application->GetRootWindow());

    // Both sizes have to be set before SetResolution, which picks one of them for the root and
    // derives the scale from it.
    m_standardSize = standardSize;
    m_wideSize = wideSize;
    SetResolution(application ? application->GetClientWidth() : 0, application ? application->GetClientHeight() : 0);
    m_sound = sound;
    m_text = text;

    BuildKeyNameTable();
    BuildMouseActionTable();
    if (InitInputSystem(instance, window, application) < 0) {
        corReportErrorOrAbort(kSource, __LINE__, corLevelError, "Failed to InitInputSystem()");
        return -1;
    }
    // GetColorByID falls back on this entry. UnInit empties the table, so it is put back on each
    // Init.
    m_colours["idnotfound"] = 0xFFFFFFFFu;
    if (m_fontManager)
        m_fontManager->CreateDefaultFont();
    m_cursor = new UICursor(window);

    // Comes after the root window, which the router needs for finding the widget under the
    // pointer.
    m_router = new UIEventRouter;
    if (m_router->Initialize(m_root) < 0) {
        corReportErrorOrAbort(kSource, __LINE__, corLevelError, "failed to init event router");
        return -1;
    }
    if (InitStatsWindow(m_root) < 0) {
        corReportErrorOrAbort(kSource, __LINE__, corLevelError, "failed to init stats window");
        return -1;
    }
    // The result of the mask is the result of Init: without the mask file it gives -1 although the
    // other parts are up.
    return LoadMouseMask();
}

bool UIManager::HasMouseMask() const
{
    return m_mouseMask && m_mouseMask->IsValid();
}

int UIManager::LoadMouseMask()
{
    // A mask that is already valid is kept, so repeated calls cost nothing.
    if (HasMouseMask())
        return 0;
    delete m_mouseMask;
    m_mouseMask = new effTexture;
    effTextureContext context;
    context.LoadNow = true;
    const assId id("ui_mouse_mask.dds");
    // The asset must be there: the fallback texture is no mask.
    assManager* assets = assManager::GetInstance();
    const bool found = assets && assets->GetAssetSize(id) > 0;
    if (!found || m_mouseMask->Load(&context, id) < 0 || !m_mouseMask->IsValid()) {
        corReportErrorOrAbort(kSource, __LINE__, corLevelError, "Failed to init ui_mouse_mask.dds");
        delete m_mouseMask;
        m_mouseMask = nullptr;
        return -1;
    }
    effGlobalEffect* global = effGlobalEffect::Get();
    effDeviceEffect* device = global ? global->GetDeviceEffect() : nullptr;
    // An effect that is missing or lacks the parameter is no error: the texture stays loaded and
    // the call still gives 0.
    if (ID3DXEffect* effect = device ? device->GetEffect() : nullptr)
        if (D3DXHANDLE handle = effect->GetParameterByName(nullptr, "UIMouseMaskTexture"))
            effect->SetTexture(handle, m_mouseMask->Get()->GetDeviceTexture());
    return 0;
}

// M = S1 T1 T2 S2 T3 (row vectors): clip space to mask coordinates centred
// on the pointer at one texel per UI unit; the effect takes it transposed.
void UIManager::UpdateMouseMask()
{
    if (!HasMouseMask())
        return;
    // The floors of 1 keep the divisions below defined for an empty size. Without a cursor the
    // mask is centred on the origin.
    const float w = float(std::max(m_uiSize.x, 1)), h = float(std::max(m_uiSize.y, 1));
    const float tw = float(std::max(m_mouseMask->Get()->GetWidth(), 1));
    const float th = float(std::max(m_mouseMask->Get()->GetHeight(), 1));
    const float mx = m_cursor ? float(m_cursor->x) : 0.0f, my = m_cursor ? float(m_cursor->y) : 0.0f;
    const float su = w / tw, sv = h / th;
    D3DXMATRIX m;
    std::memset(&m, 0, sizeof m);
    // Worked through for a UI 800 wide, a mask 256 wide and the pointer at 400: su is 3.125 and
    // _41 is 0.5, so clip x 0 falls on the mask's centre. Clip x 0.01, which is 4 UI units, adds
    // 0.015625, or 4 texels. The y factor is negative because clip space points up and texture
    // coordinates down.
    m._11 = 0.5f * su;
    m._22 = -0.5f * sv;
    m._33 = 1.0f;
    m._41 = (0.5f - mx / w) * su + 0.5f;
    m._42 = (0.5f - my / h) * sv + 0.5f;
    m._44 = 1.0f;
    D3DXMATRIX t;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            t.m[r][c] = m.m[c][r];
    // Kept on the manager even when no effect is there to take it.
    std::memcpy(m_maskTransform, &t, sizeof m_maskTransform);
    effGlobalEffect* global = effGlobalEffect::Get();
    effDeviceEffect* device = global ? global->GetDeviceEffect() : nullptr;
    if (ID3DXEffect* effect = device ? device->GetEffect() : nullptr)
        if (D3DXHANDLE handle = effect->GetParameterByName(nullptr, "MouseUVXForm"))
            effect->SetMatrix(handle, &t);
}

int UIManager::InitInputSystem(HINSTANCE instance, HWND window, Lumarc*)
{
    m_inputSystem = new (std::nothrow) InputSystem(InputSystem::eDeviceWin32, InputSystem::eDeviceWin32);
    if (!m_inputSystem) {
        corReportErrorOrAbort(kSource, __LINE__, corLevelError, "Failed to create input system");
        return -1;
    }
    // The device flag is for the DirectInput devices, which take it unread.
    if (m_inputSystem->Initialize(instance, window, 0) < 0) {
        corReportErrorOrAbort(kSource, __LINE__, corLevelError, "failed to initialize input system");
        return -1;
    }
    // Not an error: a program started in the background may not get its devices yet, and
    // UIManager::Activate tries again later.
    if (m_inputSystem->Activate() < 0)
        corReportErrorOrAbort(kSource, __LINE__, corLevelDebug,
                              "Unable to Activate input system on startup.\nAssuming application is in background");
    return 0;
}

int UIManager::InitStatsWindow(Window* rootWindow)
{
    if (!rootWindow)
        return -1;
    // Without an application or statistics window there is nothing to attach and the result is
    // still 0; only a missing root fails.
    LumarcApp* app = LumarcApp::GetInstance();
    if (gfxStatsWindow* stats = app ? app->GetStatsWindow() : nullptr) {
        stats->Attach(8, 8, rootWindow->GetEngineWindow(), 1);
        m_statsAttached = true;
    }
    return 0;
}

int UIManager::UnInit()
{
    // Drags end before the widgets they name go, and the list names none
    // of the tree about to be deleted.
    EndAllDrags();
    m_dndList.clear();
    m_dndWindow = nullptr;

    // Goes after the drags, which release their mouse capture through it, and before the widgets
    // it points to.
    delete m_router;
    m_router = nullptr;
    if (m_animManager)
        m_animManager->Shutdown();
    if (m_fontManager)
        m_fontManager->Clear();
    // Queued widgets have already left the tree, so deleting the root would not reach them.
    DeleteQueuedWidgets();
    if (m_root) {
        // The statistics window belongs to the application: it leaves the
        // root's engine window before that goes.
        LumarcApp* app = LumarcApp::GetInstance();
        if (gfxStatsWindow* stats = app ? app->GetStatsWindow() : nullptr)
            if (stats->GetParent() == m_root->GetEngineWindow())
                gfxUIWindow::RemoveChild(m_root->GetEngineWindow(), stats);
        if (gfxUIWindow* parent = m_root->GetEngineWindow()->GetParent())
            gfxUIWindow::RemoveChild(parent, m_root->GetEngineWindow());
        // The member is cleared before the delete, so code run by the destructors finds no root
        // instead of one half destroyed.
        Window* root = m_root;
        m_root = nullptr;
        delete root;
    }
    m_statsAttached = false;
    delete m_cursor;
    m_cursor = nullptr;
    delete m_inputSystem;
    m_inputSystem = nullptr;
    ClearTemplates();
    FreeKeyNameTable();
    FreeMouseActionTable();
    m_colours.clear();
    delete m_mouseMask;
    m_mouseMask = nullptr;
    return 0;
}

int UIManager::SetScriptPackage(const std::string& name)
{
    m_scriptPackage = name;
    return 0;
}

void UIManager::OnLostDevice()
{
    // Fonts first, so that the lists rebuilt after the invalidation draw with the new ones.
    if (m_fontManager)
        m_fontManager->InitAllMultiFonts();
    if (m_root)
        m_root->Invalidate(true);
}

void UIManager::SetColor(const std::string& id, uint32_t colour)
{
    m_colours[Lower(id)] = colour;
}

uint32_t UIManager::GetColorByID(const std::string& id) const
{
    auto it = m_colours.find(Lower(id));
    if (it != m_colours.end())
        return it->second;
    // An unknown id gets the "idnotfound" colour, which a definition file may set like another;
    // white is left for when even that entry is gone, as after UnInit.
    it = m_colours.find("idnotfound");
    return it != m_colours.end() ? it->second : 0xFFFFFFFFu;
}

const gfxFont* UIManager::GetFont(const std::string& id)
{
    return m_fontManager ? m_fontManager->GetFont(id) : nullptr;
}

int UIManager::PlaySound(int32_t soundId)
{
    // -1 also stands for having no callback, as before Init; the text lookup below does the same.
    return m_sound ? m_sound(soundId) : -1;
}

int UIManager::GetLocalizedText(const std::string& textId, std::u16string& out)
{
    return m_text ? m_text(textId, out) : -1;
}

void UIManager::SetResolution(int width, int height)
{
    // A minimised or missing window can report 0; with at least 1 the ratio here and the inverse
    // scale later are defined.
    width = std::max(width, 1);
    height = std::max(height, 1);
    m_screenSize = utlPoint(width, height);
    // 1920 by 1080 gives 1.78 and takes the wide layout, 1280 by 1024 gives 1.25 and takes the
    // standard one. Exactly 3:2 still counts as standard.
    m_wideScreen = double(width) / double(height) > 1.5;
    m_uiSize = m_wideScreen ? m_wideSize : m_standardSize;
    if (m_root)
        m_root->SetSize(m_uiSize);
    RecomputeScale();
}

// The order matters: the fonts read the new scale while they are rebuilt, and the layout measures
// text with the rebuilt fonts.
void UIManager::RecomputeScale()
{
    const int32_t uw = std::max(m_uiSize.x, 1), uh = std::max(m_uiSize.y, 1);
    // A screen 1600 wide showing a UI 800 wide gives scale 2 and inverse scale 0.5.
    m_scale.x = float(m_screenSize.x) / float(uw);
    m_scale.y = float(m_screenSize.y) / float(uh);
    m_inverseScale.x = float(uw) / float(m_screenSize.x);
    m_inverseScale.y = float(uh) / float(m_screenSize.y);
    if (m_root)
        m_root->Invalidate(true);
    if (m_fontManager)
        m_fontManager->InitAllMultiFonts();
    if (m_root)
        m_root->Relayout();
}

void UIManager::ProcessInput()
{
    // Pumped before routing, so input collected now reaches the widgets in the same call.
    if (m_inputSystem)
        m_inputSystem->PumpEvents(m_router);
    if (m_router)
        m_router->ProcessEvents();
}

void UIManager::Update(uint32_t elapsedMilliseconds)
{
    if (m_animManager)
        m_animManager->Update(elapsedMilliseconds);
    // Updates may add widgets to the set or take them out.
    const std::set<Widget*> snapshot = Widget::UpdateSet();
    // Works on a copy because the set may change during the loop. A widget that has left the set
    // since is skipped, and one that has joined waits for the next update.
    for (Widget* w : snapshot)
        if (Widget::UpdateSet().count(w))
            w->Update(elapsedMilliseconds);
    // Comes after the loop, so a widget that destroys itself in its own Update stays alive until
    // the call has returned.
    DeleteQueuedWidgets();
    UpdateMouseMask();
}

void UIManager::DeleteQueuedWidgets()
{
    // A destructor may queue further widgets (script code run by a dropped
    // reference): those wait for the next update.
    std::list<Widget*> queue;
    // The list is emptied by the swap and m_queued with it, since both name the same widgets;
    // entries made during the deletes go into fresh ones.
    queue.swap(m_destroyQueue);
    m_queued.clear();
    for (Widget* w : queue)
        delete w;
}

void UIManager::Render()
{
    if (!m_root)
        return;
    RenderContext context(0, 0, 0, 0xFFFFFFFFu);
    m_root->Render(nullptr, context);
    LumarcApp* app = LumarcApp::GetInstance();
    // Handed over after the tree has rendered, so the statistics window starts from the depth the
    // context holds by then.
    if (gfxStatsWindow* stats = app ? app->GetStatsWindow() : nullptr)
        stats->SetDepthBase(context.depth);
}

void UIManager::Activate()
{
    if (m_inputSystem)
        m_inputSystem->Activate();
    if (m_router)
        m_router->SetActive(true);
}

int UIManager::Deactivate()
{
    // Drags end while the router is still active; afterwards it would send no capture messages.
    EndAllDrags();
    const int result = m_inputSystem ? m_inputSystem->Deactivate() : 0;
    if (m_router)
        m_router->SetActive(false);
    return result;
}

bool UIManager::IsQueuedForDestruction(const Widget* widget) const
{
    // Counts lookups. The set gives the answer without walking the queue.
    ++m_queueSearchSteps;
    return m_queued.count(widget) != 0;
}

// Takes the widget out of use now and deletes it later, in DeleteQueuedWidgets, so callers up the
// stack may still hold it for the moment. Null, the root and a widget already queued are left
// alone, which rules out a double delete.
void UIManager::DestroyWidget(Widget* widget, WidgetComposite* parent)
{
    if (!widget || widget == m_root || IsQueuedForDestruction(widget))
        return;
    // Out of the list now: queued, it must not be drawn or reached. The
    // list that holds it decides, whatever parent the caller names (a
    // script may have set the parent pointer alone): a composite that keeps
    // its pieces (a frame's, a movie's) would be left a freed piece, so the
    // widget stays, untouched.
    (void)parent;
    if (WidgetComposite* holder = widget->GetHolder(); holder && holder->RemoveChild(widget) < 0)
        return;
    // The router, the animations and the drags let go of the widget while it is still whole and
    // can take the messages about lost focus and capture.
    if (m_router)
        m_router->RemoveWidget(widget);
    if (m_animManager)
        m_animManager->DestroyPlayersFor(widget);
    ForgetDNDWidget(widget);
    m_destroyQueue.push_back(widget);
    m_queued.insert(widget);
    // The native holders hear of it: their handles read null from now on.
    widget->ReleaseHandles();
}

void UIManager::ForgetDNDWidget(Widget* widget)
{
    // Taken off the list first, so the loop below tells the remaining drags only. The cast relies
    // on AddDNDWidget putting DNDWidgets in the list.
    m_dndList.remove(widget);
    if (m_dndWindow == widget)
        m_dndWindow = nullptr;
    for (Widget* w : m_dndList)
        static_cast<DNDWidget*>(w)->ForgetWidget(widget);
}

bool UIManager::IsActiveDrag(const Widget* widget) const
{
    return std::find(m_dndList.begin(), m_dndList.end(), widget) != m_dndList.end();
}

void UIManager::AddDNDWidget(DNDWidget* widget)
{
    if (!widget || IsActiveDrag(widget))
        return;
    // The drag goes into the window set for drags, or the root if there is none, placed with
    // reference to the current last child.
    WidgetComposite* window = m_dndWindow ? m_dndWindow : m_root;
    if (window)
        window->InsertChild(widget, window->GetChildren().empty() ? nullptr : window->GetChildren().back());
    m_dndList.push_back(widget);
    // With the capture the dragged widget gets mouse events first, wherever the pointer is.
    if (m_router)
        m_router->SetMouseCapture(widget);
}

void UIManager::RemoveDNDWidget(DNDWidget* widget)
{
    if (!widget || !IsActiveDrag(widget))
        return;
    WidgetComposite* window = m_dndWindow ? m_dndWindow : m_root;
    // The drag window may have changed since the drag began; the widget then leaves through the
    // composite that really holds it.
    if (window && window->HasChild(widget))
        window->RemoveChild(widget);
    else if (WidgetComposite* holder = widget->GetHolder())
        holder->RemoveChild(widget);
    // Off the list before the capture goes, so a handler that reacts to the loss by removing the
    // drag again finds it inactive and stops there.
    m_dndList.remove(widget);
    if (m_router)
        m_router->ReleaseMouseCapture(widget);
}

void UIManager::EndAllDrags()
{
    // RemoveDNDWidget takes the front off in each round, which is what ends the loop. The
    // rejection is set before EndDrag so that the drag ends as not dropped.
    while (!m_dndList.empty()) {
        auto* drag = static_cast<DNDWidget*>(m_dndList.front());
        drag->SetDropResult(DNDWidget::eDropRejected);
        drag->EndDrag();
        // A drag whose end already ran leaves the list all the same.
        RemoveDNDWidget(drag);
    }
}

void UIManager::ForgetRootWindow(const Window* window)
{
    // Lets a root destroyed from elsewhere clear the pointer; other windows change nothing.
    if (window && window == m_root)
        m_root = nullptr;
}

int32_t UIManager::ScaleX(int32_t ui) const
{
    return ToPixels(ui, m_scale.x);
}

int32_t UIManager::ScaleY(int32_t ui) const
{
    return ToPixels(ui, m_scale.y);
}

// Edges are scaled, not widths, so neighbours meet without a gap: at scale 1.5 a rectangle from 5
// to 10 covers 8 to 15, and one starting at 10 starts at 15.
gfxUIRect UIManager::ScaleRect(const utlRect& ui) const
{
    gfxUIRect r;
    r.left = ScaleX(ui.left);
    r.top = ScaleY(ui.top);
    r.right = ScaleX(ui.right);
    r.bottom = ScaleY(ui.bottom);
    return r;
}

utlRect UIManager::UnscaleClipRect(const gfxUIRect& p) const
{
    // Goes back from the pixel's centre, which undoes the rounding: at scale 1.5, pixel 8 gives
    // 8.5 / 1.5 = 5.67 and so 5, and pixel 15 gives 10.33 and so 10.
    const float rx = 1.0f / m_scale.x, ry = 1.0f / m_scale.y;
    auto un = [](int32_t pixel, float r) { return UISaturate(std::floor((double(pixel) + 0.5) * double(r))); };
    return utlRect(un(p.left, rx), un(p.top, ry), un(p.right, rx), un(p.bottom, ry));
}

utlRect UIManager::UnscaleRect(const gfxUIWindow* window) const
{
    if (!window)
        return utlRect(0, 0, 0, 0);
    gfxUIRect p;
    p.left = window->GetX();
    p.top = window->GetY();
    p.right = window->GetX() + window->GetWidth();
    p.bottom = window->GetY() + window->GetHeight();
    return UnscaleClipRect(p);
}

utlPoint UIManager::UnscalePoint(const gfxUIWindow* window) const
{
    if (!window)
        return utlPoint(0, 0);
    // Uses the same pixel centre rule as UnscaleClipRect.
    return utlPoint(UISaturate(std::floor((double(window->GetX()) + 0.5) / double(m_scale.x))),
                    UISaturate(std::floor((double(window->GetY()) + 0.5) / double(m_scale.y))));
}

void UIManager::SetWindowPosition(const utlPoint& ui, gfxUIWindow* window) const
{
    if (window)
        window->SetPosition(ScaleX(ui.x), ScaleY(ui.y));
}

// The caller has to match each push with a PopClipRect on the same window. Both ignore null, so
// the pair stays balanced.
void UIManager::PushScaledClipRect(const utlRect& ui, gfxUIWindow* window) const
{
    if (window)
        window->PushClipRect(ScaleRect(ui));
}

void UIManager::PopClipRect(gfxUIWindow* window) const
{
    if (window)
        window->PopClipRect();
}

int UIManager::AddUIRect(const utlRect& ui, gfxUIWindow* window, uint32_t colour, const gfxUIEffect& effect) const
{
    if (!window)
        return -1;
    return window->DrawRect(ScaleRect(ui), colour, 0, nullptr, effect, nullptr);
}

int UIManager::AddUILine(const gfxUIPoint& from, const gfxUIPoint& to, gfxUIWindow* window, uint32_t colour,
                         const gfxUIEffect& effect) const
{
    if (!window)
        return -1;
    // Ends are rounded to whole pixels but stay floats: 2.5 at scale 1.5 gives 3.75 and then 4.
    auto px = [](float v, float s) { return float(std::floor(double(v) * double(s) + 0.5)); };
    gfxUIPoint a, b;
    a.x = px(from.x, m_scale.x);
    a.y = px(from.y, m_scale.y);
    b.x = px(to.x, m_scale.x);
    b.y = px(to.y, m_scale.y);
    return window->DrawLine(a, b, colour, effect);
}

int UIManager::AddUITexturedRect(const utlRect& ui, gfxUIWindow* window, effTextureImpl* texture, uint32_t colour,
                                 uint32_t mode, const gfxUIRect* region, const gfxUIEffect& effect,
                                 const D3DXMATRIX* transform) const
{
    if (!window)
        return -1;
    // Only the target rectangle is scaled; the region and the transform go through as given.
    return window->DrawTexture(effect, ScaleRect(ui), texture, colour, mode, region, transform);
}

int UIManager::AddUIView(const utlRect& ui, gfxUIWindow* window, gfxBufferedView* view, uint32_t colour,
                         const gfxUIEffect& effect) const
{
    if (!window || !view)
        return -1;
    return window->DrawViewTexture(ScaleRect(ui), *view, colour, effect);
}

int UIManager::DrawGlyphRun(gfxUIWindow* window, const utlPoint& ui, const gfxFont& font, const std::u16string& text,
                            int maxCount, float* pen, float extraSpace, uint32_t colour, const gfxUIEffect& effect,
                            std::vector<int>* items) const
{
    if (text.empty() || !window)
        return 0;
    // A negative maxCount means the whole text, and a larger one is cut to its length.
    const size_t count = maxCount < 0 ? text.size() : std::min(text.size(), size_t(maxCount));
    // The engine takes plain 16-bit units.
    std::vector<uint16_t> units(text.begin(), text.begin() + std::ptrdiff_t(count));
    // The closing zero is not part of the count passed on.
    units.push_back(0);
    gfxUIPoint origin;
    origin.x = float(ScaleX(ui.x));
    origin.y = float(ScaleY(ui.y));
    // Just the origin is converted here; the pen and the extra space are handed on in the caller's
    // units.
    return window->DrawGlyphs(origin, colour, font, units.data(), int(count), pen, extraSpace, effect, items);
}

// Gives one bit per side that sticks out, 1 left, 2 top, 4 right, 8 bottom, with the amounts in
// out. On a UI 800 wide, a widget from -10 to 820 gives left 10, right 20 and flags 5.
int UIManager::GetOffscreenAmount(Widget* widget, utlRect& out) const
{
    out = utlRect(0, 0, 0, 0);
    if (!widget)
        return 0;
    const utlRect r = widget->GetScreenRect();
    int flags = 0;
    if (r.left < 0) {
        // Negated in 64 bits, since the lowest 32-bit value has no positive counterpart.
        out.left = UISaturate(-int64_t(r.left));
        flags |= 1;
    }
    if (r.top < 0) {
        out.top = UISaturate(-int64_t(r.top));
        flags |= 2;
    }
    if (r.right > m_uiSize.x) {
        out.right = UISaturate(int64_t(r.right) - m_uiSize.x);
        flags |= 4;
    }
    if (r.bottom > m_uiSize.y) {
        out.bottom = UISaturate(int64_t(r.bottom) - m_uiSize.y);
        flags |= 8;
    }
    return flags;
}

void UIManager::CenterOnScreen(Widget* widget) const
{
    if (!widget)
        return;
    Widget* parent = widget->GetParent();
    const utlRect r = parent ? parent->GetScreenRect() : widget->GetScreenRect();
    // The parent's screen position is taken off the centred one: a widget 200 wide on a UI 800
    // wide would start at 300, so under a parent at 50 its offset is 250.
    const int64_t x = (int64_t(m_uiSize.x) - widget->GetWidth()) / 2 - r.left;
    const int64_t y = (int64_t(m_uiSize.y) - widget->GetHeight()) / 2 - r.top;
    widget->SetAnchorOffset(utlPoint(UISaturate(x), UISaturate(y)));
}

namespace {

Widget* CreateWidgetComposite()
{
    return new WidgetComposite(utlPoint(0, 0), true);
}

}  // namespace
