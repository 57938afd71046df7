#include "lumarc/graphics/gfxToolFactory.h"
#include "lumarc/graphics/gfxBodyBase.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxToolInspection.h"
#include "lumarc/graphics/gfxToolOutlineMaterial.h"
#include "lumarc/graphics/gfxToolVisPieces.h"

namespace {

gfxToolFactory* g_instance = nullptr;

void Queue(gfxDisplayList* list, gfxGeometryPiece* visual, gfxLightTriageBase* triage, void* user)
{
    if (visual && visual->GetEffect().IsValid())
        list->AddPiece(visual->GetEffect(), visual, triage, user, nullptr, nullptr);
}

} // namespace

gfxToolFactory::gfxToolFactory() { g_instance = this; }

gfxToolFactory::~gfxToolFactory()
{
    Release();
    if (g_instance == this)
        g_instance = nullptr;
}

gfxToolFactory* gfxToolFactory::GetInstance() { return g_instance; }

int gfxToolFactory::Initialize()
{
    Release();
    m_pieceSphere = std::make_unique<gfxVisPieceSphere>();
    m_pieceSphere->Build();
    m_pieceBox = std::make_unique<gfxVisPieceBox>();
    m_pieceBox->Build();
    m_bodySphere = std::make_unique<gfxVisBodySphere>();
    m_bodySphere->Build();
    m_bodyBox = std::make_unique<gfxVisBodyBox>();
    m_bodyBox->Build();
    m_boundingVolume = std::make_unique<gfxVisBodyBoundingVolume>();
    m_outline = std::make_unique<gfxToolOutlineMaterial>();
    if (m_outline->Initialize() < 0)
        m_outline.reset();
    m_edges = std::make_unique<gfxVisEdgeGhostCache>();
    m_edges->Build();
    return 0;
}

void gfxToolFactory::Release()
{
    m_pieceSphere.reset();
    m_pieceBox.reset();
    m_bodySphere.reset();
    m_bodyBox.reset();
    m_boundingVolume.reset();
    m_outline.reset();
    m_edges.reset();
}

void gfxToolFactory::SubmitTools(gfxGeometryPiece* piece, gfxDisplayList* list)
{
    if (!piece || !list || m_flags == 0)
        return;
    if (IsOn(gfxToolPieceSphere))
        Queue(list, m_pieceSphere.get(), piece->GetLightTriage(), piece);
    if (IsOn(gfxToolPieceBox))
        Queue(list, m_pieceBox.get(), piece->GetLightTriage(), piece);
    if (IsOn(gfxToolEdges) && m_edges)
        m_edges->Submit(list, piece);
    if (IsOn(gfxToolOutline) && m_outline)
        m_outline->Submit(list, piece);
}

void gfxToolFactory::SubmitBodyTools(gfxBodyBase* body, gfxLightTriageBase* triage, gfxDisplayList* list)
{
    if (!body || !list || m_flags == 0)
        return;
    if (IsOn(gfxToolBodySphere))
        Queue(list, m_bodySphere.get(), triage, body);
    if (IsOn(gfxToolBodyBox))
        Queue(list, m_bodyBox.get(), triage, body);
    if (IsOn(gfxToolBoundingVolume) && m_boundingVolume && m_boundingVolume->GetOwner() == body)
        Queue(list, m_boundingVolume.get(), triage, body);
}
