/*
 * Shows mesh bodies to the property system and stores a body as its asset name plus its
 * attachments. Initialize builds a tree of adapters that point into the target body; the
 * registered properties and Write read from that tree, so Write finds no attachments until the
 * connections adapter exists. Read goes the other way: it binds a new body to the stored asset,
 * then replays the stored attachments through AttachToParent or ReadParticleSystem, which find
 * sockets by name. Attached objects are listed under their socket's adapter, and because Write
 * walks that listing, an attachment that cannot be listed is undone.
 */
#include "lumarc/graphics/gfxBodyAdapter.h"

#include "lumarc/assets/assPropertyAssId.h"
#include "lumarc/graphics/gfxGeometryPieceAdapter.h"
#include "lumarc/particle/pfxParticleSystem.h"
#include "lumarc/physics/phyCPDefinitionAdapter.h"
#include "lumarc/physics/phySkeletonAdapter.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/matAdapter.h"
#include "ostrel2/properties/proDeclare.h"
#include "ostrel2/properties/proPropertyObject.h"
#include "ostrel2/properties/proStringUtils.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The flags decide the static_cast, so they must agree with the piece's real class. Morphed is
// tested first: a piece carrying both flags gets the morph adapter. The caller has to delete the
// result if no container takes it.
proAdapterShared* MakePieceAdapter(gfxGeometryPiece* piece)
{
    const uint32_t flags = piece->GetFlags();
    if (flags & gfxPieceMorphed) {
        auto* adapter = new gfxMorphPieceAdapter;
        adapter->SetTarget(static_cast<gfxGeometryPieceMorphed*>(piece), 0, true);
        return adapter;
    }
    if (flags & gfxPieceSkinned) {
        auto* adapter = new gfxSkinnedPieceAdapter;
        adapter->SetTarget(static_cast<gfxGeometryPieceSkinned*>(piece), 0, true);
        return adapter;
    }
    auto* adapter = new gfxPieceAdapter;
    // The piece belongs to its body, so it is passed as a reference here and in the two branches
    // above.
    adapter->SetTarget(piece, 0, true);
    return adapter;
}

void AddPieces(proObject* container, const std::vector<gfxGeometryPiece*>& pieces, const char* prefix,
               const char* unnamed)
{
    // An unlabelled piece is numbered by its place in the list, not by how many unlabelled ones
    // came before. With the "Piece" fallback, a lone unlabelled piece at index 2 becomes "Piece2";
    // with the "Shadow_" prefix, a label "Hull" becomes "Shadow_Hull".
    for (size_t i = 0; i < pieces.size(); ++i) {
        proAdapterShared* adapter = MakePieceAdapter(pieces[i]);
        const char* label = pieces[i]->GetFirstLabel().GetString();
        std::string name;
        if (!label || !*label)
            name = unnamed + std::to_string(i);
        else
            name = std::string(prefix) + label;
        // A negative result means the container did not take the adapter, so it is still ours to
        // delete. The loop goes on, and one refusal costs only that entry.
        if (container->AddChild(adapter, gfxFreeChildName(container, name).c_str(), false) < 0)
            delete adapter;
    }
}

// The connection-point adapter listed as `name` under a connections adapter.
phyCPDefinitionAdapter* FindPoint(phyCPDefinitionGroupAdapter* connections, const char* name)
{
    // Null arguments are allowed, so callers may pass the connections of an adapter that has not
    // been initialised and simply get "no such point" back.
    if (!connections || !name)
        return nullptr;
    proProperty* property = connections->FindProperty(name);
    if (!property || property->GetDataType() != DT_object)
        return nullptr;
    // The cast also filters: an object property holding something other than a connection-point
    // adapter, or holding nothing, counts as not found.
    return dynamic_cast<phyCPDefinitionAdapter*>(proGetValueAsObject(property, connections));
}

// The point must not be null; callers check FindPoint's result first. A point whose definition is
// absent or invalid gives -1.
int PointId(phyCPDefinitionAdapter* point)
{
    phyCPDefinition* definition = point->GetTarget();
    return definition && definition->IsValid() ? (*definition)->m_id : -1;
}

