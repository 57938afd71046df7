/*
 * Plays Bink movies inside the widget tree and lets Python scripts start and stop them. Play opens
 * the file and a texture of its size, Render decodes a frame when one is due and draws it, and
 * Update sees the last frame and calls Stop. Stop only queues the movie's name; Update takes names
 * off that queue and sends them, so ended handlers run neither inside Play nor inside Stop.
 * MovieComposite observes its own movie, keeps both visibilities equal and repeats the ended
 * message with itself as source.
 */
#include "client/mv/ui/widgets/movie.h"

#include "client/mv/audio/audiomanager.h"
#include "client/mv/ui/base/pyuiobject.h"
#include "client/mv/ui/base/uievent.h"
#include "client/mv/ui/base/widgetmethods.h"
#include "client/mv/ui/base/window.h"
#include "client/mv/ui/drawables/coloredrect.h"
#include "client/mv/ui/widgets/widgetsupport.h"
#include "compat/bink/bink.h"
#include "lumarc/assets/assId.h"
#include "lumarc/assets/assOSFileHandle.h"
#include "ostrel2/core/corDebugOutput.h"

#include <Python.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr uint32_t kCopyFlags = BINKSURFACE32 | BINKNOSKIP;  // 0x00080003
constexpr uint32_t kTextureCreationFlags = 1153;

const PyUIMethodChain* MovieMethodChain();
const PyUIMethodChain* MovieCompositeMethodChain();

void SendEnded(Widget* source, const std::string& name)
{
    // The message is a local, so a handler must not keep its address after HandleEvent returns.
    MessageEvent message(MessageEvent::eMessageMovieEnded);
    message.Source = source;
    message.SetData("Movie", name);
    source->HandleEvent(&message);
}

}  // namespace

UIMovie::UIMovie(const utlPoint& size, bool visible) : Widget(size, visible) {}

UIMovie::~UIMovie()
{
    // CloseMovie rather than Stop: observers get no visibility call from a dying widget, and no
    // name is queued that Update could no longer send.
    CloseMovie();
}

void UIMovie::CloseMovie()
{
    if (m_bink) {
        BinkClose(m_bink);
        m_bink = nullptr;
    }
    m_texture.Reset();
}

