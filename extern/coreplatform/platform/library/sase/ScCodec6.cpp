// The SC6 entry points over the layered codec, its registry and detector.
#include "vorrak/sase/ScCodec.h"

#include "ScChecks.h"
#include "vorrak/sase/ScRegistry.h"
#include "vorrak/sase/ScSc6.h"
#include "vorrak/sase/ScVad.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr uint16_t kVadPriority = 150;
// Both limits are themselves accepted by SC6_SetTimeScale, and SC6_GetTimeScaleRange reports them
// to callers.
constexpr float kMinTimeScale = 0.5f;
constexpr float kMaxTimeScale = 5.0f;
constexpr uint16_t kTimeScaleSteps = 251;
// SC6_Decode hands out samples only in whole blocks of this size, two synthesis steps.
constexpr int kBlock = 2 * kScStep;

using sc_checks::CheckHandle;
using sc_checks::CheckMagic;
using sc_checks::CheckRecord;

sc6::EncoderState& Encoder(ScHandle* handle)
{
    return *static_cast<sc6::EncoderState*>(handle->state);
}

sc6::DecoderState& Decoder(ScHandle* handle)
{
    return *static_cast<sc6::DecoderState*>(handle->state);
}

ScRegistry* Registry(ScHandle* handle)
{
    return static_cast<ScRegistry*>(handle->registry);
}

// Takes the layer sizes from the table attached to the handle, or passes null for the built-in
// ones when there is none. They are read afresh by each operation, so attaching or removing a
// table takes effect at once.
sc6::LayerSizes Sizes(const ScHandle* handle)
{
    const auto* layers = static_cast<const ScLayerInterface*>(handle->layerTable);
    return sc6::ReadLayerSizes(layers ? layers->layerSizes : nullptr);
}

// ------------------------------------------------------------ create and destroy

const ScSc6EntryTable kEntryTable = {
    SC6_GetInfo, SC6_Encode, SC6_Decode, SC6_CreateEncoder, SC6_CreateDecoder, SC6_DestroyEncoder,
    SC6_DestroyDecoder,
};

// Also clears up a handle that Create left half made: the registry is tested, and free accepts
// null for the other blocks. The registry goes first, while the state it was set up with still
// exists.
void Release(ScHandle* handle)
{
    if (!handle)
        return;
    if (handle->registry)
        ScRegistry_Destroy(Registry(handle));
    std::free(handle->state);
    std::free(handle->entryTable);
    std::free(handle->layerTable);
    std::free(handle);
}

// Builds the handle in the order the parts need each other: registry, the encoder's constants,
// state, then entry table. Memory comes straight from the C runtime, so the functions set through
// the SC3 calls and their handle count play no part.
template <class State, class Init>
int Create(ScHandle** out, uint8_t kind, Init init)
{
    if (!out)
        return kScNullArgument;
    *out = nullptr;
    auto* handle = static_cast<ScHandle*>(std::calloc(1, sizeof(ScHandle)));
    if (!handle)
        return kScOutOfMemory;
    handle->kind = kind;
    handle->registry = ScRegistry_Create();
    bool ok = handle->registry != nullptr;
    // SC6_CreateVad looks these two constants up again by the same names, so the strings must stay
    // equal in both places.
    if (ok && kind == kScEncoderKind)
        ok = ScRegistry_RegisterConstShort(Registry(handle), 160, "frame length") &&
             ScRegistry_RegisterConstShort(Registry(handle), 8000, "rate");
    void* block = ok ? std::calloc(1, sizeof(State)) : nullptr;
    if (block) {
        // The states are plain data: made in the block the allocation gave.
        handle->state = new (block) State;
        // The initialisation gets the registry too, which is why that is made first. If it fails,
        // no table is allocated and the create ends in the common failure path below.
        ok = init(*static_cast<State*>(handle->state), Registry(handle));
    } else {
        ok = false;
    }
    auto* table = ok ? static_cast<ScSc6EntryTable*>(std::malloc(sizeof(ScSc6EntryTable))) : nullptr;
    // Reached with null after any earlier failure, so every cause is answered as kScOutOfMemory
    // and one Release undoes whatever had been made.
    if (!table) {
        Release(handle);
        return kScOutOfMemory;
    }
    *table = kEntryTable;
    handle->entryTable = table;
    // Set once everything is in place; until then the handle would not pass CheckMagic.
    handle->magic = kScMagic;
    *out = handle;
    return kScOk;
}

int Destroy(ScHandle* handle, uint8_t kind)
{
    // Null has its own code here, where CheckHandle alone would answer kScNotHandle.
    if (!handle)
        return kScNullArgument;
    if (int rc = CheckHandle(handle, kind))
        return rc;
    handle->magic = 0;
    if (kind == kScEncoderKind)
        Encoder(handle).available &= ~2u;
    else
        Decoder(handle).available &= ~2u;
    // The registry's destruction releases an attached detector.
    Release(handle);
    return kScOk;
}

