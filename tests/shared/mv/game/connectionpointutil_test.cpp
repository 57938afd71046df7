/*
 * Checks how a connection point's key and value pairs are read into a type, a usage and a name
 * number, and what is built on that reading. The tests make points in memory, pass them singly or
 * in a group to the static functions of ConnectionPointUtil, and look at the results and reports.
 * Two tests turn to geometry: PlugFixture gives a parent a socket and a child a plug, and the
 * computed placement must bring the two together.
 */
#include "shared/mv/game/connectionpointutil.h"

#include "support/game_reports.h"
#include "lumarc/physics/phyCPDefinition.h"
#include "lumarc/physics/phySkeleton.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

using Morvane::ConnectionPointUtil;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The handle starts empty, so it gets a new definition before any field is written. Names parse
// without a bone, hence the default of -1; the geometry tests pass 0.
phyCPDefinition MakePoint(int32_t id, const Pairs& pairs, int32_t bone = -1)
{
    phyCPDefinition point;
    point.Set(new phyCPDefinitionImpl);
    point->m_id = id;
    point->m_boneIndex = bone;
    point->m_attributes = pairs;
    return point;
}

// The id form is a type letter, a usage letter and a number: "DP999" gives type 4, usage 2 and
// name 999. The name form is a prefix and a name to look up: "HPS_Head" gives 1, 1 and 5, the same
// as "HS5". Case does not matter in keys or values. The number is read as far as it has digits, so
// "DP12x" gives 12 and "SSabc" gives 0, without an error.
TEST(ConnectionPointUtil, ParseNameTable)
{
    struct Case {
        Pairs pairs;
        // ok is the result of ParseName. The three numbers are compared only when it is 1, so a
        // failed parse promises nothing about its outputs.
        int32_t ok, type, usage, name;
        const char* report;  // exact, or null for none
    };
    const Case cases[] = {
        {{{"cpNameId", "HS5"}}, 1, 1, 1, 5, nullptr},
        {{{"CPNAMEID", "hs5"}}, 1, 1, 1, 5, nullptr},
        {{{"cpNameId", "HS"}}, 0, 0, 0, 0, "cpID=7: 'cpNameId' string too small: 'HS'"},
        {{{"cpNameId", "XS5"}}, 0, 0, 0, 0, "cpID=7: Invalid CP type='X'"},
        {{{"cpNameId", "HX5"}}, 0, 0, 0, 0, "cpID=7: Invalid CP usage='X'"},
        {{{"cpNameId", "DP999"}}, 1, 4, 2, 999, nullptr},
        {{{"cpNameId", "DP-7"}}, 1, 4, 2, -7, nullptr},
        {{{"cpNameId", "DP12x"}}, 1, 4, 2, 12, nullptr},
        {{{"cpNameId", "SSabc"}}, 1, 3, 1, 0, nullptr},
        {{{"cpName", "HPS_Head"}}, 1, 1, 1, 5, nullptr},
        {{{"cpname", "hps_HEAD"}}, 1, 1, 1, 5, nullptr},
        {{{"cpName", "HPS_"}}, 0, 0, 0, 0, "cpID=7: 'cpName' value (HPS_) is too small."},
        {{{"cpName", "HPS_Helmets"}}, 0, 0, 0, 0, "cpID=7: invalid name for cpName 'HPS_Helmets'."},
        {{{"cpName", "XXX_Head"}}, 0, 0, 0, 0, "cpID=7: invalid prefix for cpName 'XXX_Head'."},
        {{{"cpName", "DPS_Backpack"}}, 1, 4, 1, 61, nullptr},
        {{{"cpName", "PPP_USABLE_RIGHT"}}, 1, 2, 2, 86, nullptr},
        {{{"other", "HS5"}}, 0, 0, 0, 0, "cpID=7: No 'cpName' or 'cpNameId' key"},
        {{}, 0, 0, 0, 0, "cpID=7: No 'cpName' or 'cpNameId' key"},
        // The first of the two keys decides, sound or broken.
        {{{"x", "y"}, {"cpName", "DPP_Sword"}, {"cpNameId", "XX"}}, 1, 4, 2, 65, nullptr},
        {{{"cpNameId", "XX1"}, {"cpName", "DPP_Sword"}}, 0, 0, 0, 0, "cpID=7: Invalid CP type='X'"},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so the size check below counts the reports of this one parse.
        mvtest::GameReports reports;
        const phyCPDefinition point = MakePoint(7, c.pairs);
        int32_t type = 0, usage = 0, name = 0;
        const std::string label = c.pairs.empty() ? "(none)" : c.pairs.back().second;
        EXPECT_EQ(ConnectionPointUtil::ParseName(*point.Get(), type, usage, name), c.ok) << label;
        if (c.ok) {
            EXPECT_EQ(type, c.type) << label;
            EXPECT_EQ(usage, c.usage) << label;
            EXPECT_EQ(name, c.name) << label;
        }
        if (c.report) {
            ASSERT_EQ(reports.list.size(), 1u) << label;
            EXPECT_EQ(reports.list[0].message, c.report);
            EXPECT_EQ(reports.list[0].function, "Morvane::ConnectionPointUtil::ParseName");
            EXPECT_EQ(reports.list[0].level, Morvane::LEVEL_ERROR);
        } else {
            EXPECT_TRUE(reports.list.empty()) << label;
        }
    }
}

