// Older physics bodies ('PYBD'), written field by field with the plain chunk
// writer, read into the current body.
#include "lumarc/physics/phyBody.h"
#include "lumarc/physics/phyBodyMassageMachine.h"
#include "physics_test_support.h"

#include <cmath>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Writer = std::function<void(stoChunkWriter&)>;

// Takes the value by copy because WriteInt32 wants an address; this lets the tests pass literals
// such as -3 and computed counts directly.
void Int(stoChunkWriter& w, int32_t v) { w.WriteInt32(&v); }
// Writes the values alone, with no count of its own, so callers that need a count write it first
// with Int.
void Floats(stoChunkWriter& w, std::initializer_list<float> v) { w.WriteFloatArray(int(v.size()), v.begin()); }

// Writes one chunk around whatever body writes. Bodies that call Chunk again give nested chunks,
// and each inner one is closed before the outer EndChunk. The tag must have at least four
// characters.
void Chunk(stoChunkWriter& w, const char* tag, uint32_t version, const Writer& body)
{
    // First character in the most significant byte.
    const auto c = [&](int i) { return uint32_t(uint8_t(tag[i])); };
    // "PYBD" becomes 0x50594244, since 'P' is 0x50 and 'D' is 0x44. The uint8_t step in c keeps a
    // character above 0x7F from being sign extended into the other bytes.
    w.BeginChunk(c(0) << 24 | c(1) << 16 | c(2) << 8 | c(3), version);
    body(w);
    w.EndChunk();
}

// Key and value, each pair in a nested chunk of any tag.
void PairChunks(stoChunkWriter& w, const Pairs& pairs)
{
    // No pair count is written here. Points and Records put it in front, and the damaged cases
    // rely on that split to store a count that disagrees with the pairs.
    for (const auto& p : pairs)
        Chunk(w, "PAIR", 0, [&](stoChunkWriter& w) {
            w.WriteString(p.first);
            w.WriteString(p.second);
        });
}

// One stored bone of any old version. The fields without a default must be given; the rest may be
// left off the braces, which is why many tests stop after the parent.
struct OldBone {
    uint32_t version;
    const char* name;
    matVector3 position;
    int32_t parent;
    float radius = 0.0f;
    const phyBoundingVolume* volume = nullptr;  // version 2 only
    int32_t sibling = 77;                       // stored links the reader must ignore
    int32_t children = 66;
};

// Writes a bone in the layout of its version: versions 1 and 2 store name, rotation and position
// in place, version 3 a shared data chunk. The three links follow in all of them, then from
// version 2 on the radius, and last the volume if there is one, with no flag to announce it.
void Bone(stoChunkWriter& w, const OldBone& b)
{
    Chunk(w, "BONE", b.version, [&](stoChunkWriter& w) {
        // Any version but 3 takes the other branch, so version 4 in the damaged cases gets the
        // plain layout. That does not matter there, as the reader is expected to refuse the bone
        // by its version number.
        if (b.version == 3) {
            phyBoneSharedData shared;
            // Version 3 stores its name through the shared data, so it has to be a handle from the
            // global table and keeps the spelling given here.
            shared.m_name = utlStringTable::GetGlobal().AddString(b.name);
            shared.m_defaultPosition = b.position;
            shared.Serialize(w);
        } else {
            w.WriteString(b.name);
            // An identity rotation, x, y, z, w. It keeps the expected positions and radii free of
            // any turning.
            Floats(w, {0, 0, 0, 1});
            Floats(w, {b.position.x, b.position.y, b.position.z});
        }
        Int(w, b.parent);
        Int(w, b.sibling);
        Int(w, b.children);
        if (b.version >= 2)
            w.WriteFloat(&b.radius);
        // Serialize cannot be called through the const pointer OldBone holds, hence the cast. The
        // volume still belongs to the test.
        if (b.volume)
            const_cast<phyBoundingVolume*>(b.volume)->Serialize(w);
    });
}