// ------------------------------------------------------------ frame walk over a record

// Walks the complete frames of a record from its read position.
struct Walker {
    // The record is only read: the walk moves its own position and byte count, so the caller's
    // read position stays where it was.
    const ScFrameIo& io;
    sc6::LayerSizes sizes;
    uint32_t position;
    uint32_t available;

    Walker(const ScFrameIo& record, const sc6::LayerSizes& table)
        : io(record), sizes(table), position(record.readIndex), available(sc6::UsedBytes(record))
    {
    }
    // The layers of the next frame (its start and bytes), or the walk's failure.
    int Next(uint32_t& start, uint32_t& bytes)
    {
        // Steps over one frame. On failure neither position nor available changes, so position
        // then marks the start of the frame that could not be walked.
        uint32_t end = 0;
        const int layers = sc6::WalkFrame(io.bytes, io.size, position, available, sizes, end);
        if (layers < 0)
            return layers;
        start = position;
        // An end at or before the start means that the frame wrapped round the ring. In a ring of
        // 40 bytes, a frame from 32 to 8 has 8 + 40 - 32 = 16 bytes.
        bytes = end > position ? end - position : end + io.size - position;
        available -= bytes;
        position = end;
        return layers;
    }
};

// Appends count bytes from start in one ring at the other's write position,
// in the runs that wrap neither ring.
void CopyOut(const ScFrameIo& from, uint32_t start, uint32_t count, ScFrameIo& to)
{
    // Callers add frame and layer offsets to a read index without wrapping, so the start may lie
    // beyond the ring's end.
    while (start >= from.size)
        start -= from.size;
    // With 8 bytes from index 16 of a 20-byte ring, the first run takes 4 and the second takes 4
    // from index 0. Room in the destination is not tested here: callers must have done so, and the
    // two rings must not overlap, as memcpy is used.
    while (count > 0) {
        uint32_t n = count;
        if (n > from.size - start)
            n = from.size - start;
        if (n > uint32_t(to.size - to.writeIndex))
            n = uint32_t(to.size - to.writeIndex);
        std::memcpy(to.bytes + to.writeIndex, from.bytes + start, n);
        start = start + n == from.size ? 0 : start + n;
        to.writeIndex = to.writeIndex + n == to.size ? 0 : uint16_t(to.writeIndex + n);
        count -= n;
    }
}

// Gives the byte just written, given the write index: index 0 steps back to the ring's last byte.
uint16_t Previous(const ScFrameIo& io, uint16_t index)
{
    return index == 0 ? uint16_t(io.size - 1) : uint16_t(index - 1);
}

// The lower layers of a frame come before the wanted one, so their sizes add up to its offset:
// with 8-byte layers, layer 1 starts at 8.
uint32_t LayerStart(const sc6::LayerSizes& sizes, int layer)
{
    uint32_t offset = 0;
    for (int i = 0; i < layer; ++i)
        offset += sizes.size[i];
    return offset;
}

bool ValidExtractMask(const sc6::LayerSizes& sizes, uint32_t mask)
{
    // With two layers the masks 1, 2 and 3 can pass, while 0 and 4 fail here.
    if (mask == 0 || mask >= (1u << sizes.count))
        return false;
    // Either an unbroken run from the base layer or one single layer is allowed. Clearing the
    // lowest set bit leaves 0 only for a single layer, so with three layers the mask 6 is refused.
    return sc6::IsPrefixMask(mask) || (mask & (mask - 1)) == 0;
}

// ------------------------------------------------------------ detector

void ReleaseVad(void* memory, ScExtension*)
{
    // Handed to the registry with the detector's memory, and pairs with the calloc in
    // SC6_CreateVad.
    std::free(memory);
}

template <class F>
int WithVad(ScHandle* encoder, F use)
{
    if (int rc = CheckHandle(encoder, kScEncoderKind))
        return rc;
    // The detector hangs in the registry under this name, not in the encoder's state. No such
    // extension answers kScNotFound; one without memory answers kScNoDetector.
    ScExtension* extension = ScRegistry_FindExtension(Registry(encoder), "vad agc");
    if (!extension)
        return kScNotFound;
    auto* vad = static_cast<ScVad*>(ScRegistry_GetExtensionMemory(extension));
    if (!vad)
        return kScNoDetector;
    return use(*vad);
}

template <class T, class F>
int ReadVad(ScHandle* encoder, T* out, F read)
{
    if (!out)
        return kScNullArgument;
    return WithVad(encoder, [&](ScVad& vad) {
        *out = read(vad);
        return int(kScOk);
    });
}

// Turns an energy into a whole 16-bit level. The negated comparison sends NaN as well as negative
// levels to 0, and the top is held at 65535 because a larger float cannot be cast.
uint16_t Level(float x)
{
    const float level = std::trunc(ScVad_Level(x));
    if (!(level >= 0.0f))
        return 0;
    return level > 65535.0f ? 65535 : uint16_t(level);
}

}   // namespace

