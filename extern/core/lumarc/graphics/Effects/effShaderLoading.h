#pragma once
// Progress of effect and shader-library loading, and the one installed
// callback that receives it (owned by the effect factory's functions).

#include <string>

struct effLoadingProgress {
    enum Stage { Finished = 0, LoadingFile = 1, Compiling = 2, Processing = 3, Error = 4 };
    int index = 0; // 1-based item being processed
    int total = 0; // items of the current phase
    int stage = 0;
    std::string name;
};

class effShaderLoadingCallback {
public:
    virtual ~effShaderLoadingCallback() = default;
    // The result is ignored by every caller.
    virtual int OnProgress(const effLoadingProgress& progress) = 0;
};

class DefaultShaderLoadingCallback : public effShaderLoadingCallback {
public:
    int OnProgress(const effLoadingProgress&) override { return 0; }
};
