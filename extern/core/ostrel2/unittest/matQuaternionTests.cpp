// Self-test unit "matQuaternion": the conventions every quaternion caller
// relies on (component order, sign-blind equality, product order, shorter-arc
// interpolation, yaw/pitch/roll axes, matrix reading, non-unit inputs).
#include "ostrel2/math/matMatrix4x4.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/math/matVector3.h"
#include "ostrel2/unittest/tstUnit.h"

// Compares quaternion operations with precomputed results for three fixed inputs. The inputs are
// deliberately far from unit length, so the expected numbers also record how each operation treats
// unnormalised data. Operations that change a quaternion in place work on a local copy, while the
// static ones write to a separate output, so the shared const inputs stay the same for all cases.
// The unit asks for the scalar and vector units by name as dependencies.
#define TST_FILE ".\\math\\matQuaternion"

class matQuaternionTests : public tstUnit {
public:
    // Arguments are x, y, z, w, so m_q0 has w = 1.1.
    matQuaternionTests()
        : m_q0(1.2f, -0.5f, 0.33f, 1.1f), m_q1(-1.1f, 0.6f, 0.34f, -0.99f), m_q2(2.03f, 1.1f, 0.654f, -0.983f)
    {
    }

    void Register() override
    {
        SetName("matQuaternion");
        // Dependencies are matched by text: these strings have to equal the names those units pass
        // to SetName.
        AddDependency("matUtils");
        AddDependency("matVector3");
        AddCase(&matQuaternionTests::TestIdentity, "matQuaternion(matIdentity)");
        AddCase(&matQuaternionTests::TestLength, "matQuaternion::Length()");
        AddCase(&matQuaternionTests::TestLengthSq, "matQuaternion::LengthSq()");
        AddCase(&matQuaternionTests::TestNormalize, "matQuaternion::Normalize");
        AddCase(&matQuaternionTests::TestExp, "matQuaternion::Exp");
        AddCase(&matQuaternionTests::TestLn, "matQuaternion::Ln");
        AddCase(&matQuaternionTests::TestConjugate, "matQuaternion::Conjugate");
        AddCase(&matQuaternionTests::TestInverse, "matQuaternion::Inverse");
        AddCase(&matQuaternionTests::TestDot, "matQuaternion::Dot");
        AddCase(&matQuaternionTests::TestMultiply, "matQuaternion::Multiply");
        AddCase(&matQuaternionTests::TestSlerp, "matQuaternion::Slerp");
        AddCase(&matQuaternionTests::TestFromYPR, "matQuaternion::FromYPR");
        AddCase(&matQuaternionTests::TestFromMatrix, "matQuaternion::FromMatrix");
        AddCase(&matQuaternionTests::TestAxisAngle, "matQuaternion::AxisAngle");
    }

    // Nothing to prepare, because the inputs are const members filled by the constructor.
    void SetUp() override {}

    virtual void Cleanup() {}

    void TestIdentity()
    {
        matQuaternion qI0(matIdentity);
        matQuaternion qI1(matIdentity);
        TST_CHECK(qI0.IsIdentity());
        TST_CHECK(IsEqual(qI0, matQuaternion::Identity));
        TST_CHECK(IsEqual(qI0.w, 1.0f));
        TST_CHECK(IsEqual(qI0.x, 0.0f));
        TST_CHECK(IsEqual(qI0.y, 0.0f));
        TST_CHECK(IsEqual(qI0.z, 0.0f));
        TST_CHECK(qI1.IsIdentity());
        TST_CHECK(IsEqual(qI1, matQuaternion::Identity));
        TST_CHECK(IsEqual(qI1, qI0));
    }

    void TestLength()
    {
        TST_CHECK(IsEqual(matQuaternion::Identity.Length(), 1.0f));
        TST_CHECK(IsEqual(m_q0.Length(), 1.734618f));
        TST_CHECK(IsEqual(m_q1.Length(), 1.632697f));
        TST_CHECK(IsEqual(m_q2.Length(), 2.593242f));
    }

