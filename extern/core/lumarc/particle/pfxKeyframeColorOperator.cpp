/*
 * Colours particles by age from a list of colour keys, and also holds the reflection records and
 * ordering rules that the keyframe generators depend on. Writing a keyframe's Time property stores
 * the time, then moves the key within its owner's list, then sorts the owner's children, so list
 * and children agree. The operator's own keys are added without an owner, so that path stops early
 * for them and Apply walks them in the order they were added. Its list owns the keys, while the
 * child entries only mirror them for reflection.
 */
#include "lumarc/particle/pfxKeyframeColorOperator.h"

#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxProperties.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proPropertyObject.h"
#include "ostrel2/storage/stoChunk.h"

#include <algorithm>
#include <new>

namespace {
// Passed whole to the shared head reader; its source and name also label the count and record
// errors, so all failures of one read are reported alike.
const pfxOperatorChunk kChunk = {"particle/pfxKeyframeColorOperator", "pfxKeyframeColorOperator",
                                 pfxKeyframeColorOperator::kTag, 1, 2, 2, true, 149, 182};

// The class records are found once: the comparator runs for every pair a
// sort compares.
template <class K>
K* As(proObject* object)
{
    // The class record is checked before the static_cast, so a null object or one of another class
    // gives null instead of a bad pointer.
    proClass* cls = object ? object->GetClass() : nullptr;
    return cls && cls->Instanceof(K::StaticClass()) ? static_cast<K*>(object) : nullptr;
}

// The time of a keyframe of any kind, or none.
bool KeyframeTime(proObject* object, float& time)
{
    // A failed lookup leaves time as the caller set it, which lets callers preset their own
    // fallback.
    if (auto* k = As<pfxKeyframeColor>(object))
        time = k->GetTime();
    else if (auto* f = As<pfxKeyframeFloat>(object))
        time = f->GetTime();
    else if (auto* p = As<pfxKeyframePoint>(object))
        time = p->GetTime();
    else
        return false;
    return true;
}

// True means the owner and keyframe are of matching kinds, not that the list changed: a keyframe
// the generator does not list still answers true and ends the caller's search.
template <class G, class K>
bool Resort(proObject* owner, proObject* keyframe)
{
    G* generator = As<G>(owner);
    K* k = As<K>(keyframe);
    if (!generator || !k)
        return false;
    generator->ResortKeyframe(k);
    return true;
}

} // namespace

// Each value type needs its own class record, because As tells the three kinds of keyframe apart
// by these records.
PRO_IMPLEMENT_CLASS_SPECIALIZATION(pfxKeyframe<matColor>, "pfxKeyframeColor", "proObject", proCreate<pfxKeyframeColor>)
PRO_IMPLEMENT_CLASS_SPECIALIZATION(pfxKeyframe<float>, "pfxKeyframeFloat", "proObject", proCreate<pfxKeyframeFloat>)
PRO_IMPLEMENT_CLASS_SPECIALIZATION(pfxKeyframe<matVector3>, "pfxKeyframePoint", "proObject", proCreate<pfxKeyframePoint>)
// A keyframe's time write keeps its owner's list and children in time order.
#define PFX_KEYFRAME_PROPERTIES_(KEYFRAME, DATAKIND)                                                \
    PRO_PROPERTY_EXPR(KEYFRAME, Time, proPropertyFloatNative, o->GetTime(),                         \
                      (o->SetTime(v), pfxKeyframeGenerator::OnKeyframeTimeSet(o->GetOwner(), o)), "NULL") \
    PRO_PROPERTY_ACCESSORS(KEYFRAME, Data, DATAKIND, GetData, SetData, "NULL")

PFX_KEYFRAME_PROPERTIES_(pfxKeyframeColor, matPropertyColorNative)
PFX_KEYFRAME_PROPERTIES_(pfxKeyframeFloat, proPropertyFloatNative)
PFX_KEYFRAME_PROPERTIES_(pfxKeyframePoint, matPropertyVector3Native)

