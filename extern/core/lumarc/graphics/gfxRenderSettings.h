#pragma once
// The engine's drawing switches, one record per process, read by bodies and
// pieces when they submit and by the shadow-volume builder. Who sets them
// is the application's business.

struct gfxRenderSettings {
    bool Shadows = false;              // bodies submit shadow geometry
    bool ShowNormals = false;          // pieces queue their visible normals
    float LineLengthMultiplier = 1.0f; // length of drawn normals
    float VertexMergeTolerance = 0.001f;

    static gfxRenderSettings& Get()
    {
        static gfxRenderSettings settings;
        return settings;
    }
};

// Pieces of visibility mode 2 draw only while their visibility value equals
// this stamp.
inline int& gfxVisibilityStamp()
{
    static int stamp = 0;
    return stamp;
}