// Writes the true bone count. Cases that need a wrong count or a wrong bone tag build the 'SKEL'
// chunk by hand instead.
void Skeleton(stoChunkWriter& w, const std::vector<OldBone>& bones)
{
    Chunk(w, "SKEL", 1, [&](stoChunkWriter& w) {
        Int(w, int32_t(bones.size()));
        for (const OldBone& b : bones)
            Bone(w, b);
    });
}

// A bone of -1 puts the point on no bone. The attributes reach the stream in version 1 of the
// points chunk alone.
struct OldPoint {
    int32_t bone;
    int32_t id;
    matVector3 position;
    Pairs attributes;
};

// Writes points with their rotation and position. For versions other than 1 the attributes are
// dropped without notice, so a caller passing some must also pass version 1.
void Points(stoChunkWriter& w, uint32_t version, const std::vector<OldPoint>& points)
{
    Chunk(w, "CPDA", version, [&](stoChunkWriter& w) {
        Int(w, int32_t(points.size()));
        for (const OldPoint& p : points) {
            Int(w, p.bone);
            Int(w, p.id);
            Floats(w, {0, 0, 0, 1});
            Floats(w, {p.position.x, p.position.y, p.position.z});
            if (version == 1) {
                Int(w, int32_t(p.attributes.size()));
                PairChunks(w, p.attributes);
            }
        }
    });
}

// The tag and version belong to the record's own chunk, so a test can mix foreign chunks in among
// the 'BDTA' ones while the count in front still includes them.
struct OldRecord {
    const char* tag;
    int32_t id;
    Pairs pairs;
    uint32_t version = 0;
};

// The count covers all records given, whatever their tags. Each record then states its id and its
// pair count before the pairs.
void Records(stoChunkWriter& w, const std::vector<OldRecord>& records)
{
    Chunk(w, "USER", 0, [&](stoChunkWriter& w) {
        Int(w, int32_t(records.size()));
        for (const OldRecord& r : records)
            Chunk(w, r.tag, r.version, [&](stoChunkWriter& w) {
                Int(w, r.id);
                Int(w, int32_t(r.pairs.size()));
                PairChunks(w, r.pairs);
            });
    });
}

// Picks messages by the level stored at the same index. Tests use it with corLevelWarning to leave
// out the notice about old bone types, which comes at info level.
std::vector<std::string> ReportsAtOrAbove(const PhysicsReports& reports, int level)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < reports.messages.size(); ++i) {
        if (reports.levels[i] >= level)
            out.push_back(reports.messages[i]);
    }
    return out;
}

}  // namespace

