#pragma once
// UIMovie plays a movie file into a 32-bit UI texture drawn with the movie's
// aspect kept, its sound at the game's music volume. It is visible exactly
// while a movie is open; every stop (the movie's end, "Stop", a failed play)
// queues one ended announcement, and each update sends at most one: a
// eMessageMovieEnded message with "Movie" = the name, to itself (bubbling to
// its parents), then OnMovieEnded on its observers. Frames are decoded in
// Render, on the main thread; the movie's sound runs on the movie layer's
// own thread.
//
// MovieComposite puts its movie on an opaque black background that fills the
// composite and shows and hides with the movie; the movie's ended message is
// followed by the composite's own (source the composite).
#include "client/mv/ui/base/widgetcomposite.h"
#include "lumarc/graphics/Effects/effTexture.h"

#include <deque>
#include <string>
#include <vector>

struct BINK;
class ColoredRect;

class UIMovie : public Widget {
public:
    class Observer {
    public:
        virtual ~Observer() = default;
        virtual void OnMovieEnded(const std::string& name) = 0;
        virtual void OnMovieVisibilityChanged(UIMovie* movie) = 0;
    };

    UIMovie(const utlPoint& size, bool visible);
    ~UIMovie() override;

    int Load(const TiXmlNode* node) override;
    void SetVisible(bool visible) override;
    void SetSize(const utlPoint& size) override;
    void Invalidate(bool visibilityChanged) override;
    void Render(Window* window, RenderContext& context) override;
    void Update(uint32_t elapsedMilliseconds) override;
    PyObject* CreatePyUIObject() override;

    // True when the movie opened and its texture was made.
    bool Play(const std::string& name);
    void Stop();
    void AddObserver(Observer* observer) { m_observers.push_back(observer); }
    void RemoveObserver(Observer* observer);

    const std::string& GetMovieName() const { return m_name; }
    bool IsPlaying() const { return m_bink != nullptr; }
    const BINK* GetBink() const { return m_bink; }
    effTextureImpl* GetTexture() const { return m_texture.Get(); }
    const utlRect& GetDestinationRect() const { return m_destination; }

    // The largest picture of the movie's aspect (width x height) centred in
    // `rect`: the rectangle itself when the aspects agree within 0.01.
    static utlRect FitRect(const utlRect& rect, int64_t width, int64_t height);

private:
    void CloseMovie();
    void CopyFrame();

    std::deque<std::string> m_ended;
    std::string m_name;
    BINK* m_bink = nullptr;
    effTexture m_texture;
    utlRect m_destination{0, 0, 0, 0};
    bool m_textureRefresh = true;
    bool m_layoutDirty = true;
    std::vector<Observer*> m_observers;
};

class MovieComposite : public WidgetComposite, public UIMovie::Observer {
public:
    MovieComposite(const utlPoint& size, bool visible);
    ~MovieComposite() override;

    int Load(const TiXmlNode* node) override;
    void SetVisible(bool visible) override;
    void Update(uint32_t elapsedMilliseconds) override;
    PyObject* CreatePyUIObject() override;

    void OnMovieEnded(const std::string& name) override;
    void OnMovieVisibilityChanged(UIMovie* movie) override;

    UIMovie* GetMovie() const { return m_movie; }
    ColoredRect* GetBackground() const { return m_background; }

private:
    ColoredRect* m_background = nullptr;
    UIMovie* m_movie = nullptr;
};
