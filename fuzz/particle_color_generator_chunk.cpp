// Color generator chunks of any shape through the color generator factory, in
// the form the first byte picks: no crash, no read past the input, nesting
// bounded, and what reads whole writes back the same.
#include "particle_generator_fuzz.h"

#include "lumarc/particle/pfxGenerator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::FuzzGenerator<pfxColorGenerator>(data, size);
    return 0;
}