    // For m_q0 the sum is 1.44 + 0.25 + 0.1089 + 1.21 = 3.0089, with w counted like the other
    // components.
    void TestLengthSq()
    {
        TST_CHECK(IsEqual(matQuaternion::Identity.LengthSq(), 1.0f));
        TST_CHECK(IsEqual(m_q0.LengthSq(), 3.008900f));
        TST_CHECK(IsEqual(m_q1.LengthSq(), 2.665700f));
        TST_CHECK(IsEqual(m_q2.LengthSq(), 6.724905f));
    }

    void TestNormalize()
    {
        matQuaternion q0 = m_q0;
        matQuaternion q1 = m_q1;
        matQuaternion q2 = m_q2;
        q0.Normalize();
        q1.Normalize();
        q2.Normalize();
        const matQuaternion q0_norm(0.6917959f, -0.2882479f, 0.1902436f, 0.6341454f);
        TST_CHECK(IsEqual(q0.LengthSq(), 1.0f));
        TST_CHECK(IsEqual(q1.LengthSq(), 1.0f));
        TST_CHECK(IsEqual(q2.LengthSq(), 1.0f));
        TST_CHECK(q0.IsNormal());
        TST_CHECK(q1.IsNormal());
        TST_CHECK(q2.IsNormal());
        TST_CHECK(IsEqual(q0, q0_norm));
    }

    // Exp reads only the vector part and ignores w. For m_q0 that part has length 1.3412, so w
    // becomes cos(1.3412) = 0.2276 and x becomes 1.2 * sin(1.3412) / 1.3412 = 0.8712. No factor of
    // e^1.1 appears.
    void TestExp()
    {
        matQuaternion q = m_q0;
        q.Exp();
        const matQuaternion q_exp(0.8712285f, -0.3630118f, 0.2395878f, 0.2275544f);
        TST_CHECK(IsEqual(q, q_exp));
    }

    // With w = 1.1 there is no real acos(w) to take a half-angle from. The expected result keeps
    // the vector part unchanged and sets w to zero.
    void TestLn()
    {
        matQuaternion q = m_q0;
        q.Ln();
        const matQuaternion q_ln(1.2f, -0.5f, 0.33f, 0.0f);
        TST_CHECK(IsEqual(q, q_ln));
    }

    void TestConjugate()
    {
        matQuaternion q = m_q0;
        q.Conjugate();
        const matQuaternion q_conj(-1.2f, 0.5f, -0.33f, 1.1f);
        TST_CHECK(IsEqual(q, q_conj));
    }

    // The inverse is the conjugate divided by the squared length, not the bare conjugate: x is
    // -1.2 / 3.0089 = -0.3988.
    void TestInverse()
    {
        matQuaternion q;
        matQuaternion::Inverse(m_q0, q);
        const matQuaternion q_inv(-0.3988168f, 0.1661737f, -0.1096746f, 0.3655821f);
        TST_CHECK(IsEqual(q, q_inv));
    }

    void TestDot() { TST_CHECK(IsEqual(m_q1.Dot(m_q2), -0.37747f)); }

    // Multiply(a, b) gives the Hamilton product b * a, so the order matters. In x, the terms with
    // w sum to -0.9284 and the cross term is 0.0184. Subtracting it gives the expected -0.9468,
    // whereas a * b would give -0.91.
    void TestMultiply()
    {
        matQuaternion q;
        matQuaternion::Multiply(m_q1, m_q2, q);
        const matQuaternion q_mul(-0.9468f, -3.0884f, 1.44632f, 2.32381f);
        TST_CHECK(IsEqual(q, q_mul));
    }