// ------------------------------------------------------------ entry points

int SC6_GetInfo(ScCodecInfo* info)
{
    if (!info)
        return kScNullArgument;
    ScCodecInfo v{};
    v.recordVersion = 4;
    std::memcpy(v.versionText, "SC6.01.08.03", 13);
    v.infoWord1 = 0x3000006;
    v.infoWord2 = 0x3010003;
    v.sampleRate = 8000;
    v.bitsPerSample = 16;
    v.frameLength = 160;
    v.word1 = 1;
    v.word2 = 1;
    // 50 frames a second, from 8000 samples in frames of 160, times 128 bits gives 6400.
    v.bitRate = 6400;
    v.frameBits[0] = v.frameBits[1] = v.frameBits[2] = 128;
    // 145 samples of delay: one whole frame less 15 samples.
    v.delayFrames = 1;
    v.delayRemainder = 15;
    *info = v;
    return kScOk;
}

int SC6_CreateEncoder(ScHandle** handle)
{
    return Create<sc6::EncoderState>(handle, kScEncoderKind, [](sc6::EncoderState& s, ScRegistry* r) {
        return sc6::InitEncoder(s, r);
    });
}

int SC6_CreateDecoder(ScHandle** handle)
{
    return Create<sc6::DecoderState>(handle, kScDecoderKind, [](sc6::DecoderState& s, ScRegistry* r) {
        return sc6::InitDecoder(s, r);
    });
}

int SC6_DestroyEncoder(ScHandle* handle)
{
    return Destroy(handle, kScEncoderKind);
}

int SC6_DestroyDecoder(ScHandle* handle)
{
    return Destroy(handle, kScDecoderKind);
}

int SC6_Encode(ScHandle* encoder, ScFrameIo* io)
{
    if (int rc = CheckRecord(io))
        return rc;
    if (int rc = CheckHandle(encoder, kScEncoderKind))
        return rc;
    sc6::EncoderState& e = Encoder(encoder);
    // Encoding needs bit 1 of the available layers, even when the encoder is set to write the base
    // layer alone.
    if (!(e.available & 2u))
        return kScLayerMismatch;
    sc6::EncodeFrame(e, io->samples, *io);
    encoder->lastFrame = io;
    return kScOk;
}

// Takes a new frame only when the previous one has been played out, and otherwise goes on with the
// frame kept in the state. Each call runs some synthesis steps and gives out one block at most, so
// a frame may take several calls.
int SC6_Decode(ScHandle* decoder, ScFrameIo* io)
{
    if (int rc = CheckHandle(decoder, kScDecoderKind))
        return rc;
    sc6::DecoderState& d = Decoder(decoder);
    const bool start = d.frameComplete != 0;
    // At a frame's start the loss mark decides; in the middle of one, it matters how that frame
    // began. A lost or concealed frame reads no bytes, so the record then needs only a sample
    // buffer.
    const bool present = start ? d.present != 0 : !d.frameConcealed;
    if (present) {
        if (int rc = CheckRecord(io))
            return rc;
    } else {
        if (!io)
            return kScNullArgument;
        if (!io->samples)
            return kScNoSamples;
    }

    if (start) {
        sc6::DecodedFrame frame{};
        if (present) {
            // The layer formats are 64 bits each: the built-in table walks them.
            const sc6::LayerSizes sizes = sc6::ReadLayerSizes(nullptr);
            uint32_t end = 0;
            // Failures down to the layer check return before the state or the read position
            // changes, so after kScNoFrame the caller can add bytes and call again.
            const int layers = sc6::WalkFrame(io->bytes, io->size, io->readIndex, sc6::UsedBytes(*io), sizes, end);
            if (layers == sc6::kWalkIncomplete)
                return kScNoFrame;
            if (layers < 0)
                return kScBadLayerSequence;
            // A frame of two layers needs bit 1 of the available layers, a base frame bit 0.
            const uint32_t need = layers == 2 ? 2u : 1u;
            if (!(d.available & need))
                return kScLayerMismatch;
            // Straightens the frame out of the ring, so that the field readers see it without a
            // wrap: 16 bytes from index 24 of a 32-byte ring come from 24 to 31 and then 0 to 7.
            const uint32_t bytes = uint32_t(layers) * sc6::kLayerBytes;
            for (uint32_t i = 0; i < bytes; ++i)
                d.layerBuffer[i] = io->bytes[(io->readIndex + i) % io->size];
            // The frame is consumed on its first call, unlike in SC3, where the first half puts
            // the position back. Later calls live on the copy in the state.
            io->readIndex = uint16_t(end);
            io->readBit = 0;
            ScFrameIo buffer{};
            buffer.bytes = d.layerBuffer;
            buffer.size = sc6::kLayerBufferBytes;
            sc3::Fields fields;
            sc6::ReadBase(buffer, fields);
            // The base must be decoded first: the enhancement then works on the frame that this
            // call filled.
            sc6::DecodeBase(d, fields, frame);
            if (layers == 2) {
                sc6::Enhancement layer;
                sc6::ReadEnhancement(buffer, layer);
                sc6::DecodeEnhancement(layer, frame);
            }
            sc6::RememberUnvoiced(d, frame);
        } else {
            // Concealment asks for no more than the base layer.
            if (!(d.available & 1u))
                return kScLayerMismatch;
            sc6::ConcealedFrame(d, frame);
        }
        // Kept in the state because later calls for the same frame need it and do not read the
        // stream again.
        d.frame = frame;
        d.frameConcealed = present ? 0 : 1;
        d.frameLayers = frame.layers;
    }

    // Runs on every call, including those that continue a frame, and ahead of StartFrame.
    ScRegistry_RunState(d.preDecode);
    if (start)
        sc6::StartFrame(d);
    // New samples go behind those left over from the previous call, so no step is lost when the
    // count does not fill a block.
    const int steps = sc6::RunSteps(d, d.block + d.blockFill, nullptr);
    d.blockFill += steps * kScStep;
    // With one step left over and two new ones, three are held: two go out and the third moves to
    // the front. The ranges may overlap when more is left, hence memmove.
    if (d.blockFill >= kBlock) {
        ScSynthesis_Round(d.block, kBlock, io->samples);
        io->sampleCount = kBlock;
        d.blockFill -= kBlock;
        std::memmove(d.block, d.block + kBlock, size_t(d.blockFill) * sizeof(float));
        // The mean square of the rounded samples is what SC6_GetLevel reports for a decoder; a
        // block of samples all at 100 gives 10000.
        float sum = 0.0f;
        for (int i = 0; i < kBlock; ++i)
            sum += float(io->samples[i]) * float(io->samples[i]);
        d.lastMeanSquare = sum / float(kBlock);
    } else {
        // Too few samples for a block is still a success, so callers must look at sampleCount
        // before they use the buffer.
        io->sampleCount = 0;
        d.lastMeanSquare = 0.0f;
    }
    sc6::FinishCall(d);
    // A loss mark is used up by one successful call. It makes a concealed frame only if that call
    // starts one; a call that returned early above leaves the mark standing.
    d.present = 1;
    decoder->lastFrame = io;
    return kScOk;
}