// Every asset name read from storage goes through here before it is bound, so bodies, attached
// bodies and particle systems treat the stored text alike.
assId FilteredId(const std::string& text) { return assId(assStripDirectory(text.c_str())); }

} // namespace

// ---- registrations, in the order tools list them ----

PRO_IMPLEMENT_CLASS(AttachmentSpecifier, "proObject", proCreate<AttachmentSpecifier>)
PRO_PROPERTY(AttachmentSpecifier, AssetId, proPropertyStringNative, m_assetId, "NULL")
PRO_PROPERTY(AttachmentSpecifier, ClassName, proPropertyStringNative, m_className, "NULL")
PRO_PROPERTY(AttachmentSpecifier, Socket, proPropertyStringNative, m_socket, "NULL")
PRO_PROPERTY(AttachmentSpecifier, Plug, proPropertyStringNative, m_plug, "NULL")

PRO_IMPLEMENT_CLASS(gfxBodyAdapterPieces, "proObject", proCreate<gfxBodyAdapterPieces>)
PRO_PROPERTY(gfxBodyAdapterPieces, NumPieces, proPropertyIntNative, m_numPieces, "NULL")
PRO_IMPLEMENT_CLASS(gfxBodyAdapterShadows, "proObject", proCreate<gfxBodyAdapterShadows>)
PRO_PROPERTY(gfxBodyAdapterShadows, NumPieces, proPropertyIntNative, m_numPieces, "NULL")

#define GFX_IGNORE_ ((void)o, (void)v)
PRO_IMPLEMENT_CLASS_SPECIALIZATION(proAdapter<gfxBody>, "proAdapter<gfxBody>", "proAdapterShared", nullptr)
PRO_IMPLEMENT_CLASS(gfxBodyAdapter, "proAdapter<gfxBody>", proCreate<gfxBodyAdapter>)
PRO_PROPERTY_EXPR(gfxBodyAdapter, BodyType, proPropertyIntNative,
                  o->GetTarget() ? int(o->GetTarget()->GetTypeTag()) : 0, GFX_IGNORE_, "NULL")
PRO_PROPERTY_EXPR(gfxBodyAdapter, NumBones, proPropertyIntNative,
                  o->GetTarget() ? o->GetTarget()->GetSkeleton().GetNumBones() : 0, GFX_IGNORE_, "NULL")
PRO_PROPERTY_CUSTOM_(gfxBodyAdapter, Transform, proPropertyObjectNative, o->GetTransformAdapter(), GFX_IGNORE_,
                     (void)0, proDeclareObjectAnnotations(this, "NULL", "gfxTransformAdapter", declared))
PRO_PROPERTY_CUSTOM_(gfxBodyAdapter, Skeleton, proPropertyObjectNative, o->GetSkeletonAdapter(), GFX_IGNORE_,
                     (void)0, proDeclareObjectAnnotations(this, "NULL", "gfxSkeletonAdapter", declared))
PRO_PROPERTY_CUSTOM_(gfxBodyAdapter, Connections, proPropertyObjectNative, o->GetConnectionsAdapter(), GFX_IGNORE_,
                     (void)0, proDeclareObjectAnnotations(this, "NULL", "phyCPDefinitionGroupAdapter", declared))
PRO_PROPERTY_EXPR(gfxBodyAdapter, AssetId, assPropertyAssIdNative, o->GetAssetId(), GFX_IGNORE_, "NULL")

PRO_IMPLEMENT_CLASS(gfxBodyPositionAdapter, "proAdapter<gfxBody>", proCreate<gfxBodyPositionAdapter>)
PRO_PROPERTY_EXPR(gfxBodyPositionAdapter, X, proPropertyFloatNative, o->Get(0), o->Set(0, v), "NULL")
PRO_PROPERTY_EXPR(gfxBodyPositionAdapter, Y, proPropertyFloatNative, o->Get(1), o->Set(1, v), "NULL")
PRO_PROPERTY_EXPR(gfxBodyPositionAdapter, Z, proPropertyFloatNative, o->Get(2), o->Set(2, v), "NULL")

