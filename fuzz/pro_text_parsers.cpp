// The text parsers of the reflected object system: float text, annotation
// texts, display formats, enumeration and bitfield texts, list texts and
// paths. The first byte picks the parser; the rest is the text.
#include "fuzz/fuzz_support.h"
#include "ostrel2/properties/proDeclare.h"
#include "ostrel2/properties/proStringUtils.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// The flag limits this to one run per process, since the fuzzer calls the entry point again for
// each input.
void Setup()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    mvfuzz::QuietEngineReports();
    proClassRegistry::Initialize();
}

} // namespace

// The first byte modulo 6 picks the case, so 13 runs case 1 and a remainder of 5 reaches the
// default. Most results are dropped, as those calls only have to return; the checks that exist
// trap.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Setup();
    if (size < 1 || size > 4096)
        return 0;
    // The copy supplies the terminating zero that the raw input lacks. A one-byte input gives an
    // empty text, and a zero byte inside the text ends it early for parsers taking the pointer.
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const char* c = text.c_str();
    switch (data[0] % 6) {
    case 0: {
        float value = stoStringToFloat(c);
        char buffer[40];
        // At most limit + 1 characters may come back, so limit 32 allows 33 plus the terminator,
        // 34 of the 40 bytes.
        for (int limit : {0, 1, 4, 16, 32}) {
            stoFloatToString(buffer, value, limit);
            if (strlen(buffer) > static_cast<size_t>(limit) + 1)
                __builtin_trap();
        }
        // Only a NaN differs from itself, so no text may parse to one.
        if (value != value)
            __builtin_trap();
        // Whole numbers (every float from 2^24 up) must read back exactly.
        std::string written = proStringFromFloat(value);
        // Values beyond 9e18 either way are swapped for 0 before the cast, because converting a
        // float outside the range of long long is undefined. They then fail the equality and skip
        // the exact check, as 2.5 does by truncating to 2; 3 passes it and must read back as 3.
        if (written.empty() || (value == static_cast<float>(static_cast<double>(static_cast<long long>(
                                              value > 9e18f ? 0.0f : value < -9e18f ? 0.0f : value))) &&
                                stoStringToFloat(written.c_str()) != value))
            __builtin_trap();
        break;
    }
    case 1: {
        proPropertyIntOwner property;
        property.SetAnnotations(c);
        proObject owner;
        property.SetName("p");
        property.SetValue(&owner, 7);
        property.GetDisplayText(&owner);
        property.IsReadonly();
        property.IsTransient();
        break;
    }
    case 2: {
        proObject owner;
        proPropertyIntOwner i;
        proPropertyFloatOwner f;
        proPropertyStringOwner s;
        proPropertyBitfieldOwner b;
        i.SetName("i");
        f.SetName("f");
        s.SetName("s");
        b.SetName("b");
        i.SetValue(&owner, -12345);
        f.SetValue(&owner, 1e30f);
        s.SetValue(&owner, "text");
        b.SetValue(&owner, 0xFFFFFFFFu);
        // One text serves as display format for four kinds of value, and no result may exceed 1023
        // characters.
        for (proProperty* p : std::initializer_list<proProperty*>{&i, &f, &s, &b}) {
            p->AddAnnotation("Display", c);
            if (p->GetDisplayText(&owner).size() > 1023)
                __builtin_trap();
        }
        break;
    }
    case 3: {
        proPropertyEnumOwner e;
        e.ParseEnumValues(c);
        std::vector<std::string> names;
        e.GetNames(names);
        e.GetNamesByValue(names);
        // The names looked up come from the parsed text itself, while the value 3 below may have
        // no name.
        for (const std::string& name : names)
            e.ValueOf(name.c_str());
        e.NameOf(3);
        proPropertyBitfieldOwner b;
        b.ParseBitNames(c);
        b.NamesOf(b.MaskOf(c));
        break;
    }
    case 4: {
        std::vector<int> ints;
        std::vector<unsigned int> uints;
        std::vector<float> floats;
        std::vector<bool> bits;
        proStringToIntArray(c, ints);
        proStringToUintArray(c, uints);
        proStringToFloatArray(c, floats);
        proStringToBoolArray(c, bits);
        // Each byte becomes one wide character, without any decoding.
        std::wstring wide(text.begin(), text.end());
        proStringToIntArray(wide.c_str(), ints);
        proStringToBoolArray(wide.c_str(), bits);
        break;
    }
    default: {
        proClassNative cls("fuzz", nullptr);
        cls.SetAttributes(c);
        proObject object;
        // Setting comes first, so the lookup walks the same path on an object the set may have
        // changed.
        proSetValueByPath(&object, c, "1");
        proGetObjectByPath(&object, c);
        break;
    }
    }
    return 0;
}