// Reads one body that mixes bone versions 1, 2 and 3 and checks names, poses, links, radii,
// attribute records and reports against hand-worked values, in both stream modes.
TEST(LegacyBody, EveryBoneVersionPointsAndRecordsOfAVersion0Body)
{
    // Lives on the stack for the whole test because the spine entry below keeps a pointer to it
    // and Bone writes it again for each mode.
    phyBVSphere sphere;
    sphere.Set({0, 0, 0}, 2.0f);
    // The stored links are wrong on purpose: 99 and 7 for the root, the defaults 77 and 66 for the
    // others. A reader that took them over would fail the link checks further down.
    const std::vector<OldBone> bones = {
        {1, "OldRootBone", {1, 2, 3}, -1, 0.0f, nullptr, 99, 7},
        {2, "OldSpine", {0, 1, 0}, 0, 0.0f, &sphere},
        {3, "OldHand", {0, 3, 0}, 1, 5.0f},
    };
    // Point 3 starts with an attribute of its own, so the test can tell whether a matching record
    // replaces the old pairs or adds to them.
    const std::vector<OldPoint> points = {{1, 3, {0, 0.5f, 0}, {{"old", "x"}}}, {-1, 4, {1, 0, 0}, {}}};
    // Record 10 names point 3 and 11 names none. Record 13 would match point 4 but has a foreign
    // tag. Record 12 names 9, which no point has, and its chunk version 5 is accepted like version
    // 0.
    const std::vector<OldRecord> records = {
        {"BDTA", 10, {{"cp", "3"}, {"grip", "left"}}},
        {"BDTA", 11, {{"mass", "2"}}},
        {"JUNK", 13, {{"cp", "4"}}},
        {"BDTA", 12, {{"cp", " +9"}, {"note", "x"}}, 5},
    };
    for (int mode : {stoChunkBinary, stoChunkText}) {
        SCOPED_TRACE(ModeName(mode));
        const std::string bytes = WriteChunks(mode, [&](stoChunkWriter& w) {
            Chunk(w, "PYBD", 0, [&](stoChunkWriter& w) {
                Skeleton(w, bones);
                Points(w, 1, points);
                Records(w, records);
            });
        });
        phyBody body;
        PhysicsReports reports;
        // The read succeeds even though record 12 finds no point: that gives a warning and does
        // not change the result.
        ASSERT_EQ(ReadChunks(bytes, [&](stoChunkReader& r) { return phyBodyMassageMachine::ReadBody(r, body); }), 0);

        const phySkeleton& s = body.GetSkeleton();
        ASSERT_EQ(s.GetNumBones(), 3);
        // Versions 1 and 2 intern their names in lower case, version 3 as
        // written (the name table keeps the first spelling it was given, so
        // these names appear nowhere else in the tests).
        EXPECT_STREQ(s.GetBone(0).GetNameText(), "oldrootbone");
        EXPECT_STREQ(s.GetBone(1).GetNameText(), "oldspine");
        EXPECT_STREQ(s.GetBone(2).GetNameText(), "OldHand");
        EXPECT_EQ(body.FindBoneIndex("oldspine"), 1);
        // The single stored position has to reach two places, the bone's current pose and the
        // default pose in its shared data.
        EXPECT_SAME_VECTOR(s.GetBone(0).m_position, matVector3(1, 2, 3));
        EXPECT_SAME_VECTOR(s.GetBone(0).GetSharedDataHandle()->m_defaultPosition, matVector3(1, 2, 3));
        EXPECT_SAME_VECTOR(s.GetBone(2).m_position, matVector3(0, 3, 0));
        // Versions 1 and 2 store no scale, so the reader has to supply 1 itself; a scale left at
        // zero would collapse the bone.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(s.GetBone(i).m_scale, matVector3(1, 1, 1)) << i;
        // Links come from the parents, not from the stored fields.
        const int parents[] = {-1, 0, 1}, siblings[] = {-1, -1, -1}, children[] = {1, 1, 0};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(s.GetBone(i).m_parent, parents[i]) << i;
            EXPECT_EQ(s.GetBone(i).m_nextSibling, siblings[i]) << i;
            EXPECT_EQ(s.GetBone(i).m_childCount, children[i]) << i;
        }
        // Radii: the hand keeps 5; the spine's 0 became its sphere's 2, then
        // 5 + |(0,3,0)| = 8 from the hand; the root 8 + |(0,1,0)| = 9; the
        // skeleton 9 + |(1,2,3)| = 9 + sqrt(14).
        ASSERT_NE(s.GetBone(1).GetBoundingVolume(), nullptr);
        EXPECT_EQ(s.GetBone(1).GetBoundingVolume()->GetType(), phyBVTypes::Sphere);
        EXPECT_FLOAT_EQ(s.GetBone(2).m_radius, 5.0f);
        EXPECT_FLOAT_EQ(s.GetBone(1).m_radius, 8.0f);
        EXPECT_FLOAT_EQ(s.GetBone(0).m_radius, 9.0f);
        EXPECT_NEAR(s.GetBoundingRadius(), 12.7416574f, 1e-5f);

        // "cp" records land on their point; the others stay body records,
        // one naming no point with a warning; a chunk that is no 'BDTA' is skipped.
        ASSERT_EQ(body.GetConnectionPoints().GetCount(), 2);
        // Points are looked up by id, not by position in the group, and the result points to a
        // handle. That is why the checks below dereference it twice.
        const phyCPDefinition* three = body.GetConnectionPoints().FindById(3);
        ASSERT_NE(three, nullptr);
        EXPECT_EQ((*three)->m_boneIndex, 1);
        EXPECT_SAME_VECTOR((*three)->m_position, matVector3(0, 0.5f, 0));
        // The record's pairs took the place of {"old", "x"}, and "cp" itself stays among them.
        EXPECT_EQ((*three)->m_attributes, (Pairs{{"cp", "3"}, {"grip", "left"}}));
        // Point 4 was stored without attributes, and the 'JUNK' chunk that names it must not have
        // given it any.
        EXPECT_TRUE(body.GetConnectionPoints().FindById(4)->Get()->m_attributes.empty());
        // Ids 11 and 12 remain, in stored order. Id 10 moved to its point and id 13 was skipped.
        ASSERT_EQ(body.GetRecords().size(), 2u);
        EXPECT_EQ(body.GetRecords()[0].m_id, 11);
        EXPECT_EQ(body.GetRecords()[0].m_pairs, (Pairs{{"mass", "2"}}));
        EXPECT_EQ(body.GetRecords()[1].m_id, 12);
        EXPECT_EQ(body.GetRecords()[1].m_pairs, (Pairs{{"cp", " +9"}, {"note", "x"}}));

        // The notice about old bones comes once for the whole skeleton, not once per bone.
        EXPECT_EQ(reports.messages,
                  (std::vector<std::string>{"DEPRECATED bone type detected, reexport files",
                                            "Connection point 9 of attribute record 12 not found, kept as a body record"}));
        EXPECT_EQ(reports.levels, (std::vector<int>{corLevelInfo, corLevelWarning}));
    }
}