PRO_IMPLEMENT_CLASS(gfxAttachedBodyAdapter, "proAdapter<gfxBody>", proCreate<gfxAttachedBodyAdapter>)
PRO_PROPERTY_EXPR(gfxAttachedBodyAdapter, PlugId, proPropertyStringNative, o->GetPlugId(), GFX_IGNORE_, "NULL")
PRO_PROPERTY_EXPR(gfxAttachedBodyAdapter, SocketId, proPropertyStringNative, o->GetSocketId(), GFX_IGNORE_, "NULL")
PRO_PROPERTY_CUSTOM_(gfxAttachedBodyAdapter, Parent, proPropertyObjectNative,
                     static_cast<proObject*>(o->GetParentAdapter()), GFX_IGNORE_, (void)0,
                     proDeclareObjectAnnotations(this, "NULL", "gfxBodyAdapter", declared))
PRO_PROPERTY_CUSTOM_(gfxAttachedBodyAdapter, Connections, proPropertyObjectNative, o->GetConnectionsAdapter(),
                     GFX_IGNORE_, (void)0,
                     proDeclareObjectAnnotations(this, "NULL", "phyCPDefinitionGroupAdapter", declared))
PRO_PROPERTY_EXPR(gfxAttachedBodyAdapter, AssetId, assPropertyAssIdNative, o->GetAssetId(), GFX_IGNORE_, "NULL")
PRO_PROPERTY_CUSTOM_(gfxAttachedBodyAdapter, Skeleton, proPropertyObjectNative, o->GetSkeletonAdapter(),
                     GFX_IGNORE_, (void)0, proDeclareObjectAnnotations(this, "NULL", "gfxSkeletonAdapter", declared))
#undef GFX_IGNORE_

// ---- the body adapter ----

gfxBodyAdapter::gfxBodyAdapter(gfxBody* body)
{
    // Sets the fields directly instead of calling SetTarget. The body must outlive this adapter or
    // be replaced as its target first.
    m_target = body;
    m_ownsTarget = false;
}

gfxBodyAdapter::~gfxBodyAdapter()
{
    // These three are owned through plain pointers and are not listed as children. They go before
    // the base destructor runs, while the body they point into is still this adapter's target.
    delete m_transform;
    delete m_skeleton;
    delete m_connections;
}

proObject* gfxBodyAdapter::GetTransformAdapter() const { return m_transform; }

assId gfxBodyAdapter::GetAssetId() const { return m_target ? m_target->GetAssetId() : assId::Empty(); }

void gfxBodyAdapter::Initialize()
{
    if (m_initialized)
        return;
    COR_REPORT_AT("gfxBodyAdapter", 106, corLevelInfo, "Initializing gfxBodyAdapter");
    // Set before the tree is built, so a nested call made while children are being added returns
    // at once.
    m_initialized = true;
    if (!m_target)
        return;

    delete m_transform;
    m_transform = nullptr;
    // The class is looked up by name and may be unregistered, or may create an object of another
    // type. In both cases the transform adapter stays null, and a wrong object is deleted.
    proClass* transformClass = proClassRegistry::FindClass("matTransformAdapter");
    proObject* made = transformClass ? transformClass->CreateInstance() : nullptr;
    if (auto* transform = dynamic_cast<matTransformAdapter*>(made)) {
        // The adapter is given the address of the body's own root transform, not a copy, so it
        // must be deleted before the body is.
        transform->SetTarget(&m_target->EditTransform(3), 0, true);
        m_transform = transform;
    } else {
        delete made;
    }

    delete m_skeleton;
    m_skeleton = new phySkeletonAdapter;
    m_skeleton->SetTarget(&m_target->GetSkeleton(), 0, true);
    PropertyChanged("Skeleton");

    auto* pieces = new gfxBodyAdapterPieces;
    // If this container is refused, the pieces are left out, but the shadow pieces and connections
    // below are still built.
    if (AddChild(pieces, "Geometry", false) < 0) {
        delete pieces;
        pieces = nullptr;
    }
    if (pieces) {
        AddPieces(pieces, m_target->GetPieces(), "", "Piece");
        // Counts the body's pieces at this moment, not the adapters listed: a refused adapter
        // still counts, and pieces added to the body later do not.
        pieces->m_numPieces = int(m_target->GetPieces().size());
    }
    // A body without shadow pieces gets no shadow container, whereas "Geometry" is added even when
    // it is empty.
    if (!m_target->GetShadowPieces().empty()) {
        auto* shadows = new gfxBodyAdapterShadows;
        if (AddChild(shadows, "Shadow Geometry", false) < 0) {
            delete shadows;
        } else {
            AddPieces(shadows, m_target->GetShadowPieces(), "Shadow_", "ShadowPiece");
            shadows->m_numPieces = int(m_target->GetShadowPieces().size());
        }
    }

    delete m_connections;
    m_connections = new phyCPDefinitionGroupAdapter(static_cast<proObject*>(this));
    m_connections->SetTarget(&m_target->GetConnectionPoints(), 1, true);
    PropertyChanged("Connections");
}