#undef PFX_KEYFRAME_PROPERTIES_
PRO_IMPLEMENT_CLASS(pfxKeyframeColorOperator, "pfxParticleOperator", proCreate<pfxKeyframeColorOperator>)
PFX_PROPERTY_ENABLED(pfxKeyframeColorOperator)

// ---- ordering ----

proObject* pfxChildObject(proObject* owner, proProperty* entry)
{
    // The data type is tested first, then the cast confirms that the entry really is an object
    // property before its value is read.
    if (!owner || !entry || entry->GetDataType() != DT_object)
        return nullptr;
    auto* property = dynamic_cast<proPropertyObject*>(entry);
    return property ? property->GetValue(owner) : nullptr;
}

bool pfxIsKeyframe(proObject* object)
{
    float time = 0.0f;
    return KeyframeTime(object, time);
}

// A keyframe whose time is -1 gives the same answer as no keyframe, so use pfxIsKeyframe where the
// difference matters.
float pfxChildKeyframeTime(proObject* owner, proProperty* entry)
{
    float time = -1.0f;
    return KeyframeTime(pfxChildObject(owner, entry), time) ? time : -1.0f;
}

// The cache is keyed by entry alone and is never refreshed, so a sorter must serve one owner and
// be dropped once any time changes. Entries without a keyframe are cached too.
const pfxChildSort::Seen& pfxChildSort::Look(proObject* owner, proProperty* entry)
{
    auto found = m_seen.find(entry);
    if (found == m_seen.end()) {
        Seen seen = {false, -1.0f};
        seen.keyframe = KeyframeTime(pfxChildObject(owner, entry), seen.time);
        found = m_seen.emplace(entry, seen).first;
    }
    return found->second;
}

bool pfxChildSort::Compare(proObject* owner, proProperty* a, proProperty* b)
{
    if (!owner || !a || !b)
        return false;
    const Seen sa = Look(owner, a);
    const Seen& sb = Look(owner, b);
    // Strictly greater keeps equal times in place: times 2 and 1 answer true, so a goes behind b,
    // while 1 and 1 answer false both ways round.
    if (sa.keyframe && sb.keyframe)
        return sa.time > sb.time;
    return sb.keyframe && !sa.keyframe;
}

void pfxKeyframeGenerator::OnKeyframeTimeChanged(proObject* owner, proObject* keyframe)
{
    if (!owner || !keyframe)
        return;
    // At most one of the three attempts can match, since each asks for both its generator class
    // and its keyframe class.
    if (Resort<pfxKeyframeColorGenerator, pfxKeyframeColor>(owner, keyframe))
        return;
    if (Resort<pfxKeyframeFloatGenerator, pfxKeyframeFloat>(owner, keyframe))
        return;
    Resort<pfxKeyframePointGenerator, pfxKeyframePoint>(owner, keyframe);
}

void pfxKeyframeGenerator::OnKeyframeTimeSet(proObject* owner, proObject* keyframe)
{
    if (!owner)
        return;
    // The new time must already be stored, as both steps read it from the keyframe. The second
    // step runs for an owner of any class, even when the first found nothing to move.
    OnKeyframeTimeChanged(owner, keyframe);
    SortKeyframes(owner);
}

void pfxKeyframeGenerator::SortKeyframes(proObject* owner)
{
    if (!owner)
        return;
    pfxChildSort sort;
    owner->SortChildren(sort);
}

// ---- the operator ----

pfxKeyframeColorOperator::~pfxKeyframeColorOperator()
{
    // The child entries go first, while the keyframes they refer to still exist.
    RemoveAllChildren();
    for (pfxKeyframeColor* keyframe : m_keyframes)
        delete keyframe;
}

void pfxKeyframeColorOperator::AddKeyframe(pfxKeyframeColor* keyframe)
{
    if (!keyframe)
        return;
    m_keyframes.push_back(keyframe);
    char name[32];
    pfxKeyframeDetail::ChildName(name, m_nameCounter);
    // The counter is not lowered on removal, so names are not reused: after adding three and
    // removing one, the next is "Keyframe 3".
    ++m_nameCounter;
    AddChild(keyframe, name, true);
}

