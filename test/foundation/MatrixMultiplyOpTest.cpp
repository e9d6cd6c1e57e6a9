/*
 * Checks that the operator transforms V3f and V3d data by the matrix it is given, and that the
 * interpretation stored in the data picks the kind of transform. The tests set the matrix and
 * input parameters, call operate() and compare the result with values worked out by hand. The copy
 * switch decides whether a new object comes back or the input itself is changed, so some tests
 * also look at the input afterwards.
 */
#include "Zedra/MatrixMultiplyOp.h"

#include "Zedra/Exception.h"

#include <gtest/gtest.h>

using namespace Zedra;

namespace
{

// Scales x by 2 and z by 4, then moves by (10, 20, 30).
Imath::M44f scaleAndMove()
{
    Imath::M44f matrix;
    matrix.setScale(Imath::V3f(2, 1, 4));
    Imath::M44f move;
    move.setTranslation(Imath::V3f(10, 20, 30));
    // Imath multiplies row vectors from the left, so the left matrix acts first: (1, 1, 1) scales
    // to (2, 1, 4) and then moves to (12, 21, 34). With the factors swapped the move would be
    // scaled too, giving (22, 21, 124).
    return matrix * move;
}

} // namespace

TEST(MatrixMultiplyOpTest, TransformsByInterpretation)
{
    const Imath::V3f v(1, 1, 1);
    struct Case
    {
        GeometricData::Interpretation interpretation;
        Imath::V3f expected;
    };
    // Only points take the translation. Normals use the inverse transpose of the 3x3 part, so a
    // scale of 2 becomes 0.5 and a scale of 4 becomes 0.25, and the result is not normalised. The
    // last three interpretations pass through unchanged.
    const Case cases[] = {
        {GeometricData::Point, Imath::V3f(12, 21, 34)},
        {GeometricData::Vector, Imath::V3f(2, 1, 4)},
        {GeometricData::Normal, Imath::V3f(0.5f, 1, 0.25f)},
        {GeometricData::None, v},
        {GeometricData::UV, v},
        {GeometricData::Color, v},
    };
    for (const Case& c : cases)
    {
        MatrixMultiplyOpPtr op = new MatrixMultiplyOp;
        op->matrixParameter()->setValue(new M44fData(scaleAndMove()));
        op->inputParameter()->setValue(new V3fVectorData({v, v}, c.interpretation));
        const V3fVectorData* result = runTimeCast<V3fVectorData>(op->operate().get());
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->readable(), (std::vector<Imath::V3f>{c.expected, c.expected})) << c.interpretation;
        EXPECT_EQ(result->getInterpretation(), c.interpretation);
    }
}

TEST(MatrixMultiplyOpTest, AcceptsEveryMatrixTypeAndPrecision)
{
    TransformationMatrixd transformation;
    transformation.translate = Imath::V3d(1, 2, 3);
    const ObjectPtr matrices[] = {
        new M44fData(Imath::M44f().setTranslation(Imath::V3f(1, 2, 3))),
        new M44dData(Imath::M44d().setTranslation(Imath::V3d(1, 2, 3))),
        new TransformationMatrixdData(transformation),
        new TransformationMatrixfData(TransformationMatrixf()),
    };
    for (const ObjectPtr& matrix : matrices)
    {
        // This matrix is default constructed and leaves the point where it is; the other three
        // move (1, 1, 1) to (2, 3, 4).
        const bool identity = matrix->typeId() == TransformationMatrixfDataTypeId;
        MatrixMultiplyOpPtr op = new MatrixMultiplyOp;
        op->matrixParameter()->setValue(matrix);
        op->inputParameter()->setValue(new V3dData(Imath::V3d(1, 1, 1), GeometricData::Point));
        const V3dData* result = runTimeCast<V3dData>(op->operate().get());
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->readable(), identity ? Imath::V3d(1, 1, 1) : Imath::V3d(2, 3, 4))
            << matrix->typeName();
    }

    // The default matrix is the identity.
    MatrixMultiplyOpPtr op = new MatrixMultiplyOp;
    op->inputParameter()->setValue(new V3fData(Imath::V3f(5, 6, 7), GeometricData::Point));
    EXPECT_EQ(runTimeCast<V3fData>(op->operate())->readable(), Imath::V3f(5, 6, 7));
}