// "HS5" parses for id 7 in the table above, so the id alone makes this fail. Unlike a broken name,
// a negative id raises no report.
TEST(ConnectionPointUtil, NegativeIdFailsSilently)
{
    mvtest::GameReports reports;
    const phyCPDefinition point = MakePoint(-1, {{"cpNameId", "HS5"}});
    int32_t type = 0, usage = 0, name = 0;
    EXPECT_EQ(ConnectionPointUtil::ParseName(*point.Get(), type, usage, name), 0);
    EXPECT_TRUE(reports.list.empty());
}

// The search is for type 1, usage 1 and name 5. Point -3 has that name but a negative id, 1 cannot
// be parsed and 2 is a plug, so 3 is the first match. Point 4 spells the same socket in the id
// form but comes later.
TEST(ConnectionPointUtil, FindSkipsNegativeIdsAndUnparsablePoints)
{
    mvtest::GameReports reports;
    phyCPDefinitionGroup group;
    group.Create();
    auto& points = group->m_points;
    points.push_back(MakePoint(-3, {{"cpNameId", "HS5"}}));
    points.push_back(MakePoint(1, {{"cpName", "HPS_Nose"}}));
    points.push_back(MakePoint(2, {{"cpName", "HPP_Head"}}));
    points.push_back(MakePoint(3, {{"cpName", "HPS_Head"}}));
    points.push_back(MakePoint(4, {{"cpNameId", "HS5"}}));
    const phyCPDefinitionImpl* found = ConnectionPointUtil::FindHardPointSocket(&group, 5);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->m_id, 3);
    EXPECT_EQ(reports.list.size(), 1u);  // the unparsable name only
    EXPECT_EQ(ConnectionPointUtil::FindConnectionPoint(&group, 4, 1, 5), nullptr);
    EXPECT_EQ(ConnectionPointUtil::FindConnectionPoint(nullptr, 1, 1, 5), nullptr);
    // A handle without Create() holds no group, which is a different case from the null pointer
    // above; both give null.
    phyCPDefinitionGroup none;
    EXPECT_EQ(ConnectionPointUtil::FindConnectionPoint(&none, 1, 1, 5), nullptr);
}

