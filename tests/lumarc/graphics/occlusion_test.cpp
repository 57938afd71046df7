/*
 * Checks the occlusion query's state machine and its pixel counts by drawing rectangles whose area
 * is known in advance. The fixture opens a scene and clears it, and its helper takes a query from
 * initialised through started to submitted, leaving the poll to each test. Polling then either
 * fetches the count, leaves the query submitted, or releases it. The cases share the device, so
 * injected failures and delayed answers have to be undone before the next query relies on them.
 */
#include "graphics_fixture.h"

#include "lumarc/graphics/gfxOcclusionQuery.h"

using namespace gfxtest;

namespace {

// The field order has to match the D3DFVF_XYZRHW | D3DFVF_DIFFUSE format set in SetUp: four
// floats, then the packed colour. The struct's size is also the stride given to the draw call.
struct OcclusionVertex {
    float x, y, z, rhw;
    DWORD colour;
};

class OcclusionTest : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        Initialize();
        IDirect3DDevice9* dev = D3D();
        dev->SetRenderState(D3DRS_LIGHTING, FALSE);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        ASSERT_EQ(device->BeginScene(), 0);
        ASSERT_EQ(device->Clear(gfxClearColour | gfxClearDepth, 0, 1.0f, 0), 0);
    }
    void TearDown() override
    {
        device->EndScene();
        DeviceTest::TearDown();
    }
    // Pixels [x0,x1) x [y0,y1) at depth z.
    void Quad(int x0, int y0, int x1, int y1, float z)
    {
        // Direct3D 9 puts pixel centres at whole coordinates, so the half-pixel shift makes the
        // edges fall between centres. From x0 = 2 to x1 = 9 the quad spans 1.5 to 8.5 and covers
        // columns 2 to 8, seven of them.
        OcclusionVertex v[4] = {{x0 - 0.5f, y0 - 0.5f, z, 1, ~0u},
                         {x1 - 0.5f, y0 - 0.5f, z, 1, ~0u},
                         {x0 - 0.5f, y1 - 0.5f, z, 1, ~0u},
                         {x1 - 0.5f, y1 - 0.5f, z, 1, ~0u}};
        D3D()->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(OcclusionVertex));
    }
    // Leaves the query submitted but not polled. An ASSERT failing here returns from this helper
    // alone, and the calling test goes on.
    void Submit(gfxOcclusionQuery& q, int x0, int y0, int x1, int y1, float z)
    {
        ASSERT_TRUE(q.Initialize());
        q.IssueBegin();
        ASSERT_EQ(q.GetStatus(), gfxOcclusionQuery::eStarted);
        Quad(x0, y0, x1, y1, z);
        q.IssueEnd();
        ASSERT_EQ(q.GetStatus(), gfxOcclusionQuery::eSubmitted);
    }
};

} // namespace

TEST_F(OcclusionTest, CountsThePixelsAQuadCovers)
{
    gfxOcclusionQuery front, hidden;
    Submit(front, 2, 3, 9, 7, 0.5f); // 7 x 4
    EXPECT_EQ(front.Poll(true), gfxOcclusionQuery::eResultReady);
    EXPECT_EQ(front.GetResult(), 28u);
    // Behind what is there now: the depth test passes only outside the first quad.
    D3D()->SetRenderState(D3DRS_ZENABLE, TRUE);
    Submit(hidden, 0, 0, 10, 10, 0.9f);
    EXPECT_EQ(hidden.Poll(true), gfxOcclusionQuery::eResultReady);
    // The first quad lies wholly inside the 10 x 10 one, and its depth of 0.5 hides 0.9 there: 72
    // pixels remain.
    EXPECT_EQ(hidden.GetResult(), 100u - 28u);
    // A ready query can be issued again.
    hidden.IssueBegin();
    EXPECT_EQ(hidden.GetStatus(), gfxOcclusionQuery::eStarted);
    // Nothing is drawn between begin and end, so a count of 0 also shows that the earlier 72 was
    // not kept.
    hidden.IssueEnd();
    EXPECT_EQ(hidden.Poll(true), gfxOcclusionQuery::eResultReady);
    EXPECT_EQ(hidden.GetResult(), 0u);
}

TEST_F(OcclusionTest, PollLeavesOtherStatesAlone)
{
    gfxOcclusionQuery idle, started, ready;
    ASSERT_TRUE(idle.Initialize());
    Submit(ready, 0, 0, 2, 2, 0.5f);
    ASSERT_EQ(ready.Poll(true), gfxOcclusionQuery::eResultReady);
    ASSERT_TRUE(started.Initialize());
    // Begun only after the other query has ended, since the device allows one open occlusion query
    // at a time.
    started.IssueBegin();
    // A lost device would release any query that asked it for data.
    mvd3d9::ForceDeviceLost(D3D(), true);
    EXPECT_EQ(idle.Poll(true), gfxOcclusionQuery::eInitialized);
    EXPECT_EQ(started.Poll(true), gfxOcclusionQuery::eStarted);
    EXPECT_EQ(ready.Poll(false), gfxOcclusionQuery::eResultReady);
    EXPECT_EQ(ready.GetResult(), 4u);
    EXPECT_TRUE(idle.IsInitialized() && started.IsInitialized() && ready.IsInitialized());
    gfxOcclusionQuery never;
    EXPECT_EQ(never.Poll(true), gfxOcclusionQuery::eUninitialized);
}

