#pragma once
// Screen metrics: on request the logger saves the device's back buffer as a
// bitmap "ScreenShot_<n>.bmp" in its output folder, numbering the captures
// from the first capture number, records the statistics its collectors
// gather for that capture (frame rate, camera, resolution, quality level,
// the body container's culling counts, the renderer's counters, the lights
// of the deferred lighting), and rewrites a text and an HTML report of every
// capture so far beside the images. One logger at most; the game client
// deletes it at shutdown. Scripts ask for a capture through the game
// client's "TakeScreenMetric", which does nothing without an initialised
// logger. Main thread only.
//
// The output folder is a plain name below the working directory: it is
// emptied (cleared, or made anew), so a name leaving the working directory,
// absolute or reached through a symbolic link is refused.
#include <map>
#include <string>
#include <vector>

namespace Morvane {

class ScreenShotLogger {
public:
    struct Settings {
        // Relative to the working directory.
        std::string outputFolder = "ScreenShots";
        // The report files' base name; holds no '.'.
        std::string resultsName = "Results";
        int firstCaptureNumber = 1;
        // The folder's former contents go first.
        bool clearFolder = true;
    };

    // Byte-wise ordered: "BSP" before "Basic".
    using Section = std::map<std::string, std::string>;
    using Capture = std::map<std::string, Section>;

    class StatCollector {
    public:
        virtual ~StatCollector() = default;
        virtual void Collect(Section& section) = 0;
    };

    // The working directory is taken at most this long; a longer one fails
    // Initialize rather than naming another folder.
    static constexpr std::size_t kMaxWorkingDirectory = 255;

    ScreenShotLogger();
    ~ScreenShotLogger();
    static ScreenShotLogger* GetInstance() { return s_instance; }

    // 0, or -1 for invalid settings or a folder that cannot be made; the
    // logger is uninitialised after a failure. The folder in use is always
    // new and empty. Registers the four collectors "Basic", "BSP",
    // "Renderer" and "Lights".
    int Initialize(const Settings& settings);
    // Always 0: the collectors go; the captures stay.
    int Shutdown();
    bool IsInitialized() const { return !m_settings.outputFolder.empty(); }
    // The full path of the folder in use once initialised.
    const Settings& GetSettings() const { return m_settings; }

    // -1 for a null collector or a name already taken (the first stays);
    // else the logger owns it.
    int AddCollector(const char* name, StatCollector* collector);
    StatCollector* GetCollector(const char* name) const;

    // "ScreenShot_<n>" with the next capture's number.
    std::string GetScreenShotName() const;
    // Saves the back buffer, records the statistics, rewrites both reports
    // and moves to the next number: 0, or -1 without a back buffer or when
    // the image cannot be saved (then nothing changes).
    int TakeScreenShot();

    void CollectStatistics(Capture& capture);
    // The key's value in the section; with a null section the first
    // non-empty one in section order. Empty when missing.
    static std::string FindValue(const Capture& capture, const char* section, const char* key);
    void WriteTextReport(const std::string& path) const;
    void WriteHtmlReport(const std::string& path) const;
    const std::vector<Capture>& GetCaptures() const { return m_captures; }

    ScreenShotLogger(const ScreenShotLogger&) = delete;
    ScreenShotLogger& operator=(const ScreenShotLogger&) = delete;

private:
    void DeleteCollectors();

    static ScreenShotLogger* s_instance;
    Settings m_settings;
    int m_captureCounter = 0;
    std::vector<Capture> m_captures;
    std::map<std::string, StatCollector*> m_collectors;
};

}  // namespace Morvane
