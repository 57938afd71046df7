#pragma once
// Keyframes (a time and a value) and the generators that map t through the
// piecewise-linear curve they give: extrapolated along the first segment
// before the first key, the last key's value after the last. A generator's
// list is kept in ascending time, equal times in the order they came; each
// keyframe is also a reflected child, "Keyframe %d" from a counter that only
// grows, and the children are re-sorted by time (keyframes first) whenever
// one is added or a keyframe's time changes.
#include "lumarc/particle/pfxGenerator.h"
#include "lumarc/particle/pfxTaggedFactory.h"
#include "ostrel2/properties/proObject.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

class proProperty;

template <class T>
struct pfxKeyframeDefault {
    // Float and point keyframes have no stored value until one is written;
    // they start at zero.
    static constexpr T Value() { return T(); }
};
template <>
struct pfxKeyframeDefault<matVector3> {
    static constexpr matVector3 Value() { return matVector3(0.0f, 0.0f, 0.0f); }
};
template <>
struct pfxKeyframeDefault<matColor> {
    static constexpr matColor Value() { return matColor(0.0f, 0.0f, 0.0f, 1.0f); }
};

// The tag of every keyframe table of the factory registry.
constexpr uint32_t pfxKeyframeTag = pfxTag("PKFM");

template <class T>
class pfxKeyframe : public proObject {
    PRO_DECLARE_CLASS()

public:
    typedef T ValueType;

    // Time 0; colours (0, 0, 0, 1); no owner.
    pfxKeyframe() : m_data(pfxKeyframeDefault<T>::Value()) {}
    pfxKeyframe(proObject* owner, float time, const T& data) : m_time(time), m_data(data), m_owner(owner) {}
    // Time, value and owner; the reflected state starts empty.
    pfxKeyframe(const pfxKeyframe& other) : proObject(), m_time(other.m_time), m_data(other.m_data), m_owner(other.m_owner)
    {
    }
    pfxKeyframe& operator=(const pfxKeyframe&) = delete;

    // Plain accessors: no notices, no re-sorting.
    float GetTime() const { return m_time; }
    void SetTime(float time) { m_time = time; }
    const T& GetData() const { return m_data; }
    void SetData(const T& data) { m_data = data; }
    proObject* GetOwner() const { return m_owner; }
    void SetOwner(proObject* owner) { m_owner = owner; }

private:
    float m_time = 0.0f;
    T m_data;
    proObject* m_owner = nullptr;  // not owned
};

template <>
proClass* pfxKeyframe<float>::StaticClass();
template <>
proClass* pfxKeyframe<float>::GetClass() const;
template <>
proClass* pfxKeyframe<matVector3>::StaticClass();
template <>
proClass* pfxKeyframe<matVector3>::GetClass() const;
template <>
proClass* pfxKeyframe<matColor>::StaticClass();
template <>
proClass* pfxKeyframe<matColor>::GetClass() const;

typedef pfxKeyframe<float> pfxKeyframeFloat;
typedef pfxKeyframe<matVector3> pfxKeyframePoint;
typedef pfxKeyframe<matColor> pfxKeyframeColor;

// ---- ordering ----

// The object a child entry holds, when it is an object property holding a
// reflected object; else none.
proObject* pfxChildObject(proObject* owner, proProperty* entry);
// False for none; true for a colour, float or point keyframe.
bool pfxIsKeyframe(proObject* object);
// The entry's keyframe time, or -1 when it holds no keyframe.
float pfxChildKeyframeTime(proObject* owner, proProperty* entry);

// The child comparator: a goes after b when both are keyframes and a's time
// is greater, or when only b is a keyframe. Keyframes end first, ascending,
// and equal times (like the other children) keep their order.
// Made for one sort: each entry's keyframe time is looked up once (finding
// a child's object is a search of the owner's records).
class pfxChildSort : public proChildSortFunctor {
public:
    bool Compare(proObject* owner, proProperty* a, proProperty* b) override;

private:
    struct Seen {
        bool keyframe;
        float time;
    };
    const Seen& Look(proObject* owner, proProperty* entry);
    std::unordered_map<const proProperty*, Seen> m_seen;
};