// A stopped mark means nothing is decoded. In the middle of a frame this continues that frame, as
// the mark is looked at only where a new one starts.
int SC6_DecodeLostFrame(ScHandle* decoder, ScFrameIo* io)
{
    if (int rc = SC6_MarkFrameLost(decoder))
        return rc;
    return SC6_Decode(decoder, io);
}

int SC6_QueryInterface(int32_t recordType, uint32_t* version)
{
    if (version)
        *version = kSc6InterfaceVersion;
    // Zero tells the caller that the record type is not known; the version is written in either
    // case, if asked for.
    return recordType == 1 || recordType == 2 || recordType == 4 ? kScInterfaceRecordSize : 0;
}

ScQueryFunction SC6_GetQueryFunction()
{
    return SC6_QueryInterface;
}

int SC6_CheckInterface(ScQueryFunction query)
{
    if (!query)
        return kScNullArgument;
    // Starts at a value that is not on the list, so a query function that writes no version is
    // refused.
    uint32_t version = 0;
    const int size = query(2, &version);
    // The version is judged before the size, so an unknown interface answers kScLayerMismatch
    // whatever size it gives. After that the size must match exactly.
    const bool known = version == 0x1000001 || (version >= 0x1000010 && version <= 0x1000013) ||
                       version == 0x3000003 || version == 0x3000006;
    if (!known)
        return kScLayerMismatch;
    if (size < kScInterfaceRecordSize)
        return kScRecordTooSmall;
    if (size > kScInterfaceRecordSize)
        return kScRecordTooLarge;
    return kScOk;
}

int SC6_GetTimeScaleRange(ScTimeScaleRange* range)
{
    if (!range)
        return kScNullArgument;
    range->steps = kTimeScaleSteps;
    range->minimum = kMinTimeScale;
    range->maximum = kMaxTimeScale;
    return kScOk;
}

// Works for a handle of either kind, as only the magic is checked. The handle owns the table.
int SC6_CreateLayerInterface(ScHandle* handle)
{
    if (int rc = CheckMagic(handle))
        return rc;
    auto* table = static_cast<ScLayerInterface*>(std::malloc(sizeof(ScLayerInterface)));
    if (!table)
        return kScOutOfMemory;
    *table = ScLayerInterface{
        SC6_IsFrameComplete, SC6_SetTimeScale,    SC6_GetTimeScale,      SC6_MarkFrameLost, SC6_GetLevel,
        SC6_CountFrames,     SC6_FindFrameEnd,    SC6_ArmPhaseReset,     SC6_MarkGap,       SC6_ExtractLayers,
        SC6_MergeLayers,     SC6_GetStreamLayers, SC6_SetEncodeLayers,   SC6_GetEncodeLayers,
        SC6_GetAvailableLayers, SC6_LayersToBitRate, SC6_BitRateToLayers, nullptr,
    };
    // The old table goes only after the new one is allocated, so running out of memory leaves the
    // handle as it was. Pointers a caller took from the old table end here.
    std::free(handle->layerTable);
    handle->layerTable = table;
    return kScOk;
}

