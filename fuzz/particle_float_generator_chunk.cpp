// Float generator chunks of any shape through the float generator factory, in
// the form the first byte picks: no crash, no read past the input, nesting
// bounded, and what reads whole writes back the same.
#include "particle_generator_fuzz.h"

#include "lumarc/particle/pfxGenerator.h"

namespace {

// A keyframe costs its read, a clone, a second read and their children's
// registration, linear in the keys but a few microseconds each here: 1 KB
// (some 125 keyframes) keeps a pass to a few milliseconds. Kept equal to
// the smoke run's -max_len.
constexpr size_t kMaxFloatChunkInput = 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxFloatChunkInput)
        return 0;
    mvfuzz::FuzzGenerator<pfxFloatGenerator>(data, size);
    return 0;
}