TEST(MatrixMultiplyOpTest, CopySwitchOffChangesTheInputOnly)
{
    V3fVectorDataPtr points = new V3fVectorData({Imath::V3f(0)}, GeometricData::Point);
    // A copy shares the buffer until one side writes; the operator must not write through it.
    ConstV3fVectorDataPtr sharer = points->copy();

    MatrixMultiplyOpPtr op = new MatrixMultiplyOp;
    op->copyParameter()->setTypedValue(false);
    op->matrixParameter()->setValue(new M44fData(scaleAndMove()));
    op->inputParameter()->setValue(points);
    // Compares pointers: with the switch off the result is the input object itself.
    EXPECT_EQ(op->operate(), points);
    EXPECT_EQ(points->readable()[0], Imath::V3f(10, 20, 30));
    EXPECT_EQ(sharer->readable()[0], Imath::V3f(0));

    // With the switch on, the input stays as it was.
    op->copyParameter()->setTypedValue(true);
    const ObjectPtr result = op->operate();
    EXPECT_NE(result, points);
    EXPECT_EQ(points->readable()[0], Imath::V3f(10, 20, 30));
    // The input already holds the first result (10, 20, 30), so the second pass gives 10*2+10,
    // 20*1+20 and 30*4+30.
    EXPECT_EQ(runTimeCast<V3fVectorData>(result)->readable()[0], Imath::V3f(30, 40, 150));
}

TEST(MatrixMultiplyOpTest, RefusedInputsAndSingularNormals)
{
    MatrixMultiplyOpPtr op = new MatrixMultiplyOp;
    op->inputParameter()->setValue(new FloatVectorData({1}));
    EXPECT_THROW(op->operate(), Exception);
    // From here the input is acceptable, which leaves the 3x3 matrix as the only reason to throw.
    op->inputParameter()->setValue(new V3fData(Imath::V3f(1)));
    op->matrixParameter()->setValue(new M33fData());
    EXPECT_THROW(op->operate(), Exception);

    Imath::M44f flatten;
    flatten.setScale(Imath::V3f(1, 1, 0));
    V3fVectorDataPtr normals = new V3fVectorData({Imath::V3f(0, 0, 1)}, GeometricData::Normal);
    // Working in place makes a write that happened before the refusal visible in normals.
    op->copyParameter()->setTypedValue(false);
    op->matrixParameter()->setValue(new M44fData(flatten));
    op->inputParameter()->setValue(normals);
    try
    {
        op->operate();
        ADD_FAILURE();
    }
    catch (const Exception& e)
    {
        EXPECT_STREQ(e.what(),
                     "MatrixMultiplyOp : Cannot transform normals by a matrix whose 3x3 part is singular.");
    }
    EXPECT_EQ(normals->readable()[0], Imath::V3f(0, 0, 1));

    // Not singular, but its inverse does not fit a float: refused too, not applied as the identity.
    Imath::M44f tooThin;
    tooThin.setScale(Imath::V3f(4e18f, 4e18f, 1e-39f));
    // The determinant is about 0.016, so a test for zero alone would let this matrix pass, yet
    // 1/1e-39 is beyond the largest float, about 3.4e38.
    ASSERT_NE(Imath::M33f(4e18f, 0, 0, 0, 4e18f, 0, 0, 0, 1e-39f).determinant(), 0.0f);
    op->matrixParameter()->setValue(new M44fData(tooThin));
    EXPECT_THROW(op->operate(), Exception);
    EXPECT_EQ(normals->readable()[0], Imath::V3f(0, 0, 1));
}
