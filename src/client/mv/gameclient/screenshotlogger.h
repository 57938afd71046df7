#pragma once
// Screen metrics: on request the logger saves the device's back buffer as a
// bitmap "ScreenShot_<n>.bmp" in its output folder, numbering the captures
// from the first capture number. One logger at most; the game client deletes
// it at shutdown. Scripts ask for a capture through the game client's
// "TakeScreenMetric", which does nothing without an initialised logger.
// Main thread only.
#include <string>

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

    ScreenShotLogger();
    ~ScreenShotLogger();
    static ScreenShotLogger* GetInstance() { return s_instance; }

    // 0, or -1 for invalid settings or a folder that cannot be made; the
    // logger is uninitialised after a failure. The folder in use is always
    // new and empty.
    int Initialize(const Settings& settings);
    // Always 0.
    int Shutdown();
    bool IsInitialized() const { return !m_settings.outputFolder.empty(); }
    // The full path of the folder in use once initialised.
    const Settings& GetSettings() const { return m_settings; }

    // "ScreenShot_<n>" with the next capture's number.
    std::string GetScreenShotName() const;
    // Saves the back buffer and moves to the next number: 0, or -1 without
    // a back buffer or when the image cannot be saved (the number stays).
    int TakeScreenShot();

    ScreenShotLogger(const ScreenShotLogger&) = delete;
    ScreenShotLogger& operator=(const ScreenShotLogger&) = delete;

private:
    static ScreenShotLogger* s_instance;
    Settings m_settings;
    int m_captureCounter = 0;
};

}  // namespace Morvane