void gfxBodyAdapter::Write(proObjectWriter* writer)
{
    if (!writer || writer->CheckReference(this))
        return;
    proClass* cls = GetClass();
    writer->BeginObject(cls ? cls->GetName().c_str() : "", 0);
    writer->PutPropValue("AssetId", std::string(m_target ? GetAssetId().GetNameText() : ""));
    std::vector<std::unique_ptr<AttachmentSpecifier>> specifiers;
    // The body's own count is only an early way out. The attachments themselves are found through
    // the adapters, so one attached directly to the body and not listed under a socket is not
    // written.
    if (m_target && m_target->GetNumConnections() > 0 && m_connections) {
        for (int i = 0; i < m_connections->GetPropertyCount(); ++i) {
            proProperty* socketProperty = m_connections->GetPropertyAt(i);
            if (!socketProperty || socketProperty->GetDataType() != DT_object)
                continue;
            auto* socket =
                dynamic_cast<phyCPDefinitionAdapter*>(proGetValueAsObject(socketProperty, m_connections));
            if (!socket)
                continue;
            // Anything attached at a socket appears as an object-valued property of that socket's
            // adapter. Other properties of the point are passed over.
            for (int j = 0; j < socket->GetPropertyCount(); ++j) {
                proProperty* held = socket->GetPropertyAt(j);
                if (!held || held->GetDataType() != DT_object)
                    continue;
                proObject* value = proGetValueAsObject(held, socket);
                auto* attached = dynamic_cast<gfxAttachedBodyAdapter*>(value);
                // A particle system is listed by its reflected object, so it has to be traced back
                // from that; this is tried only when the value is not an attached body.
                pfxParticleSystem* system = attached ? nullptr : pfxParticleSystem::FromReflected(value);
                if (!attached && !system)
                    continue;
                // Every specifier lives to the end: a writer that tells
                // objects by address must never see two at one address.
                specifiers.push_back(std::make_unique<AttachmentSpecifier>());
                AttachmentSpecifier* specifier = specifiers.back().get();
                // The socket is stored by name because Read looks it up by name with FindPoint.
                specifier->m_socket = socketProperty->GetName();
                if (attached) {
                    specifier->m_assetId = attached->GetAssetId().GetNameText();
                    specifier->m_className = "gfxAttachedBodyAdapter";
                    specifier->m_plug = attached->GetPlugId();
                } else {
                    // Attached by its origin.
                    specifier->m_assetId = system->GetAssetId().GetNameText();
                    specifier->m_className = "pfxParticleSystem";
                    // Only fills the field: ReadParticleSystem does not look at the stored plug
                    // and passes -1 to Attach itself.
                    specifier->m_plug = "-1";
                }
                // Carried by a temporary property that does not own it; a
                // name already in use here is numbered rather than reused.
                auto* carrier = new proPropertyObjectOwner(true);
                // The number is the socket's index among the connection properties, so an asset
                // "lamp" at index 3 is carried as "3_lamp". Each carrier is removed before the
                // next is made, so two lamps at one socket can be written under the same name;
                // Read copes because it gives each stored property its own owner.
                carrier->SetName(gfxFreeChildName(this, std::to_string(i) + "_" + specifier->m_assetId).c_str());
                AddProperty(carrier);
                if (FindProperty(carrier->GetName().c_str()) != carrier)
                    continue; // refused: already destroyed
                carrier->SetValue(this, specifier);
                carrier->Write(writer, this);
                RemoveProperty(carrier);
            }
        }
    }
    writer->EndObject();
}