// A number without a name, such as 60 or -1, gives a fixed text and not null. The lookup by text
// ignores case and gives 0 when nothing matches, so callers have to read 0 as no name.
TEST(ConnectionPointUtil, TextLookups)
{
    EXPECT_STREQ(ConnectionPointUtil::GetName(60), "InvalidCP");
    EXPECT_STREQ(ConnectionPointUtil::GetName(61), "Backpack");
    EXPECT_STREQ(ConnectionPointUtil::GetName(86), "USABLE_RIGHT");
    EXPECT_STREQ(ConnectionPointUtil::GetName(-1), "InvalidCP");
    EXPECT_STREQ(ConnectionPointUtil::GetUsageName(7), "Invalid Usage");
    EXPECT_STREQ(ConnectionPointUtil::GetTypeName(4), "Decoration Point");
    EXPECT_EQ(ConnectionPointUtil::GetCPNameByText("head"), 5);
    EXPECT_EQ(ConnectionPointUtil::GetCPNameByText("nothing"), 0);
    EXPECT_EQ(ConnectionPointUtil::GetCPNameByText(nullptr), 0);

    EXPECT_STREQ(ConnectionPointUtil::GetCPNameText(nullptr), "(Null CP)");
    EXPECT_STREQ(ConnectionPointUtil::GetCPTypeText(nullptr), "(Null CP)");
    EXPECT_STREQ(ConnectionPointUtil::GetCPUsageText(nullptr), "(Null CP)");
    const phyCPDefinition good = MakePoint(1, {{"cpName", "DPP_Satchel"}});
    EXPECT_STREQ(ConnectionPointUtil::GetCPNameText(good.Get()), "Satchel");
    EXPECT_STREQ(ConnectionPointUtil::GetCPTypeText(good.Get()), "Decoration Point");
    EXPECT_STREQ(ConnectionPointUtil::GetCPUsageText(good.Get()), "Plug");
    mvtest::GameReports reports;
    const phyCPDefinition bad = MakePoint(1, {{"cpName", "DPP_Nothing"}});
    EXPECT_STREQ(ConnectionPointUtil::GetCPNameText(bad.Get()), "InvalidCP");
    // The DPP prefix alone would give usage 2, but one bad part fails the whole parse, so the
    // usage is invalid too.
    EXPECT_STREQ(ConnectionPointUtil::GetCPUsageText(bad.Get()), "Invalid Usage");
    // The value overload.
    EXPECT_STREQ(ConnectionPointUtil::GetCPNameText(int32_t(61)), "Backpack");
    EXPECT_STREQ(ConnectionPointUtil::GetCPNameText(int32_t(60)), "InvalidCP");
}

// Null means that no point has the id or that there is no group; a point without pairs still gives
// a pointer, to an empty list. Of two points with id 4, the first in the group answers.
TEST(ConnectionPointUtil, PropertiesOfTheFirstPointWithAnId)
{
    phyCPDefinitionGroup group;
    group.Create();
    group->m_points.push_back(MakePoint(4, {{"cpName", "HPS_Head"}}));
    group->m_points.push_back(MakePoint(4, {{"cpName", "HPS_Mouth"}}));
    group->m_points.push_back(MakePoint(9, {}));
    const auto* first = ConnectionPointUtil::FindConnectionPointProperties(&group, 4);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ((*first)[0].second, "HPS_Head");
    const auto* empty = ConnectionPointUtil::FindConnectionPointProperties(&group, 9);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(ConnectionPointUtil::FindConnectionPointProperties(&group, 5), nullptr);
    EXPECT_EQ(ConnectionPointUtil::FindConnectionPointProperties(nullptr, 4), nullptr);
    phyCPDefinitionGroup none;
    EXPECT_EQ(ConnectionPointUtil::FindConnectionPointProperties(&none, 4), nullptr);
}