// Runs different texts through the "cp" lookup. Leading blanks and a sign are accepted, reading
// stops at the first character that is no digit, and the number found picks the point.
TEST(LegacyBody, ConnectionPointReferencesReadAsDecimals)
{
    // "abc" has no digits and reads as 0, so it lands on point 0. "-1" stays a body record
    // quietly, while "-7" stays with a warning. 4294967303 is 2^32 + 7: cut to 32 bits it would be
    // 7 and hit a real point, so it must count as not found.
    struct Case {
        const char* value;
        int point;  // -1: kept as a body record
        bool warned;
    } cases[] = {
        {"0", 0, false},     {"abc", 0, false}, {"", 0, false},        {"+7x", 7, false},
        {"\t 7", 7, false},  {"-1", -1, false}, {"-7", -1, true},      {"4294967303", -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.value + "\"");
        const std::string bytes = WriteChunks(stoChunkBinary, [&](stoChunkWriter& w) {
            Chunk(w, "PYBD", 0, [&](stoChunkWriter& w) {
                Skeleton(w, {{1, "refbone", {0, 0, 0}, -1}});
                // Points 0 and 7 both exist, so a value read wrongly as one of them shows up as
                // attributes on the wrong point.
                Points(w, 0, {{-1, 0, {0, 0, 0}, {}}, {-1, 7, {0, 0, 0}, {}}});
                // Only the last "cp" counts.
                Records(w, {{"BDTA", 1, {{"cp", "7"}, {"cp", c.value}}}});
            });
        });
        phyBody body;
        PhysicsReports reports;
        ReadChunks(bytes, [&](stoChunkReader& r) { return phyBodyMassageMachine::ReadBody(r, body); });
        // A record is either moved to its point or kept in the body, never both, so the list holds
        // one record or none.
        EXPECT_EQ(body.GetRecords().size(), c.point == -1 ? 1u : 0u);
        // Both points are checked. The chosen one holds 2 pairs, because the earlier "cp" is
        // carried along although it does not decide the point.
        for (int id : {0, 7})
            EXPECT_EQ(body.GetConnectionPoints().FindById(id)->Get()->m_attributes.size(), id == c.point ? 2u : 0u);
        EXPECT_EQ(ReportsAtOrAbove(reports, corLevelWarning).size(), c.warned ? 1u : 0u);
    }
}

