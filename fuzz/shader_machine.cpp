// Decodes whatever token stream the input holds as a vertex or pixel program
// (first byte: kind and version; the rest: tokens) and, when the machine
// accepts it, runs it over a full block or batch whose inputs come from the
// input too. Refusal is fine; a crash, hang or sanitizer report is not.
#include "compat/d3d9/shader_machine.h"
#include "compat/d3dx9/shader_machine.h"
#include "compat/d3dx9/shader_tokens.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const uint32_t versions[] = {
        mvsh::VertexVersion(1, 1), mvsh::VertexVersion(2, 0), mvsh::VertexVersion(2, 1), mvsh::VertexVersion(3, 0),
        mvsh::PixelVersion(2, 0),  mvsh::PixelVersion(2, 1),  mvsh::PixelVersion(3, 0),  0};
    uint8_t head = data[0];
    std::vector<DWORD> tokens;
    if (versions[head & 7]) tokens.push_back(versions[head & 7]);
    for (size_t i = 1; i + 4 <= size; i += 4) {
        uint32_t t;
        std::memcpy(&t, data + i, 4);
        tokens.push_back(t);
    }
    if (head & 8) tokens.push_back(mvsh::kEndToken);
    if (tokens.empty()) return 0;
    bool pixel = (tokens[0] & mvsh::kVersionTagMask) == mvsh::kPixelVersionTag;

    // Constants and inputs: the input's bytes again, as small floats.
    static std::vector<float> cf(mvd3d9::kVertexConstantsF * 4);
    for (size_t k = 0; k < cf.size(); ++k) cf[k] = float(int(data[k % size]) - 128) / 16.0f;
    int ci[mvd3d9::kConstantsI][4];
    for (unsigned k = 0; k < mvd3d9::kConstantsI; ++k)
        for (unsigned j = 0; j < 4; ++j) ci[k][j] = int(data[(k * 4 + j) % size]) - 100;
    BOOL cb[mvd3d9::kConstantsB];
    for (unsigned k = 0; k < mvd3d9::kConstantsB; ++k) cb[k] = data[k % size] & 1;
    mvd3d9::ShaderConstants c{reinterpret_cast<const float(*)[4]>(cf.data()), ci, cb};

    mvd3d9::ShaderMachine* m = mvsh::Interpreter();
    if (pixel) {
        std::unique_ptr<mvd3d9::PixelProgram> p(m->CreatePixelProgram(tokens.data(), tokens.size()));
        if (!p) return 0;
        static float v[mvd3d9::kBatchQuads][4][mvd3d9::kVaryingCount][4];
        static float pos[mvd3d9::kBatchQuads][4][4];
        float* vf = &v[0][0][0][0];
        for (size_t k = 0; k < sizeof v / sizeof(float); ++k) vf[k] = float(int(data[k % size]) - 128) / 32.0f;
        mvd3d9::PixelBatch b{mvd3d9::kBatchQuads, v, pos, (head & 16) != 0};
        static mvd3d9::PixelOutput out[mvd3d9::kBatchQuads][4];
        const mvd3d9::SamplerUnit* samplers[mvd3d9::kMaxSamplers] = {};
        p->Run(c, samplers, b, out);
    } else {
        std::unique_ptr<mvd3d9::VertexProgram> p(m->CreateVertexProgram(tokens.data(), tokens.size()));
        if (!p) return 0;
        static float in[100][mvd3d9::kMaxVertexInputs][4];
        float* f = &in[0][0][0];
        for (size_t k = 0; k < sizeof in / sizeof(float); ++k) f[k] = float(int(data[k % size]) - 128) / 32.0f;
        static mvd3d9::VertexOutput out[100];
        p->Run(c, in, out, 100);
    }
    return 0;
}
