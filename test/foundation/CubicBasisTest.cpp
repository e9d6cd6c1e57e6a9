/*
 * Checks the four standard cubic bases: their matrices, their equality, and the weights they give
 * for a parameter t. A basis turns t into four weights, one for each control value, and a second
 * set that gives the slope. Matrices are compared exactly, while weights are compared with a
 * tolerance where rounding can enter. The last test runs over all four bases and checks properties
 * that hold whatever the matrix.
 */
#include "Zedra/CubicBasis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using Zedra::CubicBasisd;
using Zedra::CubicBasisf;

namespace
{

// Holds a reference, which stays valid because the standard bases are single objects that each
// call returns again.
struct NamedBasis
{
    std::string name;
    const CubicBasisf& basis;
};

std::vector<NamedBasis> allBases()
{
    return {{"linear", CubicBasisf::linear()},
            {"bSpline", CubicBasisf::bSpline()},
            {"catmullRom", CubicBasisf::catmullRom()},
            {"bezier", CubicBasisf::bezier()}};
}

// Taking the array by reference keeps both dimensions in the type, so a table of another size
// doesn't compile. Entries must match exactly.
void expectRows(const CubicBasisf& basis, const float (&rows)[4][4])
{
    for (int i = 0; i < 4; ++i)
    {
        for (int j = 0; j < 4; ++j)
        {
            EXPECT_EQ(basis.matrix[i][j], rows[i][j]) << "entry " << i << ", " << j;
        }
    }
}

} // namespace

TEST(CubicBasis, StandardMatricesAndSteps)
{
    // Rows are the factors of t cubed, t squared, t and 1, and columns are the four values. For
    // linear this gives the weights 1 - t and t, so t = 0.25 yields 0.75 and 0.25.
    const float linear[4][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {-1, 1, 0, 0}, {1, 0, 0, 0}};
    const float bSpline[4][4] = {{-1.0f / 6, 0.5f, -0.5f, 1.0f / 6},
                                 {0.5f, -1, 0.5f, 0},
                                 {-0.5f, 0, 0.5f, 0},
                                 {1.0f / 6, 2.0f / 3, 1.0f / 6, 0}};
    const float catmullRom[4][4] = {
        {-0.5f, 1.5f, -1.5f, 0.5f}, {1, -2.5f, 2, -0.5f}, {-0.5f, 0, 0.5f, 0}, {0, 1, 0, 0}};
    const float bezier[4][4] = {{-1, 3, -3, 1}, {3, -6, 3, 0}, {-3, 3, 0, 0}, {1, 0, 0, 0}};
    expectRows(CubicBasisf::linear(), linear);
    expectRows(CubicBasisf::bSpline(), bSpline);
    expectRows(CubicBasisf::catmullRom(), catmullRom);
    expectRows(CubicBasisf::bezier(), bezier);
    EXPECT_EQ(CubicBasisf::linear().step, 1u);
    EXPECT_EQ(CubicBasisf::bSpline().step, 1u);
    EXPECT_EQ(CubicBasisf::catmullRom().step, 1u);
    EXPECT_EQ(CubicBasisf::bezier().step, 3u);
    // Made once: every call hands back the same object.
    EXPECT_EQ(&CubicBasisf::linear(), &CubicBasisf::linear());
    EXPECT_EQ(&CubicBasisd::bSpline(), &CubicBasisd::bSpline());
}

TEST(CubicBasis, EqualityNeedsTheSameStepAndEveryEntry)
{
    const auto bases = allBases();
    for (size_t a = 0; a < bases.size(); ++a)
    {
        // Pairs are compared in both orders and with themselves, and the two operators must give
        // opposite answers each time.
        for (size_t b = 0; b < bases.size(); ++b)
        {
            EXPECT_EQ(bases[a].basis == bases[b].basis, a == b) << bases[a].name << " vs " << bases[b].name;
            EXPECT_EQ(bases[a].basis != bases[b].basis, a != b) << bases[a].name << " vs " << bases[b].name;
        }
    }

    const CubicBasisf copy(CubicBasisf::linear().matrix, CubicBasisf::linear().step);
    EXPECT_EQ(copy, CubicBasisf::linear());
    // The matrix is the same and the step alone differs, which is enough to make the bases
    // unequal.
    EXPECT_NE(CubicBasisf(CubicBasisf::linear().matrix, 2), CubicBasisf::linear());

    CubicBasisf changed = CubicBasisf::linear();
    // This entry is 0 in the linear basis. So small a change still counts, which shows that
    // equality has no tolerance.
    changed.matrix[0][3] = 1e-30f;
    EXPECT_NE(changed, CubicBasisf::linear());

    CubicBasisf withNaN = CubicBasisf::linear();
    withNaN.matrix[1][2] = std::numeric_limits<float>::quiet_NaN();
    // NaN is unequal to itself, so this basis is too. A shortcut that compares addresses first
    // would break this.
    EXPECT_FALSE(withNaN == withNaN);
    EXPECT_TRUE(withNaN != withNaN);
    EXPECT_NE(withNaN, CubicBasisf::linear());
}

