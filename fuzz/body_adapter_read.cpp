// A body adapter read from arbitrary XML, as the property storage meets it:
// any asset ids, class names, socket and plug names and duplicates. Two
// bodies are served ("knight.geo" with the points hand and belt, "sword.geo"
// with grip) and a particle-system asset "spark.pfx"; every other id falls
// back. Whatever reads is written and read once more, then freed: nothing
// may be left attached to nobody.
#include "body_fuzz.h"

#include "client/mv/graphics/tinyxmlprowriter.h"
#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assResolver.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxBodyAdapter.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxShapeBuilder.h"
#include "lumarc/physics/phyCPDefinitionAdapter.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <tinyxml.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

std::map<std::string, std::string> g_files;

class FileBlock : public assBlock {
public:
    FileBlock(const assId& id, assHandleMetaInterface* meta, assContextBase* context, const std::string* bytes)
        : assBlock(id, meta, context), m_bytes(bytes)
    {
    }
    assBlock* Clone() override { return new FileBlock(m_loadId, m_meta, m_current ? m_current->context : nullptr, m_bytes); }
    int AcquireAssetData(stoFile** out) override
    {
        *out = new stoFileMemory(m_bytes->data(), int(m_bytes->size()));
        return 0;
    }
    void ReleaseAssetData(stoFile* stream) override { delete stream; }
    int AcquireAssetDataMemory(stoFileMemory** out) override
    {
        auto* memory = new stoFileMemory(int(m_bytes->size()) + 1);
        memory->Write(m_bytes->data(), uint32_t(m_bytes->size()));
        memory->Rewind();
        *out = memory;
        return 0;
    }
    void ReleaseAssetDataMemory(stoFileMemory* memory) override { delete memory; }

private:
    const std::string* m_bytes;
};

class FileResolver : public assResolver {
public:
    assBlock* CreateBlock(const assId& id, assHandleMetaInterface* meta, assContextBase* context, int) override
    {
        auto it = g_files.find(id.GetNameText());
        return it == g_files.end() ? nullptr : new FileBlock(id, meta, context, &it->second);
    }
    int64_t GetSize(const assId& id) override
    {
        auto it = g_files.find(id.GetNameText());
        return it == g_files.end() ? 0 : int64_t(it->second.size());
    }
};

std::string BodyBytes(const std::vector<std::pair<int, const char*>>& points)
{
    gfxBody body;
    auto* piece = new gfxGeometryPiece;
    gfxShapeBoxBuilder box;
    box.SetAndBuild(matVector3(0, 0, 0), matVector3(1, 1, 1), 1.0f);
    piece->SetFromShapeBuilder(box);
    body.AddPiece(piece);
    phyCPDefinitionGroup group;
    group.Create();
    for (const auto& [id, name] : points) {
        phyCPDefinition point(new phyCPDefinitionImpl);
        point->m_id = id;
        point->m_attributes = {{"name", name}};
        group->m_points.push_back(point);
    }
    body.SetConnectionPoints(group);
    stoFileMemory file(4096);
    {
        stoChunkWriter writer(&file, stoChunkBinary);
        body.Serialize(writer);
    }
    file.Rewind();
    std::string bytes(size_t(file.GetLength()), '\0');
    file.Read(bytes.data(), uint32_t(bytes.size()));
    return bytes;
}

void World()
{
    static bool made = [] {
        mvfuzz::BodyWorld();
        g_files["knight.geo"] = BodyBytes({{2, "hand"}, {1, "belt"}});
        g_files["sword.geo"] = BodyBytes({{7, "grip"}});
        // A particle system binds to any particle asset that is there.
        g_files["spark.pfx"] = "particles";
        assManager::GetInstance()->AddResolver(new FileResolver);
        phyCPDefinitionAdapter::SetNamingHook([](const phyCPDefinition& point) {
            if (point.IsValid())
                for (const auto& [key, value] : point->m_attributes)
                    if (key == "name")
                        return value;
            return std::string();
        });
        return true;
    }();
    (void)made;
}

std::unique_ptr<proObject> Read(const char* text)
{
    TiXmlDocument doc;
    doc.Parse(text);
    if (doc.Error() || !doc.RootElement() || !doc.RootElement()->FirstChild())
        return nullptr;
    TinyXMLproReader reader(doc.RootElement()->FirstChild());
    bool reference = false;
    proObject* object = reader.ReadObject(reference);
    // A reference names an object the reader made earlier, never one to free.
    return std::unique_ptr<proObject>(reference ? nullptr : object);
}

std::string Write(proObject* object)
{
    TiXmlDocument doc;
    auto* root = new TiXmlElement("root");
    doc.LinkEndChild(root);
    TinyXMLproWriter writer(root);
    writer.WriteObject(object);
    TiXmlPrinter printer;
    root->Accept(&printer);
    return printer.CStr();
}

void Check(const std::string& text)
{
    std::unique_ptr<proObject> first = Read(text.c_str());
    if (!dynamic_cast<gfxBodyAdapter*>(first.get()))
        return;
    const std::string stored = Write(first.get());
    std::unique_ptr<proObject> second = Read(stored.c_str());
    auto* a = static_cast<gfxBodyAdapter*>(first.get());
    auto* b = dynamic_cast<gfxBodyAdapter*>(second.get());
    // What was attached is attached again.
    const int attachedA = a->GetTarget() ? a->GetTarget()->GetNumConnections() : 0;
    const int attachedB = b && b->GetTarget() ? b->GetTarget()->GetNumConnections() : 0;
    if (attachedA != attachedB)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    World();
    if (size > 32768)
        return 0;
    Check(std::string(reinterpret_cast<const char*>(data), size));
    // Nothing stays cached from one input to the next.
    assManager::GetInstance()->Flush(0.0f);
    return 0;
}
