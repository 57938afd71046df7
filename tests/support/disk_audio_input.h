#pragma once
// SDL's disk audio driver as the capture device: the "microphone" is a file
// the test writes, read at the format's pace with no added delay. The driver's
// settings hold from construction; the file and the settings are gone after.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace mvtest {

class DiskAudioInput {
public:
    explicit DiskAudioInput(std::string path) : path_(std::move(path))
    {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILEIN", path_.c_str(), 1);
        unsetenv("SDL_DISKAUDIODELAY");
    }
    ~DiskAudioInput()
    {
        std::remove(path_.c_str());
        unsetenv("SDL_DISKAUDIOFILEIN");
        unsetenv("SDL_AUDIODRIVER");
    }
    DiskAudioInput(const DiskAudioInput&) = delete;
    DiskAudioInput& operator=(const DiskAudioInput&) = delete;

    // The file's whole content; false when it cannot be written.
    bool Write(const std::vector<uint8_t>& bytes) const
    {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return out.good();
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

}  // namespace mvtest