TEST(CubicBasis, LinearWeightsBlendTheFirstTwoValues)
{
    float w[4];
    CubicBasisf::linear().weights(0.0f, w[0], w[1], w[2], w[3]);
    EXPECT_EQ(w[0], 1.0f);
    EXPECT_EQ(w[1], 0.0f);
    EXPECT_EQ(w[2], 0.0f);
    EXPECT_EQ(w[3], 0.0f);
    CubicBasisf::linear().weights(1.0f, w[0], w[1], w[2], w[3]);
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_EQ(w[1], 1.0f);
    EXPECT_EQ(w[2], 0.0f);
    EXPECT_EQ(w[3], 0.0f);
    // The linear weights have constant slopes, so the result doesn't depend on the 0.25 chosen
    // here.
    CubicBasisf::linear().derivativeWeights(0.25f, w[0], w[1], w[2], w[3]);
    EXPECT_EQ(w[0], -1.0f);
    EXPECT_EQ(w[1], 1.0f);
}

TEST(CubicBasis, EndWeightsOfTheInterpolatingBases)
{
    double w[4];
    // At t = 0 a Catmull-Rom curve is at the second value and at t = 1 at the third, while a
    // Bezier curve runs from the first to the last.
    CubicBasisd::catmullRom().weights(0.0, w[0], w[1], w[2], w[3]);
    EXPECT_EQ(w[1], 1.0);
    CubicBasisd::catmullRom().weights(1.0, w[0], w[1], w[2], w[3]);
    EXPECT_EQ(w[2], 1.0);
    CubicBasisd::bezier().weights(0.0, w[0], w[1], w[2], w[3]);
    EXPECT_EQ(w[0], 1.0);
    CubicBasisd::bezier().weights(1.0, w[0], w[1], w[2], w[3]);
    EXPECT_EQ(w[3], 1.0);
    CubicBasisd::bSpline().weights(0.0, w[0], w[1], w[2], w[3]);
    // A B-spline blends three values at t = 0 and passes through none of them in general. The
    // sixths and thirds have no exact binary form, hence the tolerance.
    EXPECT_NEAR(w[0], 1.0 / 6, 1e-15);
    EXPECT_NEAR(w[1], 2.0 / 3, 1e-15);
    EXPECT_NEAR(w[2], 1.0 / 6, 1e-15);
    EXPECT_EQ(w[3], 0.0);
}

TEST(CubicBasis, WeightsArePartitionsOfUnity)
{
    for (const auto& [name, basis] : allBases())
    {
        for (float t : {0.0f, 0.1f, 0.3f, 0.5f, 0.77f, 1.0f})
        {
            float w[4], d[4];
            basis.weights(t, w[0], w[1], w[2], w[3]);
            basis.derivativeWeights(t, d[0], d[1], d[2], d[3]);
            // Weights that sum to 1 make the curve move along when all control values are shifted
            // by the same amount. The slopes of a constant sum are 0, as the next check requires.
            EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1.0f, 1e-6f) << name << " at " << t;
            EXPECT_NEAR(d[0] + d[1] + d[2] + d[3], 0.0f, 1e-6f) << name << " at " << t;

            // The derivative weights are the slopes of the weights.
            const float h = 1e-3f;
            float a[4], b[4];
            // A central difference over 2h = 0.002. At t = 0 and t = 1 it samples slightly outside
            // [0, 1], so weights() has to work there too. Dividing by so small a step enlarges
            // float rounding, which is why the tolerance is as wide as 0.01.
            basis.weights(t - h, a[0], a[1], a[2], a[3]);
            basis.weights(t + h, b[0], b[1], b[2], b[3]);
            for (int j = 0; j < 4; ++j)
            {
                EXPECT_NEAR((b[j] - a[j]) / (2 * h), d[j], 1e-2f) << name << " weight " << j << " at " << t;
            }
        }
    }
}