int SC6_DestroyLayerInterface(ScHandle* handle)
{
    if (int rc = CheckMagic(handle))
        return rc;
    // With the pointer cleared, Sizes falls back to the built-in layer sizes. Calling this without
    // a table does no harm, since free accepts null.
    std::free(handle->layerTable);
    handle->layerTable = nullptr;
    return kScOk;
}

// ------------------------------------------------------------ layer operations

int SC6_IsFrameComplete(ScHandle* decoder, uint8_t* complete)
{
    if (!complete)
        return kScNullArgument;
    if (int rc = CheckHandle(decoder, kScDecoderKind))
        return rc;
    *complete = Decoder(decoder).frameComplete ? 1 : 0;
    return kScOk;
}

int SC6_SetTimeScale(ScHandle* decoder, float scale)
{
    if (int rc = CheckHandle(decoder, kScDecoderKind))
        return rc;
    // Written as a negated range test so that NaN is refused too; 0.5 and 5.0 themselves pass.
    if (!(scale >= kMinTimeScale && scale <= kMaxTimeScale))
        return kScBadTimeScale;
    Decoder(decoder).timeScale = scale;
    return kScOk;
}

int SC6_GetTimeScale(ScHandle* decoder, float* scale)
{
    if (!scale)
        return kScNullArgument;
    if (int rc = CheckHandle(decoder, kScDecoderKind))
        return rc;
    *scale = Decoder(decoder).timeScale;
    return kScOk;
}

int SC6_MarkFrameLost(ScHandle* decoder)
{
    if (int rc = CheckHandle(decoder, kScDecoderKind))
        return rc;
    // Only leaves a mark for the next SC6_Decode; nothing is decoded or skipped in the stream
    // here.
    Decoder(decoder).present = 0;
    return kScOk;
}

int SC6_ArmPhaseReset(ScHandle* decoder, int32_t value)
{
    if (int rc = CheckHandle(decoder, kScDecoderKind))
        return rc;
    Decoder(decoder).resetRequest = value;
    return kScOk;
}

int SC6_MarkGap(ScHandle* decoder)
{
    if (int rc = CheckHandle(decoder, kScDecoderKind))
        return rc;
    Decoder(decoder).gapMark = 1;
    return kScOk;
}

int SC6_GetLevel(ScHandle* handle, uint16_t* level)
{
    if (!level)
        return kScNullArgument;
    if (int rc = CheckMagic(handle))
        return rc;
    // An encoder's level comes from its energy, a decoder's from its latest output block, which is
    // 0 after a call that gave no samples.
    if (handle->kind == kScEncoderKind)
        *level = Level(Encoder(handle).energy);
    else if (handle->kind == kScDecoderKind)
        *level = Level(Decoder(handle).lastMeanSquare);
    else
        return kScIncompatibleHandle;
    return kScOk;
}

int SC6_CountFrames(ScHandle* handle, ScFrameIo* io, uint32_t* count, uint16_t* position, uint8_t* bit)
{
    if (int rc = CheckMagic(handle))
        return rc;
    if (int rc = CheckRecord(io))
        return rc;
    if (!count || !position || !bit)
        return kScNullArgument;
    Walker walk(*io, Sizes(handle));
    uint32_t frames = 0, start = 0, bytes = 0;
    // Any failure ends the count, a malformed frame just like an incomplete one, and the call
    // still succeeds. Two 16-byte frames and 5 further bytes from index 0 give a count of 2 and
    // position 32.
    while (walk.Next(start, bytes) > 0)
        ++frames;
    *count = frames;
    *position = uint16_t(walk.position);
    *bit = 0;
    return kScOk;
}

int SC6_FindFrameEnd(ScHandle* handle, ScFrameIo* io, uint32_t frames, uint16_t* position, uint8_t* bit)
{
    if (int rc = CheckMagic(handle))
        return rc;
    if (int rc = CheckRecord(io))
        return rc;
    if (!position || !bit)
        return kScNullArgument;
    Walker walk(*io, Sizes(handle));
    uint32_t start = 0, bytes = 0;
    // Asking for 0 frames gives the read position itself. Unlike SC6_CountFrames, this tells a
    // short stream from a malformed one, and leaves the outputs unwritten in both cases.
    for (uint32_t i = 0; i < frames; ++i) {
        const int layers = walk.Next(start, bytes);
        if (layers == sc6::kWalkIncomplete)
            return kScNoFrame;
        if (layers < 0)
            return kScBadLayerSequence;
    }
    *position = uint16_t(walk.position);
    *bit = 0;
    return kScOk;
}