void gfxBodyAdapter::Read(proObjectReader* reader)
{
    if (!reader)
        return;
    proClass* cls = GetClass();
    int version = 0;
    if (reader->BeginObject(cls ? cls->GetName().c_str() : "", version) < 0)
        return;
    std::string text;
    reader->GetPropValue("AssetId", text);
    // The new body is bound before the old one is touched, so a failed bind leaves the adapter
    // with the body and tree it had. Results 0 (not loaded yet) and 1 are both accepted.
    auto* body = new gfxBody;
    if (body->BindAsset(nullptr, FilteredId(text)) >= 0) {
        // A tree built earlier shows the old body, which goes now: built anew.
        if (m_initialized) {
            // These adapters hold addresses inside the old body, so they must go before SetTarget
            // replaces it. The pointers are cleared because the destructor and Initialize delete
            // them again, and the flag is reset so that Initialize does not return early.
            delete m_transform;
            delete m_skeleton;
            delete m_connections;
            m_transform = nullptr;
            m_skeleton = nullptr;
            m_connections = nullptr;
            RemoveAllChildren();
            m_initialized = false;
        }
        // Must come before the loop below, since the attachments need this body and its sockets.
        // It is not passed as a reference, unlike the child bodies below, which belong to the
        // parent body once attached.
        SetTarget(body, 2, false);
    } else {
        delete body;
    }

    // Each stored property is read onto a scratch owner of its own: a stored
    // name equal to one of this adapter's own ("Geometry", "AssetId") must
    // not reach this adapter's records, and what was read stays alive until
    // the end, as later stored references may name it.
    std::vector<std::unique_ptr<proObject>> scratches;
    for (;;) {
        auto scratch = std::make_unique<proObject>();
        proProperty* property = reader->ReadDynamicProperty(scratch.get());
        if (!property)
            break;
        // Copied first, because AddProperty may destroy the property and the name is needed
        // afterwards to see whether it was accepted.
        const std::string name = property->GetName();
        scratch->AddProperty(property);
        // The raw pointer is taken before the move: the unique_ptr is empty afterwards, but the
        // object stays at its address even when the vector grows.
        proObject* owner = scratch.get();
        scratches.push_back(std::move(scratch));
        if (owner->FindProperty(name.c_str()) != property)
            continue; // refused and destroyed
        proObject* value = property->GetDataType() == DT_object ? proGetValueAsObject(property, owner) : nullptr;
        auto* specifier = dynamic_cast<AttachmentSpecifier*>(value);
        // The stored class name picks the way to rebuild. Values that are not specifiers, or that
        // name another class, are read and then ignored.
        if (specifier && specifier->m_className == "gfxAttachedBodyAdapter") {
            auto* child = new gfxBody;
            if (child->BindAsset(nullptr, FilteredId(specifier->m_assetId)) < 0) {
                delete child;
            } else {
                auto* attached = new gfxAttachedBodyAdapter;
                attached->SetTarget(child, 2, true);
                // On failure AttachToParent has left nothing attached, so both objects are still
                // ours. The adapter goes first because its sub-adapters may point into the child.
                // After success neither may be deleted here.
                if (attached->AttachToParent(this, specifier->m_socket.c_str(), specifier->m_plug.c_str()) < 0) {
                    delete attached;
                    delete child;
                }
            }
        }
        if (specifier && specifier->m_className == "pfxParticleSystem")
            ReadParticleSystem(*specifier);
    }
    // The stored properties go now, each with the value it owns.
}