// The operations a keyframe's time change runs on its owner.
class pfxKeyframeGenerator {
public:
    // When the owner is the keyframe generator of the keyframe's kind, moves
    // the keyframe behind every keyframe of equal or smaller time in the
    // owner's list; a keyframe the owner no longer lists is not put back.
    // Any other pair (or a missing one) changes nothing.
    static void OnKeyframeTimeChanged(proObject* owner, proObject* keyframe);
    // Sorts the owner's children with pfxChildSort (whatever its class) and
    // tells its observers; nothing for none.
    static void SortKeyframes(proObject* owner);
    // After a keyframe's time was stored: both of the above, when it has an
    // owner.
    static void OnKeyframeTimeSet(proObject* owner, proObject* keyframe);
};

// ---- generators ----

// The reading and writing shared by the keyframe generators and the
// keyframe colour operator.
namespace pfxKeyframeIO {
inline int ReadValue(stoChunkReader& reader, float& v);
int ReadValue(stoChunkReader& reader, matVector3& v);
int ReadValue(stoChunkReader& reader, matColor& v);
int WriteValue(stoChunkWriter& writer, const float& v);
int WriteValue(stoChunkWriter& writer, const matVector3& v);
int WriteValue(stoChunkWriter& writer, const matColor& v);
template <class T>
constexpr int kFloats = int(sizeof(T) / sizeof(float));
static_assert(kFloats<float> == 1 && kFloats<matVector3> == 3 && kFloats<matColor> == 4, "values are whole floats");
// Reads the count; answers it when the chunk has room for that many records
// of `floats` floats each, else reports "Keyframe count %u exceeds the chunk
// unserializing <name>" and answers -1 (a failed read its result). Then a
// count that would take the `held` keyframes past pfxMaxStoredKeyframes is
// refused likewise ("Keyframe count %u exceeds <room left> unserializing
// <name>").
int64_t ReadCount(stoChunkReader& reader, int floats, size_t held, const char* source, const char* name);
// "Short keyframe record unserializing <name>" at ERROR; answers result.
int ReportShortRecord(const char* source, const char* name, int result);
// Reads up to count records, each a new keyframe handed to add; the first
// failed read ends reading (the keyframe it was filling is dropped) and is
// answered.
template <class T, class Add>
int ReadRecords(stoChunkReader& reader, int64_t count, const char* source, const char* name, Add&& add);
template <class T>
int WriteRecords(stoChunkWriter& writer, const std::vector<pfxKeyframe<T>*>& keyframes);
} // namespace pfxKeyframeIO

// T's curve through owned keyframes. Derived is the concrete class.
template <class Derived, class T>
class pfxKeyframeGeneratorBase : public pfxGenerator<T> {
public:
    typedef pfxGenerator<T> Base;
    typedef pfxKeyframe<T> Keyframe;

    pfxKeyframeGeneratorBase() = default;
    ~pfxKeyframeGeneratorBase() override;

    // A copy of every keyframe added in list order, numbered from 0.
    Base* Clone() override;
    T Generate(float t) override;
    // Count, then Time and value of each keyframe in list order.
    int Serialize(stoChunkWriter& writer) override;
    // Appends the keyframes read to those held; the children are sorted once
    // after reading.
    int Unserialize(stoChunkReader& reader) override;

    // Takes the keyframe over: in the list behind every keyframe of equal or
    // smaller time, a child named from the counter, this its owner, the
    // children re-sorted.
    virtual void AddKeyframe(Keyframe* keyframe);
    // Destroys the keyframe when listed.
    virtual void RemoveKeyframe(Keyframe* keyframe);

    // Sorts only while the sort switch is on (it always is outside reading).
    void SortChildren(proChildSortFunctor& functor) override
    {
        if (m_sortChildren)
            proObject::SortChildren(functor);
    }

    // In front of the first listed keyframe of greater time.
    void InsertSorted(Keyframe* keyframe);
    // True while the listed times are numbers in ascending order, as
    // insertion keeps them: a binary search then finds what a walk from the
    // front finds. A NaN time (which no comparison places) clears it until
    // the list is rebuilt without one.
    bool IsOrdered() const { return m_ordered; }
    // Takes the first entry that is the keyframe out; false when none.
    bool RemoveFromList(Keyframe* keyframe);
    // Out and in again at the place its time asks, when listed.
    void ResortKeyframe(Keyframe* keyframe)
    {
        if (RemoveFromList(keyframe))
            InsertSorted(keyframe);
    }

    int GetKeyframeCount() const { return int(m_keyframes.size()); }
    Keyframe* GetKeyframe(int index) const
    {
        return index >= 0 && index < GetKeyframeCount() ? m_keyframes[size_t(index)] : nullptr;
    }
    int GetNameCounter() const { return m_nameCounter; }

