#pragma once
// The entry points' checks, the same for every codec of the library: a
// handle's magic and kind, and a frame record's buffers and positions, each
// answering the first fault's code.
#include "vorrak/sase/ScCodec.h"

namespace sc_checks {

inline int CheckMagic(const ScHandle* handle)
{
    return handle && handle->magic == kScMagic ? kScOk : kScNotHandle;
}

inline int CheckHandle(const ScHandle* handle, uint8_t kind)
{
    if (CheckMagic(handle))
        return kScNotHandle;
    if (handle->kind != kind)
        return kind == kScEncoderKind ? kScNotEncoder : kScNotDecoder;
    return kScOk;
}

inline int CheckRecord(const ScFrameIo* io)
{
    if (!io)
        return kScNullArgument;
    if (!io->bytes)
        return kScNoBytes;
    if (!io->samples)
        return kScNoSamples;
    if (io->readIndex >= io->size)
        return kScBadReadIndex;
    if (io->writeIndex >= io->size)
        return kScBadWriteIndex;
    if (io->readBit > 7)
        return kScBadReadBit;
    if (io->writeBit > 7)
        return kScBadWriteBit;
    return kScOk;
}

}   // namespace sc_checks