void UIMovie::RemoveObserver(Observer* observer)
{
    // Removes every entry for this observer, since AddObserver does not check for duplicates.
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

int UIMovie::Load(const TiXmlNode* node)
{
    UpdateSet().insert(this);
    return Widget::Load(node);
}

bool UIMovie::Play(const std::string& name)
{
    CloseMovie();  // a movie still open ends without an announcement
    // Stored before the open is tried, because on failure Stop queues m_name.
    m_name = name;
    BinkSetSoundSystem(&BinkOpenDirectSound, 0);
    assOSFilePath path;
    if (path.Set(assId(name)) >= 0)
        m_bink = BinkOpen(path.GetPath().c_str(), 0);
    // A movie that opens but gets no texture also falls through to the failure path, where Stop
    // closes it again.
    if (m_bink && m_texture.Create(int(m_bink->Width), int(m_bink->Height), D3DFMT_X8R8G8B8, 1,
                                   kTextureCreationFlags, D3DPOOL_DEFAULT) >= 0) {
        SetVisible(true);
        // The new texture holds no picture yet, so the first copy has to be a full one; the layout
        // depends on the new movie's width and height.
        m_textureRefresh = true;
        m_layoutDirty = true;
        if (Morvane::AudioManager* audio = Morvane::AudioManager::GetSingletonPtr()) {
            // Master 0.5 and music 0.5 give 0.25 x 32768 = 8192. The volumes are read once per
            // Play; nothing in this class reads them again while the movie runs.
            const double volume = double(audio->GetMasterVolume()) * audio->GetMusicVolume() * 32768.0;
            BinkSetVolume(m_bink, 0, int32_t(std::clamp(volume, 0.0, 65536.0)));
        }
        return true;
    }
    corDebugPrintf("Error playing bink movie: %s\n", name.c_str());
    Stop();
    return false;
}

void UIMovie::Stop()
{
    // Observers are called while the movie is still open, so IsPlaying is still true for them.
    // There is no test for an open movie: each call queues one more name.
    SetVisible(false);
    CloseMovie();
    m_ended.push_back(m_name);
}

void UIMovie::SetVisible(bool visible)
{
    // The base state changes first, because observers read IsVisible. They are told on each call,
    // even when the value stays the same.
    Widget::SetVisible(visible);
    // A copy: an observer may remove itself.
    const std::vector<Observer*> observers = m_observers;
    for (Observer* o : observers)
        o->OnMovieVisibilityChanged(this);
}

void UIMovie::SetSize(const utlPoint& size)
{
    Widget::SetSize(size);
    m_layoutDirty = true;
    m_textureRefresh = true;
}

void UIMovie::Invalidate(bool visibilityChanged)
{
    Widget::Invalidate(visibilityChanged);
    // Only a visibility change asks for a full copy. The plain redraw request Update makes for
    // each frame leaves Bink free to copy just the changed parts.
    if (visibilityChanged)
        m_textureRefresh = true;
}

void UIMovie::Update(uint32_t)
{
    if (m_bink) {
        Invalidate(false);
        // Bink counts frames from 1, so a movie of 100 frames stops when FrameNum reaches 100. The
        // name Stop queues can go out in this same update.
        if (m_bink->FrameNum == m_bink->Frames)
            Stop();
    }
    if (m_ended.empty())
        return;
    // Copied and popped before sending, so a handler may call Play or Stop, which can add to the
    // queue, without disturbing the entry in hand.
    const std::string name = m_ended.front();
    m_ended.pop_front();
    SendEnded(this, name);
    const std::vector<Observer*> observers = m_observers;
    for (Observer* o : observers)
        o->OnMovieEnded(name);
}

utlRect UIMovie::FitRect(const utlRect& rect, int64_t W, int64_t H)
{
    const int64_t w = int64_t(rect.right) - rect.left, h = int64_t(rect.bottom) - rect.top;
    if (w <= 0 || h <= 0 || W <= 0 || H <= 0)
        return rect;
    // Fitting a 1920 x 1080 movie into 800 x 600 compares 1.333 with 1.778. Full width gives a
    // height of 1080 x 800 / 1920 = 450, centred at top 300 - 225 = 75, so the result is (0, 75,
    // 800, 525). A 640 x 480 movie in 1600 x 600 would need height 1200 at full width and stick
    // out, so full height is used: width 800 at left 400.
    const double a = double(w) / double(h), b = double(W) / double(H);
    const double d = std::fabs(a - b);
    if (d <= 0.01 || d <= 0.01 * std::max(std::fabs(a), std::fabs(b)))
        return rect;
    // floor(W x scale) by floor(H x scale), in exact integer arithmetic.
    auto place = [&](int64_t pw, int64_t ph) {
        const int64_t left = rect.left + (w / 2 - pw / 2), top = rect.top + (h / 2 - ph / 2);
        return utlRect(int32_t(std::clamp<int64_t>(left, INT32_MIN, INT32_MAX)),
                       int32_t(std::clamp<int64_t>(top, INT32_MIN, INT32_MAX)),
                       int32_t(std::clamp<int64_t>(left + pw, INT32_MIN, INT32_MAX)),
                       int32_t(std::clamp<int64_t>(top + ph, INT32_MIN, INT32_MAX)));
    };
    const utlRect byWidth = place(w, H * w / W);
    if (byWidth.left >= rect.left && byWidth.top >= rect.top && byWidth.right <= rect.right &&
        byWidth.bottom <= rect.bottom)
        return byWidth;
    return place(W * h / H, h);
}

void UIMovie::CopyFrame()
{
    effTextureImpl* texture = m_texture.Get();
    void* bits = texture ? texture->Lock(0, 0) : nullptr;
    if (!bits)
        return;
    const uint32_t flags = m_textureRefresh ? kCopyFlags | BINKCOPYALL : kCopyFlags;
    // Cleared only after the lock succeeded; a copy skipped above leaves the full refresh pending
    // for the next one.
    m_textureRefresh = false;
    BinkCopyToBuffer(m_bink, bits, texture->GetPitch(), uint32_t(texture->GetHeight()), 0, 0, flags);
    texture->Unlock();
}

void UIMovie::Render(Window* window, RenderContext& context)
{
    if (!IsVisible())
        return;
    if (!NeedsRedraw()) {
        TouchDrawItems();
        return;
    }
    if (m_bink) {
        if (m_layoutDirty) {
            m_destination = FitRect(DrawRectFor(window, context), m_bink->Width, m_bink->Height);
            m_layoutDirty = false;
        }
        // BinkWait is nonzero while the next frame is not yet due; the quad below then shows the
        // picture already in the texture. The order matters: decode, copy out, then advance.
        if (!BinkWait(m_bink) || m_bink->FrameNum == 0) {
            BinkDoFrame(m_bink);
            CopyFrame();
            BinkNextFrame(m_bink);
        }
        DrawTexturedQuad(m_destination, m_texture.Get(), 0xFFFFFFFFu, 0, nullptr, GetEffect(), nullptr);
    }
    SetNeedsRedraw(false);
}

PyObject* UIMovie::CreatePyUIObject()
{
    return ::CreatePyUIObject("UIMovie", static_cast<Widget*>(this), MovieMethodChain(), nullptr, nullptr);
}

MovieComposite::MovieComposite(const utlPoint& size, bool visible) : WidgetComposite(size, visible) {}

MovieComposite::~MovieComposite()
{
    // m_movie is a plain pointer, so HasChild is asked before it is used. Unregistering here keeps
    // the movie from calling an observer that is already destroyed.
    if (m_movie && HasChild(m_movie))
        m_movie->RemoveObserver(this);
}

int MovieComposite::Load(const TiXmlNode* node)
{
    // The two children are built on the first Load only; a later one just reads the node again.
    // The movie starts hidden because nothing is open yet.
    if (!m_movie) {
        m_background = uiwidgets::MakeChild<ColoredRect>(
            "ColoredRect", [] { return new ColoredRect(utlPoint(0, 0), true, 0xFF000000u); });
        m_background->Load(nullptr);
        m_background->SetColor(0xFF000000u);
        m_movie = uiwidgets::MakeChild<UIMovie>("Movie", [] { return new UIMovie(utlPoint(0, 0), false); });
        m_movie->Load(nullptr);
        m_movie->AddObserver(this);
        InsertPiece(m_background);
        InsertPiece(m_movie);
        m_background->ResizeToParent(true);
        m_background->SetParentAnchor(eWidgetAnchor_TopLeft);
        m_background->SetChildAnchor(eWidgetAnchor_TopLeft);
        m_movie->ResizeToParent(true);
        m_movie->SetParentAnchor(eWidgetAnchor_Center);
        m_movie->SetChildAnchor(eWidgetAnchor_Center);
    }
    const int result = Widget::Load(node);
    UpdateSet().insert(this);
    return result;
}

void MovieComposite::SetVisible(bool visible)
{
    Widget::SetVisible(visible);
    if (m_background)
        m_background->SetVisible(visible);
    // This test ends the mutual calls: a movie shown by Play notifies the composite, which comes
    // back here, finds the movie already visible and stops. Hiding the composite hides the movie
    // but does not close it.
    if (m_movie && m_movie->IsVisible() != visible)
        m_movie->SetVisible(visible);
}

void MovieComposite::Update(uint32_t)
{
    if (!IsVisible())
        return;
    Invalidate(false);
    if (m_movie)
        m_movie->Invalidate(false);
    if (m_background)
        m_background->Invalidate(false);
}

void MovieComposite::OnMovieEnded(const std::string& name)
{
    SendEnded(this, name);
}

void MovieComposite::OnMovieVisibilityChanged(UIMovie* movie)
{
    SetVisible(movie->IsVisible());
}

PyObject* MovieComposite::CreatePyUIObject()
{
    return ::CreatePyUIObject("MovieComposite", static_cast<Widget*>(this), MovieCompositeMethodChain(),
                              new PyAttributeFunctor<WidgetComposite>(this, &WidgetComposite::GetAttribute), nullptr);
}

namespace {

// The movie of a movie or of a movie composite.
UIMovie* MovieOf(PyObject* self)
{
    Widget* w = PyWidgetPointer(self);
    if (!w)
        return nullptr;
    if (auto* movie = dynamic_cast<UIMovie*>(w))
        return movie;
    if (auto* composite = dynamic_cast<MovieComposite*>(w); composite && composite->GetMovie())
        return composite->GetMovie();
    // Also reached by a composite that was never loaded, as it has no movie yet.
    PyRaiseNotUIObject();
    return nullptr;
}

PyObject* PyPlay(PyObject* self, PyObject* args)
{
    PyObject* name = nullptr;
    if (!PyArg_ParseTuple(args, "O:Play", &name))
        return nullptr;
    UIMovie* movie = MovieOf(self);
    if (!movie)
        return nullptr;
    const char* text = PyUnicode_Check(name) ? PyUnicode_AsUTF8(name) : nullptr;
    if (!text) {
        // A str that cannot be encoded as UTF-8 leaves its own error set; it is dropped so that
        // both kinds of bad name raise the same RuntimeError.
        PyErr_Clear();
        PyErr_SetString(PyExc_RuntimeError, "movie file name not a string");
        return nullptr;
    }
    // The result is not passed on: a script gets None either way, and a failed play shows up as an
    // ended message.
    movie->Play(text);
    Py_RETURN_NONE;
}

PyObject* PyStop(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":Stop"))
        return nullptr;
    UIMovie* movie = MovieOf(self);
    if (!movie)
        return nullptr;
    movie->Stop();
    Py_RETURN_NONE;
}

PyMethodDef g_movieMethods[] = {
    {"Play", PyPlay, METH_VARARGS, nullptr},
    {"Stop", PyStop, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const PyUIMethodChain* MovieMethodChain()
{
    // Static, so the returned pointer stays valid after the call; one method table serves both
    // widgets because MovieOf accepts either.
    static const PyUIMethodChain chain{g_movieMethods, WidgetMethodChain()};
    return &chain;
}

const PyUIMethodChain* MovieCompositeMethodChain()
{
    static const PyUIMethodChain chain{g_movieMethods, WidgetCompositeMethodChain()};
    return &chain;
}

}  // namespace