void gfxBodyAdapter::ReadParticleSystem(const AttachmentSpecifier& specifier)
{
    // The unique_ptr deletes the system on each early return, up to the point where the body has
    // accepted it.
    auto system = std::make_unique<pfxParticleSystem>();
    if (system->BindAsset(FilteredId(specifier.m_assetId)) < 0)
        return;
    // Checked before Attach because PointId dereferences the socket.
    phyCPDefinitionAdapter* socket = FindPoint(m_connections, specifier.m_socket.c_str());
    if (!socket || !GetTarget())
        return;
    // Attached, the body owns the system; refused, nothing may keep it.
    if (GetTarget()->Attach(PointId(socket), system.get(), -1, false) < 0)
        return;
    // From here the body owns the system, so it must be detached before it can be deleted.
    pfxParticleSystem* attached = system.release();
    const std::string& name = specifier.m_assetId;
    if (socket->AddChild(attached->GetReflected(), name.empty() ? "" : gfxFreeChildName(socket, name).c_str(),
                         true) < 0) {
        // Not listed would mean not written again: undo.
        GetTarget()->Detach(attached);
        delete attached;
    }
}

// ---- attached bodies ----

int gfxAttachedBodyAdapter::AttachToParent(gfxBodyAdapter* parent, const char* socket, const char* plug)
{
    if (!parent || !parent->GetTarget() || !GetTarget())
        return -1;
    // Both adapters need their connections built by now; otherwise FindPoint gives null and the
    // call fails before anything has changed.
    phyCPDefinitionAdapter* socketAdapter = FindPoint(parent->GetConnectionsAdapter(), socket);
    phyCPDefinitionAdapter* plugAdapter = FindPoint(GetConnectionsAdapter(), plug);
    if (!socketAdapter || !plugAdapter)
        return -1;
    if (parent->GetTarget()->Attach(PointId(socketAdapter), GetTarget(), PointId(plugAdapter), false) < 0)
        return -1;
    m_parent = parent;
    PropertyChanged("Parent");
    // Neither name can be null here, as FindPoint finds nothing for a null name and the check
    // above has already returned.
    m_socketId = socket;
    PropertyChanged("SocketId");
    m_plugId = plug;
    PropertyChanged("PlugId");
    const std::string name = GetAssetId().GetNameText();
    // Under a free name, so two attachments of one asset at one socket both
    // stay listed (and written).
    if (socketAdapter->AddChild(this, name.empty() ? "" : gfxFreeChildName(socketAdapter, name).c_str(), false) < 0) {
        // Cannot be listed: undo, the caller deletes both.
        parent->GetTarget()->Detach(GetTarget());
        // Clears what was set above, so the getters do not go on naming a parent that no longer
        // holds this body.
        m_parent = nullptr;
        m_socketId.clear();
        m_plugId.clear();
        return -1;
    }
    return 0;
}

// ---- the position adapter ----

float gfxBodyPositionAdapter::Get(int component)
{
    // With a body the live position is read, so moves made elsewhere show up; without one the last
    // recorded values are returned. The component must be 0, 1 or 2.
    if (m_target) {
        const matVector3 p = m_target->GetTransform().GetPosition();
        return component == 0 ? p.x : component == 1 ? p.y : p.z;
    }
    return m_position[component];
}

void gfxBodyPositionAdapter::Set(int component, float value)
{
    if (m_target) {
        matTransform& transform = m_target->EditTransform(3);
        // Starts from the body's current position so that the two components not being set keep
        // their values.
        matVector3 p = transform.GetPosition();
        (component == 0 ? p.x : component == 1 ? p.y : p.z) = value;
        transform.SetPosition(p);
        // EditTransform marked the same bits before the new position was written; this marks them
        // again after the change.
        m_target->Invalidate(3);
    } else {
        // Set only while there is no body. Values set on a bound body go straight to it and do not
        // by themselves make a position pending.
        m_pending = true;
    }
    // Recorded in both cases, but only this component: the other two entries may differ from a
    // bound body's real position.
    m_position[component] = value;
}

void gfxBodyPositionAdapter::SetTarget(gfxBody* body, int mode, bool isReference)
{
    proAdapter<gfxBody>::SetTarget(body, mode, isReference);
    // All three components are applied together. After only Set(1, 5) without a body, the recorded
    // position is (0, 5, 0), so the body bound next is also moved to 0 on the other two axes. The
    // flag stays set, so later bodies get the position as recorded by then.
    if (m_pending && body) {
        body->EditTransform(3).SetPosition(matVector3(m_position[0], m_position[1], m_position[2]));
        body->Invalidate(3);
    }
}