int SC6_GetStreamLayers(ScHandle* handle, ScFrameIo* io, uint32_t* mask)
{
    if (int rc = CheckMagic(handle))
        return rc;
    if (int rc = CheckRecord(io))
        return rc;
    if (!mask)
        return kScNullArgument;
    Walker walk(*io, Sizes(handle));
    uint32_t all = 0, start = 0, bytes = 0;
    for (;;) {
        const int layers = walk.Next(start, bytes);
        if (layers == sc6::kWalkMalformed)
            return kScBadLayerSequence;
        if (layers < 0)
            break;
        // A frame of one layer adds 1 and a frame of two adds 3, so the result is the union over
        // all complete frames, and 0 if there are none.
        all |= (1u << layers) - 1u;
    }
    *mask = all;
    return kScOk;
}

// Copies the chosen layers of each complete frame into the destination, replacing what that held.
// The source's read position does not move.
int SC6_ExtractLayers(ScHandle* handle, ScFrameIo* source, ScFrameIo* destination, uint32_t mask)
{
    if (int rc = CheckMagic(handle))
        return rc;
    if (int rc = CheckRecord(source))
        return rc;
    if (int rc = CheckRecord(destination))
        return rc;
    const sc6::LayerSizes sizes = Sizes(handle);
    if (!ValidExtractMask(sizes, mask))
        return kScBadLayerMask;
    // Measured first, so that a failure leaves the destination as it was.
    uint32_t total = 0, start = 0, bytes = 0;
    {
        Walker walk(*source, sizes);
        for (;;) {
            const int layers = walk.Next(start, bytes);
            if (layers == sc6::kWalkMalformed)
                return kScBadLayerSequence;
            if (layers < 0)
                break;
            // Counts only layers the frame really has: mask 2 adds nothing for a frame with the
            // base alone.
            total += sc6::MaskBytes(sizes, mask & ((1u << layers) - 1u));
        }
    }
    // One byte must stay free, because a ring filled to the end would have equal read and write
    // positions and look empty.
    if (destination->size <= total)
        return kScBufferFull;
    // Drops the destination's former contents, so the room needed is measured against its whole
    // size.
    destination->writeIndex = destination->readIndex;
    destination->writeBit = 0;
    Walker walk(*source, sizes);
    int layers;
    while ((layers = walk.Next(start, bytes)) > 0) {
        bool copied = false;
        for (int layer = 0; layer < layers; ++layer) {
            if (!(mask & (1u << layer)))
                continue;
            CopyOut(*source, start + LayerStart(sizes, layer), sizes.size[layer], *destination);
            copied = true;
        }
        // The top bit of a layer's last byte says that another layer follows; SC6_MergeLayers sets
        // it. The last layer copied has none after it. A frame that gave nothing is left out, as
        // the byte before the write index would belong to something else.
        if (copied)
            destination->bytes[Previous(*destination, destination->writeIndex)] &= 0x7Fu;
    }
    return kScOk;
}

// Joins two streams holding different layers of the same frames into one, appended to the
// destination. Each source frame must hold exactly its mask's layers, since the frames are found
// by dividing byte counts and not by walking.
int SC6_MergeLayers(ScHandle* handle, ScFrameIo* source1, ScFrameIo* source2, ScFrameIo* destination,
                    uint32_t mask1, uint32_t mask2)
{
    if (int rc = CheckMagic(handle))
        return rc;
    if (int rc = CheckRecord(source1))
        return rc;
    if (int rc = CheckRecord(source2))
        return rc;
    if (int rc = CheckRecord(destination))
        return rc;
    const sc6::LayerSizes sizes = Sizes(handle);
    const uint32_t both = mask1 | mask2;
    // The masks must both be set, share no layer and together run unbroken from the base.
    if (mask1 == 0 || mask2 == 0 || (mask1 & mask2) || !sc6::IsPrefixMask(both) || both >= (1u << sizes.count))
        return kScBadLayerMask;
    // The stream holding the base layer comes first.
    if (mask2 & 1u) {
        std::swap(source1, source2);
        std::swap(mask1, mask2);
    }
    // Each merged frame is one run from either stream, so the first must hold the lowest layers
    // without a gap. Masks 5 and 2 together make 7, yet are refused here because layer 1 would
    // belong in the middle.
    if (!sc6::IsPrefixMask(mask1))
        return kScBadLayerMask;
    const uint32_t bytes1 = sc6::MaskBytes(sizes, mask1), bytes2 = sc6::MaskBytes(sizes, mask2);
    const uint32_t used1 = sc6::UsedBytes(*source1), used2 = sc6::UsedBytes(*source2);
    // With one 8-byte layer in each stream, 24 used bytes make 3 frames and a remainder means a
    // partial frame. Both streams must come to the same number.
    if (used1 % bytes1 || used2 % bytes2)
        return kScBadLayerSequence;
    const uint32_t frames = used1 / bytes1;
    if (frames != used2 / bytes2)
        return kScBufferFull;
    const uint32_t total = frames * (bytes1 + bytes2);
    // What the destination already holds is kept, so only its free bytes count, and again one has
    // to stay unused.
    if (destination->size - sc6::UsedBytes(*destination) <= total)
        return kScBufferFull;
    destination->writeBit = 0;
    for (uint32_t f = 0; f < frames; ++f) {
        CopyOut(*source1, source1->readIndex + f * bytes1, bytes1, *destination);
        // Marks that more layers follow, since a stream extracted with the base alone has this bit
        // cleared.
        destination->bytes[Previous(*destination, destination->writeIndex)] |= 0x80u;
        CopyOut(*source2, source2->readIndex + f * bytes2, bytes2, *destination);
    }
    return kScOk;
}