    // The dot of these inputs is -0.37747, so the second is negated to take the shorter arc. At t
    // = 1 the result is therefore -m_q2, which passes because equality ignores overall sign. The
    // raw dot serves as the cosine without dividing by the lengths: at 0.5 both weights are
    // 0.6025. The -0.5 case shows that t is extrapolated, not clamped.
    void TestSlerp()
    {
        const matQuaternion q_slerp1(-1.8857677f, -0.3012409f, -0.1891792f, -0.0042174f);
        const matQuaternion q_slerp2(0.0599866f, 1.2971215f, 0.7535115f, -1.6389856f);
        const matQuaternion q_slerp3(-2.058356f, -0.9628299f, -0.5745794f, 0.8025436f);
        matQuaternion q;
        matQuaternion::Slerp(m_q1, m_q2, 0.0f, q);
        TST_CHECK(IsEqual(q, m_q1));
        matQuaternion::Slerp(m_q1, m_q2, 0.5f, q);
        TST_CHECK(IsEqual(q, q_slerp1));
        matQuaternion::Slerp(m_q1, m_q2, 1.0f, q);
        TST_CHECK(IsEqual(q, m_q2));
        matQuaternion::Slerp(m_q1, m_q2, -0.5f, q);
        TST_CHECK(IsEqual(q, q_slerp2));
        matQuaternion::Slerp(m_q1, m_q2, 0.9f, q);
        TST_CHECK(IsEqual(q, q_slerp3));
    }

    // Yaw turns about y, pitch about x and roll about z. The expected value is the Hamilton
    // product yaw * pitch * roll, so roll acts first on a vector.
    void TestFromYPR()
    {
        matQuaternion q;
        q.FromYPR(1.23f, 2.13f, -3.21f);
        const matQuaternion q_ypr(-0.3038092f, 0.7045271f, -0.3782389f, -0.5179546f);
        TST_CHECK(IsEqual(q, q_ypr));
    }

    // Fixes the row-vector reading of the matrix. The trace gives w = sqrt(1.149932) / 2 = 0.5362,
    // and x is (0.795933 + 0.847678) / (4w) = 0.7664. The transposed reading would negate x, y and
    // z but not w, which sign-blind equality does not accept.
    void TestFromMatrix()
    {
        static const matMatrix4x4 m(0.749581f, -0.321058f, -0.578835f, 0.0f,
                                    0.433737f, -0.422332f, 0.795933f, 0.0f,
                                    -0.500001f, -0.847678f, -0.177317f, 0.0f,
                                    0.0f, 0.0f, 0.0f, 1.0f);
        static const matQuaternion q_mat(0.7663598f, 0.0367576f, -0.3519353f, 0.5361745f);
        matQuaternion q;
        q.FromMatrix(m);
        TST_CHECK(IsEqual(q, q_mat));
    }

    // The input axis has length about 51.24 and is normalised before being scaled by sin(0.615).
    void TestAxisAngle()
    {
        matQuaternion q;
        q.FromAxisAngle(matVector3(1.4f, 33.44f, -38.8f), 1.23f);
        const matQuaternion q_aa(0.0157636f, 0.376525f, -0.436877f, 0.8167734f);
        TST_CHECK(IsEqual(q, q_aa));
        // ToAxisAngle hands back the vector part as it stands, of length sin(0.615) = 0.577,
        // rather than a unit axis. The angle comes back as 2 * acos(0.8168) = 1.23.
        const matVector3 v_axis(0.0157636f, 0.376525f, -0.436877f);
        const float fAngle = 1.23f;
        matVector3 v1(0.0f, 0.0f, 0.0f);
        float f1 = 0.0f;
        q.ToAxisAngle(v1, f1);
        TST_CHECK(IsEqual(v1, v_axis) && IsEqual(f1, fAngle));
    }

    // Const so that no case can change what a later one reads.
    const matQuaternion m_q0;
    const matQuaternion m_q1;
    const matQuaternion m_q2;
};

static matQuaternionTests s_matQuaternionTests;
tstUnit* matQuaternionTestsInstance = &s_matQuaternionTests;
