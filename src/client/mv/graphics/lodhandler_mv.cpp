/*
 * Sorts a body's visible and shadow pieces into detail levels and draws and picks from one level
 * at a time. A piece arrives through OnPieceAdded or OnShadowPieceAdded, and its art properties,
 * read by GetLODData, decide how far beyond the current level it lands. Update compares the scene
 * body's relevance with the level thresholds and moves m_currentLevel, which the submit and pick
 * methods then read. That same field is the base for newly added pieces, so code that fills a
 * level has to set it first.
 */
#include "client/mv/graphics/lodhandler_mv.h"

#include "client/mv/graphics/graphicsutil.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/visualquality.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxPickRecord.h"
#include "lumarc/graphics/gfxToolFactory.h"
#include "ostrel2/math/matUtils.h"
#include "shared/mv/util/contract.h"
#include "shared/mv/util/formattext.h"
#include "shared/mv/util/log.h"
#include "shared/mv/util/loglevel.h"

#include <algorithm>
#include <string>
#include <strings.h>

namespace Morvane {

namespace {

constexpr uint64_t kGraphicsLogChannel = 0x1;

// Every feature counts as off while there is no VisualQuality singleton.
bool Feature(unsigned bit)
{
    const VisualQuality* q = VisualQuality::GetSingleton();
    return q && q->GetFeature(bit);
}

const char* BodyName(gfxBody* body) { return body ? body->GetAssetId().GetNameText() : ""; }

void Erase(std::vector<gfxGeometryPiece*>& list, gfxGeometryPiece* piece)
{
    list.erase(std::remove(list.begin(), list.end(), piece), list.end());
}

// A non-uniform scale never counts as nothing, whatever its values.
bool ScaledToNothing(gfxBody* body)
{
    matTransform& t = body->GetTransform();
    return !t.IsNonUniform() && matIsNearlyEqual(t.GetUniformScale(), 0.0f, 1e-6f, 1e-6f);
}

} // namespace

int LODHandler_MV::SubmitGeometry(gfxDisplayList& list)
{
    const size_t level = Feature(VisualQuality::DisableLODs) ? 0 : m_currentLevel;
    if (level >= m_levels.size())
        return 0;
    // Attachments go in before the scale test, so they are still submitted when the body itself is
    // scaled to nothing.
    if (m_body) {
        if (m_drawAttachments)
            m_body->SubmitChildren(list);
        if (ScaledToNothing(m_body))
            return 0;
    }
    return SubmitList(m_levels[level].pieces, list, true);
}

int LODHandler_MV::SubmitShadowGeometry(gfxDisplayList& list)
{
    const size_t level = Feature(VisualQuality::DisableLODs) ? 0 : m_currentLevel;
    if (level >= m_levels.size())
        return 0;
    if (m_body) {
        if (m_drawAttachments)
            m_body->SubmitChildShadows(list);
        if (ScaledToNothing(m_body))
            return 0;
    }
    return SubmitList(m_levels[level].shadows, list, false);
}

bool LODHandler_MV::IntersectRay(int mode, gfxPickRecord& record)
{
    if (m_currentLevel >= m_levels.size())
        return false;
    return PickList(m_levels[m_currentLevel].pieces, mode, record);
}

void LODHandler_MV::OnPieceRemoved(gfxGeometryPiece* piece)
{
    // A piece's level is not recorded, so all are searched. A level left empty stays in place,
    // which keeps the other levels' numbers.
    for (Level& l : m_levels)
        Erase(l.pieces, piece);
}

void LODHandler_MV::OnShadowPieceRemoved(gfxGeometryPiece* piece)
{
    for (Level& l : m_levels)
        Erase(l.shadows, piece);
}

void LODHandler_MV::OnPieceAdded(gfxGeometryPiece* piece) { AddToLevel(piece, false); }

void LODHandler_MV::OnShadowPieceAdded(gfxGeometryPiece* piece) { AddToLevel(piece, true); }

void LODHandler_MV::AddToLevel(gfxGeometryPiece* piece, bool shadow)
{
    // A piece sits in at most one level per kind of list; adding it again changes nothing.
    for (const Level& l : m_levels) {
        const auto& list = shadow ? l.shadows : l.pieces;
        if (std::find(list.begin(), list.end(), piece) != list.end())
            return;
    }
    int offset = 0;
    float percent = 100.0f;
    // The result is ignored: a refused level leaves offset 0, and the piece joins the current
    // level.
    GetLODData(piece, offset, percent);
    const uint32_t current = m_currentLevel;
    const uint32_t level = current + uint32_t(offset);
    SetLevel(level);
    // Taken after SetLevel, which may resize m_levels and so invalidate an earlier reference.
    Level& l = m_levels[level];
    // The lowest percentage among a level's pieces wins: at threshold 90, a piece with 40 brings
    // it to 40, and one without a percentage (100) changes nothing.
    l.threshold = std::min(l.threshold, percent);
    (shadow ? l.shadows : l.pieces).push_back(piece);
    // Back to the base level, so the next piece's offset counts from the same place.
    SetLevel(current);
}

bool LODHandler_MV::GetLODData(gfxGeometryPiece* pPiece, int& level, float& percent)
{
    level = 0;
    percent = 100.0f;
    MV_REQUIRE(pPiece);
    if (!pPiece)
        return false;
    long artLevel = 0;
    for (const auto& pair : pPiece->GetUserData()) {
        const char* name = pair.first.GetString() ? pair.first.GetString() : "";
        const std::string value = pair.second.GetString() ? pair.second.GetString() : "";
        if (strcasecmp(name, "LOD") == 0 || strcasecmp(name, "LevelOfDetail") == 0) {
            artLevel = GraphicsUtil::ParseArtInteger(value);
        } else if (strcasecmp(name, "LODPercentage") == 0 || strcasecmp(name, "LODPercent") == 0 ||
                   strcasecmp(name, "LODScreenHeightPercentage") == 0 || strcasecmp(name, "LODRelevance") == 0) {
            const double p = GraphicsUtil::ParseArtNumber(value);
            // Zero, negative, NaN and anything above 100 become 100. The scale is percent, so 0.5
            // is half a percent.
            percent = p > 0.0 && p <= 100.0 ? float(p) : 100.0f;
        } else if (strcasecmp(name, "LODDoNotUseAsLowQuality") == 0) {
            // Holds for the whole handler: one such piece stops Update from forcing level 1 at low
            // quality.
            m_usableAsLowQuality = false;
        }
    }
    // Levels come from art text and size the level list: a small range only.
    if (artLevel < 0 || artLevel > kMaxArtLevel) {
        if (ShouldLog(LEVEL_WARNING, kGraphicsLogChannel)) {
            char text[kFormatTextSize];
            FormatText(text, "(%s) LOD level %ld of a piece is out of range 0-%d; ignored.", BodyName(m_body),
                       artLevel, kMaxArtLevel);
            LogMessage(text, LEVEL_WARNING, __FILE__, __LINE__, "Morvane::LODHandler_MV::GetLODData");
        }
        return false;
    }
    level = int(artLevel);
    return true;
}

// Pieces are carried over by position: the third piece of this body becomes the third of the
// other, so both must list their pieces in the same order. If either body is null, only the level
// count and thresholds are copied.
gfxLODHandler* LODHandler_MV::Clone(gfxBody* body) const
{
    auto* copy = new LODHandler_MV(body);
    copy->SetLevelCount(int(m_levels.size()));
    for (size_t i = 0; i < m_levels.size(); ++i) {
        Level& to = copy->m_levels[i];
        to.threshold = m_levels[i].threshold;
        for (int shadow = 0; shadow < 2; ++shadow) {
            const auto& from = shadow ? m_levels[i].shadows : m_levels[i].pieces;
            auto& into = shadow ? to.shadows : to.pieces;
            for (gfxGeometryPiece* piece : from) {
                if (!m_body || !body)
                    break;
                const auto& mine = shadow ? m_body->GetShadowPieces() : m_body->GetPieces();
                const auto& theirs = shadow ? body->GetShadowPieces() : body->GetPieces();
                const auto at = std::find(mine.begin(), mine.end(), piece);
                if (at == mine.end())
                    continue;
                const size_t index = size_t(at - mine.begin());
                if (index < theirs.size() && theirs[index])
                    into.push_back(theirs[index]);
            }
        }
    }
    // Also gives the copy a level 0 when this handler has no levels.
    copy->SetLevel(0);
    return copy;
}

void LODHandler_MV::GetLevelPieces(int level, std::vector<gfxGeometryPiece*>& out) const
{
    if (level >= 0 && size_t(level) < m_levels.size())
        out = m_levels[size_t(level)].pieces;
}

void LODHandler_MV::GetLevelShadowPieces(int level, std::vector<gfxGeometryPiece*>& out) const
{
    if (level >= 0 && size_t(level) < m_levels.size())
        out = m_levels[size_t(level)].shadows;
}

bool LODHandler_MV::SetLevel(uint32_t level)
{
    if (level >= m_levels.size())
        SetLevelCount(int(level) + 1);
    // Runs while m_currentLevel still names the old level.
    if (m_sceneBody && level != m_currentLevel)
        m_sceneBody->ApplyToGfxBody();
    m_currentLevel = level;
    return true;
}

void LODHandler_MV::SetLevelCount(int count)
{
    const size_t n = size_t(std::max(count, 0));
    if (n == m_levels.size())
        return;
    const size_t old = m_levels.size();
    m_levels.resize(n);
    // Each new level sits 10 below its predecessor but not below 0: 100, 90, 80 from nothing, or
    // 25, 15, 5, 0 after an existing 35.
    for (size_t i = old; i < n; ++i)
        m_levels[i].threshold = i == 0 ? 100.0f : std::max(m_levels[i - 1].threshold - 10.0f, 0.0f);
    // Shrinking drops the last levels with their lists, so the current level is pulled back into
    // range.
    if (n > 0)
        m_currentLevel = std::min<uint32_t>(m_currentLevel, uint32_t(n - 1));
    else
        m_currentLevel = 0;
}

// Creates the level if needed and leaves it current.
void LODHandler_MV::SetLevelThreshold(uint32_t level, float percent)
{
    SetLevel(level);
    m_levels[level].threshold = percent;
}

float LODHandler_MV::GetLevelThreshold(uint32_t level) const
{
    return level < m_levels.size() ? m_levels[level].threshold : 0.0f;
}

void LODHandler_MV::ReregisterBodyPieces(gfxBody* source, uint32_t level, bool move)
{
    if (!source)
        return;
    for (int shadow = 0; shadow < 2; ++shadow) {
        // A copy, so that removing pieces from the source cannot disturb the loop.
        const std::vector<gfxGeometryPiece*> pieces = shadow ? source->GetShadowPieces() : source->GetPieces();
        for (gfxGeometryPiece* piece : pieces) {
            // Set again for each piece because its art level counts from the current one: with
            // level 1, a piece marked LOD 2 goes to level 3.
            SetLevel(level);
            if (!move) {
                if (shadow)
                    OnShadowPieceAdded(piece);
                else
                    OnPieceAdded(piece);
                piece->SetOwnerBody(m_body);
                continue;
            }
            // The source lets go of the piece before this body takes it.
            if (shadow)
                source->RemoveShadowPiece(piece);
            else
                source->RemovePiece(piece);
            if (m_body) {
                if (shadow)
                    m_body->AddShadow(piece);
                else
                    m_body->AddPiece(piece);
            }
        }
    }
    SetLevel(level);
}

// Takes the non-empty level with the lowest threshold still above the relevance, else level 0.
// With thresholds 100, 90 and 40, relevance 95 gives level 0, 50 gives level 1 and 30 gives level
// 2.
void LODHandler_MV::Update()
{
    if (m_levels.size() < 2)
        return;
    const float relevance = m_sceneBody ? m_sceneBody->GetRelevance() : 100.0f;
    const VisualQuality* quality = VisualQuality::GetSingleton();
    const bool low = Feature(VisualQuality::LowGeometryQuality);
    m_drawAttachments = true;
    if (m_sceneBody && quality && quality->GetLevel() < VisualQuality::Ultra && relevance < (low ? 30.0f : 10.0f))
        m_drawAttachments = false;
    uint32_t chosen = 0;
    for (uint32_t i = 1; i < m_levels.size(); ++i) {
        const float t = m_levels[i].threshold;
        // Strict on both sides: a relevance equal to the threshold does not reach the level, and
        // of two equal thresholds the earlier level keeps the choice.
        if (!(relevance < t && t < m_levels[chosen].threshold))
            continue;
        if (!m_levels[i].pieces.empty()) {
            chosen = i;
        } else if (ShouldLog(LEVEL_WARNING, kGraphicsLogChannel)) {
            char text[kFormatTextSize];
            FormatText(text, "(%s) Empty LOD(%d) was attempting to render.  Skipped.", BodyName(m_body), int(i));
            LogMessage(text, LEVEL_WARNING, __FILE__, __LINE__, "Morvane::LODHandler_MV::Update");
        }
    }
    // Level 1 exists here because handlers with fewer than two levels have already returned.
    if (m_usableAsLowQuality && low && chosen == 0)
        chosen = 1;
    if (!m_sceneBody)
        return;
    if (chosen != m_currentLevel) {
        m_previousLevel = int(m_currentLevel);
        SetLevel(chosen);
        // SetLevel applied the scene body with the old level still current; this call applies it
        // with the new one.
        m_sceneBody->ApplyToGfxBody();
    }
}

} // namespace Morvane