int SC6_SetEncodeLayers(ScHandle* encoder, uint32_t mask)
{
    if (int rc = CheckHandle(encoder, kScEncoderKind))
        return rc;
    if (!sc6::IsPrefixMask(mask))
        return kScBadLayerMask;
    sc6::EncoderState& e = Encoder(encoder);
    // The request's highest layer: 2 asks for both, anything else for the base.
    int highest = 0;
    while (mask >> highest)
        ++highest;
    // A request for both layers falls back to the base when the second is unavailable. If the base
    // is unavailable too, the setting stays as it was.
    if (highest == 2 && (e.available & 2u))
        e.layers = 2;
    else if (e.available & 1u)
        e.layers = 1;
    const uint32_t result = e.layers == 2 ? 3u : 1u;
    // The fallback has already taken effect when kScLayersUnavailable is answered;
    // SC6_GetEncodeLayers tells which layers are in use.
    return result == mask ? kScOk : kScLayersUnavailable;
}

int SC6_GetEncodeLayers(ScHandle* encoder, uint32_t* mask)
{
    if (!mask)
        return kScNullArgument;
    if (int rc = CheckHandle(encoder, kScEncoderKind))
        return rc;
    *mask = Encoder(encoder).layers == 2 ? 3u : 1u;
    return kScOk;
}

int SC6_GetAvailableLayers(ScHandle* handle, uint32_t* mask)
{
    if (!mask)
        return kScNullArgument;
    if (int rc = CheckMagic(handle))
        return rc;
    if (handle->kind == kScEncoderKind) {
        *mask = Encoder(handle).available;
    } else if (handle->kind == kScDecoderKind) {
        *mask = Decoder(handle).available;
    } else {
        *mask = 0;
        return kScIncompatibleHandle;
    }
    return kScOk;
}

int SC6_LayersToBitRate(ScHandle* handle, uint32_t mask, uint16_t* bitRate)
{
    if (!bitRate)
        return kScNullArgument;
    if (int rc = CheckMagic(handle))
        return rc;
    // Bytes a frame, times 8 bits, times 50 frames a second: both 8-byte layers give 16 * 8 * 50 =
    // 6400.
    const uint32_t rate = sc6::MaskBytes(Sizes(handle), mask) * 8u * 50u;
    *bitRate = rate > 65535u ? 65535 : uint16_t(rate);
    return kScOk;
}

int SC6_BitRateToLayers(ScHandle* handle, uint16_t bitRate, uint32_t* mask)
{
    if (!mask)
        return kScNullArgument;
    if (int rc = CheckMagic(handle))
        return rc;
    const sc6::LayerSizes sizes = Sizes(handle);
    // The factor is 1 / (8 * 50), the inverse of SC6_LayersToBitRate, truncated to whole bytes:
    // 5000 gives 12.
    const uint32_t bytes = uint32_t(std::trunc(double(bitRate) * 0.0025));
    uint32_t sum = 0, layers = 0;
    // Adds layers from the base upwards and stops at the first that does not fit. With 8-byte
    // layers, 12 bytes take the base alone, 16 take both, and a rate of 3000, which is 7 bytes,
    // gives the mask 0.
    for (int i = 0; i < sizes.count && sum + sizes.size[i] <= bytes; ++i) {
        sum += sizes.size[i];
        layers |= 1u << i;
    }
    *mask = layers;
    return kScOk;
}

// ------------------------------------------------------------ detector