    // Generate walks lists of this many keys or fewer from the front.
    static constexpr size_t kWalkedKeys = 16;

private:
    // A walk of the list in order: whether every time is a number and no
    // time is below the one before.
    void CheckOrder();

    std::vector<Keyframe*> m_keyframes;  // owned
    int m_nameCounter = 0;
    bool m_sortChildren = true;
    bool m_ordered = true;
};

class pfxKeyframeFloatGenerator : public pfxKeyframeGeneratorBase<pfxKeyframeFloatGenerator, float> {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("KEYF");
    uint32_t GetTag() const override { return kTag; }
};

class pfxKeyframePointGenerator : public pfxKeyframeGeneratorBase<pfxKeyframePointGenerator, matVector3> {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("KEYP");
    uint32_t GetTag() const override { return kTag; }
};

class pfxKeyframeColorGenerator : public pfxKeyframeGeneratorBase<pfxKeyframeColorGenerator, matColor> {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("KEYC");
    uint32_t GetTag() const override { return kTag; }
};

// ---- inline and template definitions ----

#include "ostrel2/storage/stoChunk.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

inline int pfxKeyframeIO::ReadValue(stoChunkReader& reader, float& v)
{
    return reader.ReadFloat(&v);
}

template <class T, class Add>
int pfxKeyframeIO::ReadRecords(stoChunkReader& reader, int64_t count, const char* source, const char* name, Add&& add)
{
    for (int64_t i = 0; i < count; ++i) {
        auto* keyframe = new (std::nothrow) pfxKeyframe<T>;
        if (!keyframe)
            return -1;
        float time = 0.0f;
        T data = keyframe->GetData();
        int result = reader.ReadFloat(&time);
        if (result >= 0)
            result = ReadValue(reader, data);
        if (result < 0) {
            delete keyframe;
            return ReportShortRecord(source, name, result);
        }
        keyframe->SetTime(time);
        keyframe->SetData(data);
        add(keyframe);
    }
    return 0;
}

template <class T>
int pfxKeyframeIO::WriteRecords(stoChunkWriter& writer, const std::vector<pfxKeyframe<T>*>& keyframes)
{
    const uint32_t count = uint32_t(keyframes.size());
    const int result = writer.WriteUint32(&count);
    if (result < 0)
        return result;
    for (const pfxKeyframe<T>* keyframe : keyframes) {
        const float time = keyframe->GetTime();
        writer.WriteFloat(&time);
        WriteValue(writer, keyframe->GetData());
    }
    return 0;
}

namespace pfxKeyframeDetail {
// "Invalid TAG/chunk version unserializing pfxKeyframeGenerator"; false
// when refused.
bool CheckChunk(uint32_t tag, uint32_t version, uint32_t expectedTag);
// "Keyframe %d".
void ChildName(char (&name)[32], int counter);
} // namespace pfxKeyframeDetail

template <class Derived, class T>
pfxKeyframeGeneratorBase<Derived, T>::~pfxKeyframeGeneratorBase()
{
    this->RemoveAllChildren();
    for (Keyframe* keyframe : m_keyframes)
        delete keyframe;
}

template <class Derived, class T>
void pfxKeyframeGeneratorBase<Derived, T>::CheckOrder()
{
    m_ordered = true;
    for (size_t i = 0; i < m_keyframes.size() && m_ordered; ++i) {
        const float time = m_keyframes[i]->GetTime();
        m_ordered = !std::isnan(time) && (i == 0 || !(time < m_keyframes[i - 1]->GetTime()));
    }
}

template <class Derived, class T>
void pfxKeyframeGeneratorBase<Derived, T>::InsertSorted(Keyframe* keyframe)
{
    const float time = keyframe->GetTime();
    auto greater = [](float t, const Keyframe* k) { return t < k->GetTime(); };
    // Times stored in ascending order would each walk the whole list.
    typename std::vector<Keyframe*>::iterator at;
    if (m_ordered && !std::isnan(time)) {
        at = std::upper_bound(m_keyframes.begin(), m_keyframes.end(), time, greater);
    } else {
        at = std::find_if(m_keyframes.begin(), m_keyframes.end(), [time](const Keyframe* k) { return k->GetTime() > time; });
        m_ordered = false;
    }
    m_keyframes.insert(at, keyframe);
}