// Here 'USER' follows 'SKEL' directly. The reader must notice that the points are absent without
// losing the chunk it finds in their place.
TEST(LegacyBody, MissingPointsChunkStillReadsTheRecords)
{
    const std::string bytes = WriteChunks(stoChunkBinary, [&](stoChunkWriter& w) {
        Chunk(w, "PYBD", 0, [&](stoChunkWriter& w) {
            Skeleton(w, {{1, "refbone", {0, 0, 0}, -1}});
            Records(w, {{"BDTA", 5, {{"k", "v"}}}});
        });
    });
    phyBody body;
    PhysicsReports reports;
    // The missing chunk shows in the result alone. The record is still read, and nothing at
    // warning level or above is reported.
    EXPECT_EQ(ReadChunks(bytes, [&](stoChunkReader& r) { return phyBodyMassageMachine::ReadBody(r, body); }), -1);
    EXPECT_EQ(body.GetConnectionPoints().GetCount(), 0);
    ASSERT_EQ(body.GetRecords().size(), 1u);
    EXPECT_EQ(body.GetRecords()[0].m_id, 5);
    EXPECT_TRUE(ReportsAtOrAbove(reports, corLevelWarning).empty());
}

// Feeds phyBodyMaster an old 'PYBD' stream and one written by the current Serialize. Both must
// give a body through the same Unserialize call.
TEST(LegacyBody, TheAssetPicksTheReaderByTheFirstTag)
{
    phyCPDefinitionGroup group;
    group.Create();
    phyCPDefinition point(new phyCPDefinitionImpl);
    point->m_id = 21;
    // Id 21 is what the "cp" value of the first case refers to, which ties the saved group to the
    // records after it.
    group->m_points.push_back(point);
    phyBody current;
    current.SetNumBones(2);
    current.EditSkeleton(0).RebuildLinks();
    current.GetRecords() = {{8, {}}};
    struct Case {
        const char* name;
        Writer write;
        int bones;
        int points;
        size_t records;
    } cases[] = {
        {"version 1 with a current group",
         [&](stoChunkWriter& w) {
             // Version 1 of the body differs from version 0 in its middle part: a connection point
             // group saved in the current form stands where version 0 has 'CPDA'.
             Chunk(w, "PYBD", 1, [&](stoChunkWriter& w) {
                 // Bone versions 3, 2 and 1 in one skeleton. Both later bones hang from bone 0, so
                 // they follow their parent as the link check requires.
                 Skeleton(w, {{3, "la", {0, 0, 0}, -1}, {2, "lb", {0, 0, 0}, 0}, {1, "lc", {0, 0, 0}, 0}});
                 group.Save(w);
                 // The first record moves to point 21 and the second names no point, which leaves
                 // the 1 record expected.
                 Records(w, {{"BDTA", 1, {{"cp", "21"}}}, {"BDTA", 2, {}}});
             });
         },
         3, 1, 1},
        {"current", [&](stoChunkWriter& w) { current.Serialize(w); }, 2, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int mode : {stoChunkBinary, stoChunkText}) {
            SCOPED_TRACE(ModeName(mode));
            const std::string bytes = WriteChunks(mode, c.write);
            // A new master for each stream, so nothing from the previous mode can satisfy the
            // checks.
            phyBodyMaster master;
            ASSERT_EQ(ReadChunks(bytes, [&](stoChunkReader& r) { return master.Unserialize(r); }), 0);
            ASSERT_NE(master.GetBody(), nullptr);
            EXPECT_EQ(master.GetBody()->GetSkeleton().GetNumBones(), c.bones);
            EXPECT_EQ(master.GetBody()->GetConnectionPoints().GetCount(), c.points);
            EXPECT_EQ(master.GetBody()->GetRecords().size(), c.records);
        }
    }
}