// Parent: a rotated, offset root; bone 0 under it rotated, scaled 2 and
// offset; the socket offset and turned on that bone. Child: one bone with the
// plug offset and turned on it.
struct PlugFixture {
    // The rotations are about different axes, so their order matters, and both points lie off
    // their bone's origin. A step left out or taken in the wrong order would move the plug off the
    // socket.
    PlugFixture()
    {
        parent.SetNumBones(1);
        parent.GetRootTransform().SetPosition(matVector3(10, 0, -4));
        parent.GetRootTransform().SetYawPitchRoll(0.7f, 0, 0);
        phyBone& bone = parent.GetBone(0);
        bone.m_position = matVector3(1, 2, 0);
        bone.m_orientation.FromYPR(0, 0.4f, 0.2f);
        bone.m_scale.Set(2, 2, 2);
        // The root and the bone were written through references, so the skeleton has to be told
        // that transforms worked out from them are stale.
        parent.Invalidate(phySkeletonDirtyAll);
        socket = MakePoint(5, {{"cpName", "DPS_Backpack"}}, 0);
        socket->m_position = matVector3(0.5f, 0, 0.25f);
        socket->m_orientation.FromYPR(1.1f, 0, 0);

        child.SetNumBones(1);
        phyBone& childBone = child.GetBone(0);
        childBone.m_position = matVector3(0, 1, 0);
        childBone.m_orientation.FromYPR(-0.3f, 0.1f, 0);
        child.Invalidate(phySkeletonDirtyAll);
        plug = MakePoint(9, {{"cpName", "DPP_Backpack"}}, 0);
        plug->m_position = matVector3(0, 0.2f, -0.6f);
        plug->m_orientation.FromYPR(0, 0, 0.5f);
    }
    // A second way to a point's place, without ComputePlugTransform: the bone's frame first, then
    // the point's offset and turn inside it. The result of GetBoneTransform is not looked at, so
    // the bone index must be valid.
    static matTransform Frame(phySkeleton& skeleton, const phyCPDefinitionImpl& point)
    {
        matTransform frame;
        skeleton.GetBoneTransform(point.m_boneIndex, frame);
        matTransform local;
        local.SetOrientation(point.m_orientation);
        local.SetPosition(point.m_position);
        frame.Concatenate(local);
        return frame;
    }
    phySkeleton parent, child;
    phyCPDefinition socket, plug;
};

TEST(ConnectionPointUtil, PlugLandsOnSocket)
{
    PlugFixture f;
    matTransform placement;
    placement.SetUniformScale(1.5f);
    ASSERT_EQ(ConnectionPointUtil::ComputePlugTransform(placement, f.child, f.plug.Get(), f.parent, f.socket.Get()), 1);
    EXPECT_EQ(placement.GetScale().x, 1.5f);  // scale is not the placement's

    f.child.GetRootTransform().SetOrientation(placement.GetOrientation());
    f.child.GetRootTransform().SetPosition(placement.GetPosition());
    f.child.Invalidate(phySkeletonDirtyAll);
    const matTransform plugWorld = PlugFixture::Frame(f.child, *f.plug.Get());
    const matTransform socketWorld = PlugFixture::Frame(f.parent, *f.socket.Get());
    const matVector3& a = plugWorld.GetPosition();
    const matVector3& b = socketWorld.GetPosition();
    EXPECT_NEAR(a.x, b.x, 1e-4f);
    EXPECT_NEAR(a.y, b.y, 1e-4f);
    EXPECT_NEAR(a.z, b.z, 1e-4f);
    EXPECT_TRUE(plugWorld.GetOrientation().IsEqual(socketWorld.GetOrientation(), 1e-4f, 1e-4f));
}

// Both failures return 0 but leave different outputs, so a caller must check the result before
// using the transform. It starts at (3, 3, 3) to tell untouched from identity.
TEST(ConnectionPointUtil, PlugTransformFailures)
{
    PlugFixture f;
    matTransform out;
    out.SetPosition(matVector3(3, 3, 3));
    f.socket->m_boneIndex = 4;  // no such bone: out untouched
    EXPECT_EQ(ConnectionPointUtil::ComputePlugTransform(out, f.child, f.plug.Get(), f.parent, f.socket.Get()), 0);
    EXPECT_EQ(out.GetPosition().x, 3.0f);
    f.socket->m_boneIndex = 0;
    f.plug->m_boneIndex = 4;  // the plug's bone missing: identity
    EXPECT_EQ(ConnectionPointUtil::ComputePlugTransform(out, f.child, f.plug.Get(), f.parent, f.socket.Get()), 0);
    EXPECT_EQ(out.GetPosition().x, 0.0f);
    EXPECT_TRUE(out.GetOrientation().IsIdentity());
    // Without points the roots stand in.
    EXPECT_EQ(ConnectionPointUtil::ComputePlugTransform(out, f.child, nullptr, f.parent, nullptr), 1);
    // The parent root's own position, without the bone's offset of (1, 2, 0). The plug's bone
    // index is still 4, which does not matter as no plug is passed.
    EXPECT_EQ(out.GetPosition().x, 10.0f);
    EXPECT_EQ(out.GetPosition().z, -4.0f);
}

}  // namespace