void pfxKeyframeColorOperator::RemoveKeyframe(pfxKeyframeColor* keyframe)
{
    // The pointer is only compared until it is found, so null or an unlisted keyframe changes
    // nothing.
    const auto at = std::find(m_keyframes.begin(), m_keyframes.end(), keyframe);
    if (at == m_keyframes.end())
        return;
    m_keyframes.erase(at);
    // The child entry is removed before the delete because RemoveChild is given the live object.
    RemoveChild(keyframe);
    delete keyframe;
}

pfxParticleOperator* pfxKeyframeColorOperator::Clone()
{
    auto* clone = new (std::nothrow) pfxKeyframeColorOperator;
    if (!clone)
        return nullptr;
    // A copy that could not be allocated arrives as null and AddKeyframe skips it, so the clone
    // can hold fewer keys.
    for (const pfxKeyframeColor* keyframe : m_keyframes)
        clone->AddKeyframe(new (std::nothrow) pfxKeyframeColor(*keyframe));
    clone->SetEnabled(GetEnabled());
    return clone;
}

void pfxKeyframeColorOperator::Apply(pfxParticleGroup* group, float)
{
    if (!m_enabled || !group || m_keyframes.empty())
        return;
    const size_t n = m_keyframes.size();
    group->BeginIteration();
    const int count = group->GetParticleCount();
    for (int i = 0; i < count; ++i) {
        // The iteration moves on right after the particle is fetched, so the continue below cannot
        // leave it standing on the same one.
        pfxParticle* particle = group->CurrentParticle();
        group->NextParticle();
        const float age = particle->Age;
        // Starts at 1 so that a key always precedes the one found. With times 0, 2 and 4 an age of
        // 3 stops at index 2 and gives t = (3 - 2) / (4 - 2) = 0.5; an age of -1 stops at index 1
        // and gives t = -0.5. A single key ends the search at once and its colour is used for
        // every age.
        size_t found = 1;
        // An age that is no number counts as found at once.
        while (found < n && age > m_keyframes[found]->GetTime())
            ++found;
        if (found >= n) {
            particle->Color = m_keyframes[n - 1]->GetData();
            continue;
        }
        const pfxKeyframeColor* p = m_keyframes[found - 1];
        const pfxKeyframeColor* k = m_keyframes[found];
        // Equal times would divide 0 by 0: the earlier key's colour, as the
        // keyframe generators answer.
        const float t = k->GetTime() == p->GetTime() ? 0.0f : (age - p->GetTime()) / (k->GetTime() - p->GetTime());
        matColorLerp(p->GetData(), k->GetData(), t, particle->Color);
    }
}

int pfxKeyframeColorOperator::Serialize(stoChunkWriter& writer)
{
    int result = pfxWriteOperatorHead(writer, kTag, 2, m_enabled);
    if (result >= 0)
        result = pfxKeyframeIO::WriteRecords(writer, m_keyframes);
    // Reached after a failed write as well, so the chunk is closed before the error is returned.
    writer.EndChunk();
    return result < 0 ? result : 0;
}

int pfxKeyframeColorOperator::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    const int head = pfxReadOperatorHead(reader, scope.Succeeded(), scope.GetTag(), scope.GetVersion(), *this, kChunk);
    if (head < 0)
        return head;
    // Five floats per record: the time and four colour components.
    const int64_t count = pfxKeyframeIO::ReadCount(reader, 5, m_keyframes.size(), kChunk.source, kChunk.name);
    if (count < 0)
        return int(count);
    // Each keyframe is added as soon as it is read, so a failure part way keeps those before it.
    const int result =
        pfxKeyframeIO::ReadRecords<matColor>(reader, count, kChunk.source, kChunk.name,
                                             [this](pfxKeyframeColor* k) { AddKeyframe(k); });
    return result < 0 ? result : 0;
}