// Each case damages one spot and states the result, the warnings and what is left in the body. A
// failure in one part does not always stop the read: several cases return -1 and still gain the
// records that follow.
TEST(LegacyBody, DamagedPartsAreReportedAndBounded)
{
    struct Case {
        const char* name;
        Writer write;
        int result;
        std::vector<std::string> reports;  // WARNING and above
        int bones;                         // after reading; the body started with 2
        size_t records;                    // the body started with 1
    } cases[] = {
        {"body version 2",
         [](stoChunkWriter& w) { Chunk(w, "PYBD", 2, [](stoChunkWriter& w) { Skeleton(w, {{1, "la", {}, -1}}); }); },
         -1, {}, 2, 1},
        {"not a body", [](stoChunkWriter& w) { Chunk(w, "PBOX", 0, [](stoChunkWriter&) {}); }, -1, {}, 2, 1},
        {"skeleton tag",
         [](stoChunkWriter& w) { Chunk(w, "PYBD", 0, [](stoChunkWriter& w) { Chunk(w, "SKEX", 1, [](stoChunkWriter&) {}); }); },
         -1, {"Invalid TAG unserializing phySkeletonMaster"}, 2, 1},
        {"skeleton version",
         [](stoChunkWriter& w) { Chunk(w, "PYBD", 0, [](stoChunkWriter& w) { Chunk(w, "SKEL", 2, [](stoChunkWriter&) {}); }); },
         -1, {"Invalid chunk version unserializing phySkeletonMaster"}, 2, 1},
        {"no bones",
         [](stoChunkWriter& w) {
             // An empty skeleton is reported but is no failure. Several later cases use it as the
             // shortest valid start, so its message comes first in their lists.
             Chunk(w, "PYBD", 0, [](stoChunkWriter& w) {
                 Skeleton(w, {});
                 Points(w, 0, {});
                 Records(w, {});
             });
         },
         0, {"no bones in skeleton"}, 0, 1},
        {"negative bone count",
         [](stoChunkWriter& w) {
             // A negative count is treated like no bones: the skeleton ends up empty. In contrast
             // to a count of 0, the read fails.
             Chunk(w, "PYBD", 0, [](stoChunkWriter& w) { Chunk(w, "SKEL", 1, [](stoChunkWriter& w) { Int(w, -3); }); });
         },
         -1, {"no bones in skeleton"}, 0, 1},
        {"bone count beyond the chunk",
         [](stoChunkWriter& w) {
             // One bone is stored but a million are counted. The count is refused before the
             // skeleton is resized, so the 2 bones from before remain.
             Chunk(w, "PYBD", 0, [](stoChunkWriter& w) {
                 Chunk(w, "SKEL", 1, [](stoChunkWriter& w) {
                     Int(w, 1000000);
                     Bone(w, {1, "la", {}, -1});
                 });
             });
         },
         -1,
         {"Invalid bone count 1000000 unserializing phyBodyMassageMachine"}, 2, 1},
        {"bone tag",
         [](stoChunkWriter& w) {
             // The count of 1 is accepted and the skeleton resized before the bone itself is read.
             // So 1 bone remains after the failure, not the 2 it started with.
             Chunk(w, "PYBD", 0, [](stoChunkWriter& w) {
                 Chunk(w, "SKEL", 1, [](stoChunkWriter& w) {
                     Int(w, 1);
                     Chunk(w, "BONX", 1, [](stoChunkWriter&) {});
                 });
             });
         },
         -1, {"Invalid TAG unserializing phyBoneMaster"}, 1, 1},
        {"bone version",
         [](stoChunkWriter& w) {
             Chunk(w, "PYBD", 0, [](stoChunkWriter& w) { Skeleton(w, {{4, "la", {}, -1}}); });
         },
         -1, {"Invalid chunk version (4) unserializing phyBoneMaster"}, 1, 1},
        {"parent past the bones",
         [](stoChunkWriter& w) {
             // With two bones the valid indices are 0 and 1, so 2 is the first index past the end.
             Chunk(w, "PYBD", 0, [](stoChunkWriter& w) { Skeleton(w, {{1, "la", {}, -1}, {1, "lb", {}, 2}}); });
         },
         -1, {"Invalid parent index 2 of bone 1 unserializing phySkeletonMaster"}, 2, 1},
        {"own parent",
         [](stoChunkWriter& w) {
             // A bone that is its own parent would make any walk up the parents endless.
             Chunk(w, "PYBD", 0, [](stoChunkWriter& w) { Skeleton(w, {{1, "la", {}, 0}}); });
         },
         -1, {"Invalid parent index 0 of bone 0 unserializing phySkeletonMaster"}, 1, 1},
        {"parents out of order",
         [](stoChunkWriter& w) {
             // Each parent here does precede its child, yet the order is wrong: bone 3 belongs to
             // bone 1, but bone 2, which is not below bone 1, stands between them. A subtree has
             // to be one unbroken run.
             Chunk(w, "PYBD", 0, [](stoChunkWriter& w) {
                 Skeleton(w, {{1, "la", {}, -1}, {1, "lb", {}, 0}, {1, "lc", {}, 0}, {1, "ld", {}, 1}});
             });
         },
         -1, {"Invalid bone links unserializing phySkeletonMaster"}, 4, 1},
        {"unknown volume",
         [](stoChunkWriter& w) {
             // An unknown volume costs the bone its volume and nothing more. The message is
             // reported, the remaining chunks are read and the result is 0.
             Chunk(w, "PYBD", 0, [](stoChunkWriter& w) {
                 Chunk(w, "SKEL", 1, [](stoChunkWriter& w) {
                     Int(w, 1);
                     Chunk(w, "BONE", 2, [](stoChunkWriter& w) {
                         w.WriteString("la");
                         // The rotation's four floats and the position's three in one call.
                         Floats(w, {0, 0, 0, 1, 0, 0, 0});
                         Int(w, -1), Int(w, -1), Int(w, 0);
                         const float radius = 0;
                         w.WriteFloat(&radius);
                         Chunk(w, "BVXX", 0, [](stoChunkWriter& w) { Int(w, 1); });
                     });
                 });
                 Points(w, 0, {});
                 Records(w, {});
             });
         },
         0, {"Invalid tag [ BVXX ] for phyBoundingVolume"}, 1, 1},
        {"point count beyond the chunk",
         [](stoChunkWriter& w) {
             // A count of 0x7FFFFFFF with no points behind it is refused, but 'USER' is still
             // read: record 99 from before and record 3 make 2.
             Chunk(w, "PYBD", 0, [](stoChunkWriter& w) {
                 Skeleton(w, {});
                 Chunk(w, "CPDA", 0, [](stoChunkWriter& w) { Int(w, 0x7FFFFFFF); });
                 Records(w, {{"BDTA", 3, {}}});
             });
         },
         -1, {"no bones in skeleton", "Invalid point count 2147483647 unserializing phyBodyMassageMachine"}, 0, 2},
        {"points version 2",
         [](stoChunkWriter& w) {
             // An unknown points version fails without a message of its own. Record 3 is read all
             // the same, giving 2 records.
             Chunk(w, "PYBD", 0, [](stoChunkWriter& w) {
                 Skeleton(w, {});
                 Points(w, 2, {{-1, 1, {}, {}}});
                 Records(w, {{"BDTA", 3, {}}});
             });
         },
         -1, {"no bones in skeleton"}, 0, 2},
        {"attribute count beyond the chunk",
         [](stoChunkWriter& w) {
             // Built by hand because Points would write the true attribute count, and this case
             // needs -5.
             Chunk(w, "PYBD", 0, [](stoChunkWriter& w) {
                 Skeleton(w, {});
                 Chunk(w, "CPDA", 1, [](stoChunkWriter& w) {
                     Int(w, 1);
                     // Bone -1 and id 1, so the point is sound up to its pair count.
                     Int(w, -1), Int(w, 1);
                     Floats(w, {0, 0, 0, 1, 0, 0, 0});
                     Int(w, -5);
                 });
                 Records(w, {});
             });
         },
         -1, {"no bones in skeleton", "Invalid pair count -5 unserializing phyBodyMassageMachine"}, 0, 1},
        {"record count beyond the chunk",
         [](stoChunkWriter& w) {
             // 0x10000000 is 268435456, the number the message shows. No record chunk follows the
             // count.
             Chunk(w, "PYBD", 0, [](stoChunkWriter& w) {
                 Skeleton(w, {});
                 Points(w, 0, {});
                 Chunk(w, "USER", 0, [](stoChunkWriter& w) { Int(w, 0x10000000); });
             });
         },
         -1, {"no bones in skeleton", "Invalid record count 268435456 unserializing phyBodyMassageMachine"}, 0, 1},
        {"records version 1",
         [](stoChunkWriter& w) {
             // The version alone makes this fail, as a count of 0 is valid. Record 99 is still
             // there afterwards.
             Chunk(w, "PYBD", 0, [](stoChunkWriter& w) {
                 Skeleton(w, {});
                 Points(w, 0, {});
                 Chunk(w, "USER", 1, [](stoChunkWriter& w) { Int(w, 0); });
             });
         },
         -1, {"no bones in skeleton"}, 0, 1},
        {"pair count beyond the chunk",
         [](stoChunkWriter& w) {
             // The first record's pair count is refused, but the record is kept and the next one
             // is still read: 99, 4 and 6 make the 3 records expected.
             Chunk(w, "PYBD", 0, [](stoChunkWriter& w) {
                 Skeleton(w, {});
                 Points(w, 0, {});
                 Chunk(w, "USER", 0, [](stoChunkWriter& w) {
                     Int(w, 2);
                     Chunk(w, "BDTA", 0, [](stoChunkWriter& w) { Int(w, 4), Int(w, 1000); });
                     Chunk(w, "BDTA", 0, [](stoChunkWriter& w) { Int(w, 6), Int(w, 0); });
                 });
             });
         },
         -1, {"no bones in skeleton", "Invalid pair count 1000 unserializing phyBodyMassageMachine"}, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int mode : {stoChunkBinary, stoChunkText}) {
            SCOPED_TRACE(ModeName(mode));
            const std::string bytes = WriteChunks(mode, c.write);
            phyBody body;
            // Starting with 2 bones and record 99 separates the outcomes: 2 bones mean the
            // skeleton was not resized, and any record count above 1 means records were added
            // behind the old one.
            body.SetNumBones(2);
            body.GetRecords() = {{99, {}}};
            PhysicsReports reports;
            // An EXPECT rather than an ASSERT, since the state after a failed read is just what
            // the lines below check.
            EXPECT_EQ(ReadChunks(bytes, [&](stoChunkReader& r) { return phyBodyMassageMachine::ReadBody(r, body); }),
                      c.result);
            EXPECT_EQ(ReportsAtOrAbove(reports, corLevelWarning), c.reports);
            const phySkeleton& s = body.GetSkeleton();
            EXPECT_EQ(s.GetNumBones(), c.bones);
            EXPECT_EQ(body.GetRecords().size(), c.records);
            // Whatever was read, every parent precedes its bone.
            for (int i = 0; i < s.GetNumBones(); ++i)
                EXPECT_LT(s.GetBone(i).m_parent, i);
        }
    }
}