// A non-waiting poll asks once; a waiting one up to 1000 times.
TEST_F(OcclusionTest, PollAttempts)
{
    struct Case {
        bool wait;
        unsigned notReady; // answers before the result
        int32_t status;
        bool released;
    } cases[] = {
        {false, 1, gfxOcclusionQuery::eSubmitted, false},
        {false, 0, gfxOcclusionQuery::eResultReady, false},
        {true, 999, gfxOcclusionQuery::eResultReady, false},  // the 1000th attempt
        {true, 1000, gfxOcclusionQuery::eUninitialized, true}, // never ready: released without a report
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.wait ? "wait " : "no wait ") << c.notReady);
        gfxOcclusionQuery q;
        mvd3d9::SetQueryPollsUntilReady(D3D(), c.notReady);
        Submit(q, 0, 0, 3, 3, 0.5f);
        mvd3d9::GetRasterStats(D3D()); // the drawing is done; only the set answers are pending
        // Drops what the setup reported, so the check for silence below covers the poll alone.
        capture.messages.clear();
        EXPECT_EQ(q.Poll(c.wait), c.status);
        EXPECT_EQ(q.IsInitialized(), !c.released);
        EXPECT_TRUE(capture.messages.empty());
        if (c.released)
            EXPECT_EQ(q.GetResult(), 0xFFFFFFFFu);
        else if (c.status == gfxOcclusionQuery::eResultReady)
            EXPECT_EQ(q.GetResult(), 9u);
        else
            EXPECT_EQ(q.Poll(false), gfxOcclusionQuery::eResultReady); // the next attempt has it
    }
    mvd3d9::SetQueryPollsUntilReady(D3D(), 0);
}

TEST_F(OcclusionTest, LossAndErrorsReleaseTheQuery)
{
    // `count` is how many GetData calls fail. One loss is enough even for a waiting poll, which
    // must give up at once; the invalid call has to fail all 1000 attempts, or a later one would
    // fetch the result.
    struct Case {
        HRESULT answer;
        int count;
        bool wait;
        const char* message;
    } cases[] = {
        {D3DERR_DEVICELOST, 1, false, "Query Device Lost"},
        {D3DERR_DEVICELOST, 1, true, "Query Device Lost"},
        {D3DERR_INVALIDCALL, 1000, true, "Query GetData(D3DGETDATA_FLUSH) Timed Out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        gfxOcclusionQuery q;
        Submit(q, 0, 0, 3, 3, 0.5f);
        mvd3d9::InjectFailure(d3d, mvd3d9::Failure::QueryGetData, c.count, c.answer);
        capture.messages.clear();
        EXPECT_EQ(q.Poll(c.wait), gfxOcclusionQuery::eUninitialized);
        EXPECT_FALSE(q.IsInitialized());
        EXPECT_TRUE(capture.Saw(c.message));
        ASSERT_FALSE(capture.levels.empty());
        EXPECT_EQ(capture.levels.back(), int(corLevelDebug));
        // Failures left over would otherwise reach the next row's query.
        mvd3d9::ClearFailures(d3d);
    }
}

TEST_F(OcclusionTest, FailuresToCreateOrIssue)
{
    gfxOcclusionQuery q;
    // Just one creation fails, so the same query object can be initialised successfully further
    // down.
    mvd3d9::InjectFailure(d3d, mvd3d9::Failure::CreateQuery, 1);
    EXPECT_FALSE(q.Initialize());
    EXPECT_TRUE(capture.Saw("CreateQuery() failed"));
    EXPECT_EQ(q.GetStatus(), gfxOcclusionQuery::eUninitialized);
    // Only one occlusion query can be open at a time on the device.
    gfxOcclusionQuery open;
    ASSERT_TRUE(open.Initialize());
    open.IssueBegin();
    ASSERT_TRUE(q.Initialize());
    // Refused because the other query is still open; the failed begin releases this query, and its
    // result reads 0xFFFFFFFF.
    q.IssueBegin();
    EXPECT_TRUE(capture.Saw("Query Failed D3DISSUE_BEGIN"));
    EXPECT_EQ(q.GetStatus(), gfxOcclusionQuery::eUninitialized);
    EXPECT_EQ(q.GetResult(), 0xFFFFFFFFu);
}

TEST_F(OcclusionTest, ResetReleasesEveryLiveQuery)
{
    // One query is merely initialised and the other submitted without being polled, so the reset
    // is tried on both states.
    gfxOcclusionQuery a, b;
    ASSERT_TRUE(a.Initialize());
    Submit(b, 0, 0, 1, 1, 0.5f);
    EXPECT_EQ(gfxOcclusionQuery::LiveCount(), 2);
    // The scene opened by SetUp is closed for the reset and opened again at the end, which gives
    // TearDown's EndScene a scene to close.
    ASSERT_EQ(device->EndScene(), 0);
    // The device refuses a reset while queries live: the engine lets them go first.
    ASSERT_EQ(device->ResetWithCurrentSettings(), 0);
    EXPECT_EQ(gfxOcclusionQuery::LiveCount(), 0);
    for (gfxOcclusionQuery* q : {&a, &b}) {
        EXPECT_EQ(q->GetStatus(), gfxOcclusionQuery::eUninitialized);
        EXPECT_EQ(q->GetResult(), 0xFFFFFFFFu);
    }
    ASSERT_EQ(device->BeginScene(), 0);
}
