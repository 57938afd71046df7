// Particle objects read from arbitrary property XML, then their settings
// written from arbitrary text: no crash, no leak, and no slot left holding an
// object of another kind than the one its "ObjectType" names.
#include "client/mv/graphics/tinyxmlprowriter.h"
#include "fuzz/fuzz_support.h"

#include "lumarc/particle/pfxGenerator.h"
#include "lumarc/particle/pfxParticleOperator.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proPropertyObject.h"
#include "shared/mv/util/xmlload.h"

#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// The classes a document without a class attribute is read as.
const char* const kClasses[] = {
    "pfxEmit",          "pfxEmitFromParticle",       "pfxBounce",          "pfxSequenceStage",
    "pfxSequence",      "pfxCompositeParticleOperator", "pfxSetColorAttribute", "pfxDiscBounce",
    "pfxBox",           "pfxCylinderPointGenerator", "pfxRangeColorGenerator", "pfxKeyframeColorGenerator",
    "pfxHoldColorGenerator", "pfxCatmullRomBlendGenerator", "pfxTargetColor", "pfxApplyAfter",
};

// Every declared object slot holds none or an object of its filter's kind.
void CheckSlots(proObject* object, int depth)
{
    if (!object || depth > 64)
        return;
    proClass* cls = object->GetClass();
    for (int i = 0; cls && i < cls->GetPropertyCount(); ++i) {
        auto* slot = dynamic_cast<proPropertyObject*>(cls->GetPropertyAt(i));
        if (!slot)
            continue;
        proObject* held = slot->GetValue(object);
        proProperty* filter = slot->FindProperty("ObjectType");
        if (held && filter) {
            proClass* kind = proClassRegistry::FindClass(filter->ToString(slot).c_str());
            if (kind && !held->GetClass()->Instanceof(kind))
                abort();
        }
        if (held && dynamic_cast<pfxOwnedPart*>(held))
            CheckSlots(held, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::QuietEngineReports();
    if (!proClassRegistry::IsInitialized())
        proClassRegistry::Initialize();
    // The first byte picks the fallback class; the first line is the XML,
    // each further line a setting's text.
    if (size < 1 || size > 16384)
        return 0;
    const char* fallback = kClasses[data[0] % (sizeof kClasses / sizeof kClasses[0])];
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t line = input.find('\n');
    const std::string text = input.substr(0, line);
    const std::string values = line == std::string::npos ? std::string() : input.substr(line + 1);

    TiXmlDocument document;
    Morvane::ParseXmlText(document, text);
    TiXmlElement* root = document.RootElement();
    proObject* object = nullptr;
    if (root) {
        TinyXMLproReader reader(root);
        TiXmlElement* first = root->FirstChildElement();
        const char* cls = first ? first->Attribute("class") : nullptr;
        object = reader.ReadObject(cls ? cls : fallback);
    }
    if (!object)
        object = proClassRegistry::CreateInstance(fallback);
    if (!object)
        return 0;
    CheckSlots(object, 0);

    // The text parsers of the settings (vector, colour, enumeration, bool,
    // float), each given a piece of the rest of the input.
    proClass* cls = object->GetClass();
    size_t at = 0;
    for (int i = 0; cls && i < cls->GetPropertyCount() && at < values.size(); ++i) {
        proProperty* p = cls->GetPropertyAt(i);
        if (p->GetDataType() == DT_object)
            continue;
        const size_t end = values.find('\n', at);
        const std::string piece = values.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? values.size() : end + 1;
        p->FromString(object, piece.c_str());
        (void)p->ToString(object);
    }
    CheckSlots(object, 0);
    delete object;
    return 0;
}