template <class Derived, class T>
bool pfxKeyframeGeneratorBase<Derived, T>::RemoveFromList(Keyframe* keyframe)
{
    const auto at = std::find(m_keyframes.begin(), m_keyframes.end(), keyframe);
    if (at == m_keyframes.end())
        return false;
    m_keyframes.erase(at);
    // The keyframe's time may have changed while listed, and a NaN time may
    // have gone: the walk costs no more than the erase.
    CheckOrder();
    return true;
}

template <class Derived, class T>
void pfxKeyframeGeneratorBase<Derived, T>::AddKeyframe(Keyframe* keyframe)
{
    if (!keyframe)
        return;
    InsertSorted(keyframe);
    char name[32];
    pfxKeyframeDetail::ChildName(name, m_nameCounter);
    ++m_nameCounter;
    this->AddChild(keyframe, name, true);
    keyframe->SetOwner(this);
    pfxKeyframeGenerator::SortKeyframes(this);
}

template <class Derived, class T>
void pfxKeyframeGeneratorBase<Derived, T>::RemoveKeyframe(Keyframe* keyframe)
{
    if (!RemoveFromList(keyframe))
        return;
    this->RemoveChild(keyframe);
    delete keyframe;
}

template <class Derived, class T>
typename pfxKeyframeGeneratorBase<Derived, T>::Base* pfxKeyframeGeneratorBase<Derived, T>::Clone()
{
    auto* clone = new (std::nothrow) Derived;
    if (!clone)
        return nullptr;
    // Sorted once at the end, as reading does: a sort per keyframe made a
    // clone cubic in its keyframes.
    pfxKeyframeGeneratorBase* copy = clone;
    copy->m_sortChildren = false;
    for (const Keyframe* keyframe : m_keyframes)
        copy->AddKeyframe(new (std::nothrow) Keyframe(*keyframe));
    copy->m_sortChildren = true;
    pfxKeyframeGenerator::SortKeyframes(copy);
    return clone;
}

template <class Derived, class T>
T pfxKeyframeGeneratorBase<Derived, T>::Generate(float t)
{
    if (m_keyframes.empty())
        return Base::TypeDefault();
    // The first key from the second on whose time is t or more; none for a
    // t past them all or no number. Ordered times let a binary search find
    // what the walk finds; a short list is walked faster.
    size_t first = 1;
    if (m_ordered && !std::isnan(t) && m_keyframes.size() > kWalkedKeys) {
        first = size_t(std::lower_bound(m_keyframes.begin() + 1, m_keyframes.end(), t,
                                        [](const Keyframe* k, float v) { return k->GetTime() < v; }) -
                       m_keyframes.begin());
    }
    for (size_t i = first; i < m_keyframes.size(); ++i) {
        const Keyframe* k = m_keyframes[i];
        if (t <= k->GetTime()) {
            const Keyframe* p = m_keyframes[i - 1];
            // Equal times (only the first two, with t at or before them)
            // would divide 0 by 0: the earlier key's value.
            if (k->GetTime() == p->GetTime())
                return p->GetData();
            const float f = (t - p->GetTime()) / (k->GetTime() - p->GetTime());
            return p->GetData() + (k->GetData() - p->GetData()) * f;
        }
    }
    return m_keyframes.back()->GetData();
}

template <class Derived, class T>
int pfxKeyframeGeneratorBase<Derived, T>::Serialize(stoChunkWriter& writer)
{
    writer.BeginChunk(this->GetTag(), 1);
    const int result = pfxKeyframeIO::WriteRecords(writer, m_keyframes);
    writer.EndChunk();
    return result < 0 ? result : 0;
}

template <class Derived, class T>
int pfxKeyframeGeneratorBase<Derived, T>::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (!pfxKeyframeDetail::CheckChunk(scope.GetTag(), scope.GetVersion(), this->GetTag()))
        return -1;
    const int64_t count = pfxKeyframeIO::ReadCount(reader, 1 + pfxKeyframeIO::kFloats<T>, m_keyframes.size(),
                                                   "particle/pfxKeyframeGenerator", "pfxKeyframeGenerator");
    if (count < 0)
        return int(count);
    // One sort after the loop leaves the same children as a sort per
    // keyframe, without a sort for each.
    m_sortChildren = false;
    const int result = pfxKeyframeIO::ReadRecords<T>(reader, count, "particle/pfxKeyframeGenerator",
                                                      "pfxKeyframeGenerator", [this](Keyframe* k) { AddKeyframe(k); });
    m_sortChildren = true;
    pfxKeyframeGenerator::SortKeyframes(this);
    return result < 0 ? result : 0;
}