int SC6_CreateVad(ScHandle* encoder)
{
    if (int rc = CheckHandle(encoder, kScEncoderKind))
        return rc;
    ScRegistry* registry = Registry(encoder);
    if (ScRegistry_FindExtension(registry, "vad agc"))
        return kScOk;   // one detector per encoder: the attached one stays
    ScParameter* frameLength = ScRegistry_FindParameter(registry, "frame length");
    ScParameter* rate = ScRegistry_FindParameter(registry, "rate");
    ScParameter* energy = ScRegistry_FindParameter(registry, "energy");
    ScParameter* pv = ScRegistry_FindParameter(registry, "pv");
    ScState* postEncode = ScRegistry_FindState(registry, "post encode");
    int16_t length = 0, samples = 0;
    // Everything the detector depends on is looked up before memory is taken, so a missing entry
    // needs no clearing up.
    if (!frameLength || !rate || !energy || !pv || !postEncode ||
        ScRegistry_GetParameter(frameLength, &length) || ScRegistry_GetParameter(rate, &samples))
        return kScNotFound;
    auto* vad = static_cast<ScVad*>(std::calloc(1, sizeof(ScVad)));
    if (!vad)
        return kScOutOfMemory;
    // A registered value that is zero or negative is replaced by the codec's usual one.
    ScVad_Init(*vad, encoder, length > 0 ? length : kScFrameLength, samples > 0 ? samples : 8000);
    // The detector gets the registry's parameter entries, not values, so the registry must outlive
    // it.
    vad->energyInput = energy;
    vad->voicingInput = pv;
    // From here on the extension owns the detector's memory.
    ScExtension* extension = ScRegistry_RegisterExtension(registry, "vad agc", ScVadAgcExtension, ReleaseVad, vad);
    if (!extension) {
        // Registration failed, so the memory is still this function's to free.
        std::free(vad);
        return kScOutOfMemory;
    }
    if (ScRegistry_Attach(postEncode, extension, kVadPriority)) {
        // The extension is destroyed as a whole here; freeing the detector by hand as well would
        // release it twice.
        ScRegistry_DestroyExtension(registry, extension);
        return kScOutOfMemory;
    }
    return kScOk;
}

int SC6_DestroyVad(ScHandle* encoder)
{
    if (int rc = CheckHandle(encoder, kScEncoderKind))
        return rc;
    ScRegistry* registry = Registry(encoder);
    ScExtension* extension = ScRegistry_FindExtension(registry, "vad agc");
    if (!extension)
        return kScNotFound;
    if (!ScRegistry_GetExtensionMemory(extension))
        return kScNoDetector;
    // The detector's memory goes with its extension through ReleaseVad, so it is not freed here.
    return ScRegistry_DestroyExtension(registry, extension) ? kScNoDetector : kScOk;
}

int SC6_SetVadHangover(ScHandle* encoder, int16_t milliseconds)
{
    return WithVad(encoder, [&](ScVad& vad) {
        vad.hangover = milliseconds;
        return int(kScOk);
    });
}

int SC6_GetVadHangover(ScHandle* encoder, int16_t* milliseconds)
{
    // An absent detector is reported before a null pointer, whereas ReadVad tests the pointer
    // first.
    return WithVad(encoder, [&](ScVad& vad) {
        if (!milliseconds)
            return int(kScNullArgument);
        *milliseconds = vad.hangover;
        return int(kScOk);
    });
}

int SC6_SetVadThreshold(ScHandle* encoder, uint16_t threshold)
{
    return WithVad(encoder, [&](ScVad& vad) {
        vad.threshold = int16_t(threshold);
        return int(kScOk);
    });
}

int SC6_GetVadThreshold(ScHandle* encoder, uint16_t* threshold)
{
    return ReadVad(encoder, threshold, [](const ScVad& vad) { return uint16_t(vad.threshold); });
}

int SC6_GetVoiceActive(ScHandle* encoder, int16_t* active)
{
    return ReadVad(encoder, active, [](const ScVad& vad) { return vad.voiceActive; });
}

int SC6_EnableAgc(ScHandle* encoder)
{
    return WithVad(encoder, [](ScVad& vad) {
        vad.levelControlOn = 1;
        return int(kScOk);
    });
}

int SC6_DisableAgc(ScHandle* encoder)
{
    return WithVad(encoder, [](ScVad& vad) {
        vad.levelControlOn = 0;
        // Clears the gain too, so SC6_GetAgcGain does not go on answering a value from before the
        // switch-off.
        vad.suggestion = 0;
        return int(kScOk);
    });
}

int SC6_SetAgcTarget(ScHandle* encoder, int16_t target)
{
    return WithVad(encoder, [&](ScVad& vad) {
        vad.targetLevel = target;
        return int(kScOk);
    });
}

int SC6_GetAgcTarget(ScHandle* encoder, int16_t* target)
{
    return ReadVad(encoder, target, [](const ScVad& vad) { return vad.targetLevel; });
}

int SC6_SetAgcGain(ScHandle* encoder, int16_t gain)
{
    return WithVad(encoder, [&](ScVad& vad) {
        vad.suggestion = gain;
        return int(kScOk);
    });
}

int SC6_GetAgcGain(ScHandle* encoder, int16_t* gain)
{
    return ReadVad(encoder, gain, [](const ScVad& vad) { return vad.suggestion; });
}
