/*
 * Checks the two functions that divide curves: CurvesAlgo::deleteCurves, which drops curves by
 * flag, and CurvesAlgo::segment, which builds one primitive for each key. Both have to cut
 * per-curve, per-vertex and per-segment-end variables to the same set of curves, so the inputs
 * hold recognisable numbers and the tests compare what is left. The curves from threeCurves carry
 * variables of several kinds, and a fresh set also serves to show that the input was not altered.
 * Other tests cover refused input, NaN as flag and key, cancellation and the independence of the
 * result from the number of threads.
 */
#include "ZedraScene/CurvesAlgo.h"

#include "support/CancellationTestSupport.h"
#include "support/SceneTestSupport.h"
#include "support/VectorDataSamples.h"

#include "Zedra/DataAlgo.h"
#include "Zedra/Exception.h"
#include "Zedra/TypedData.h"

#include <oneapi/tbb/global_control.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

using namespace Zedra;
using namespace ZedraScene;
using namespace ZedraSceneTest;

namespace
{

// NaN compares unequal to everything, itself included. As a flag it is therefore not zero, and as
// a key it cannot be found with plain equality.
const float notANumber = std::numeric_limits<float>::quiet_NaN();

/// Linear open curves of 2, 3 and 4 vertices with a variable of every kind: Vertex "P" (x = the
/// vertex number), an indexed Vertex "tag", Uniform "id" (the curve number) and an indexed Uniform
/// "name", Varying and FaceVarying "w" and "fv" (10 + the value number), Constant "c".
CurvesPrimitivePtr threeCurves()
{
    std::vector<Imath::V3f> p;
    // 2 + 3 + 4 = 9 vertices. Open linear curves have as many segment ends, so the varying
    // variables below take 9 values as well.
    for (int v = 0; v < 9; ++v)
    {
        p.emplace_back(float(v), 0.0f, 0.0f);
    }
    CurvesPrimitivePtr curves =
        new CurvesPrimitive(ints({2, 3, 4}), CubicBasisf::linear(), false, new V3fVectorData(p));
    // By curve the indices are 0 1, then 1 2 2, then 2 0 0 1. Deleting the middle curve leaves all
    // three values in use.
    curves->variables["tag"] = PrimitiveVariable(
        PrimitiveVariable::Vertex, new StringVectorData({"a", "b", "c"}), ints({0, 1, 1, 2, 2, 2, 0, 0, 1}));
    curves->variables["id"] = PrimitiveVariable(PrimitiveVariable::Uniform, ints({0, 1, 2}));
    // Curves 0, 1 and 2 read "y", "x" and "y". No curve refers to value 0, which shows whether
    // unreferenced values are removed.
    curves->variables["name"] = PrimitiveVariable(
        PrimitiveVariable::Uniform, new StringVectorData({"unused", "x", "y"}), ints({2, 1, 2}));
    std::vector<float> w;
    for (int i = 0; i < 9; ++i)
    {
        w.push_back(10.0f + float(i));
    }
    curves->variables["w"] = PrimitiveVariable(PrimitiveVariable::Varying, floats(w));
    curves->variables["fv"] = PrimitiveVariable(PrimitiveVariable::FaceVarying, floats(w));
    curves->variables["c"] = PrimitiveVariable(PrimitiveVariable::Constant, new FloatData(5.0f));
    return curves;
}

// Looks the variable up with at(), so a missing name throws, where operator[] would add an empty
// variable to the map.
template <typename D>
const typename D::ValueType& valuesOf(const Primitive* primitive, const std::string& name)
{
    const PrimitiveVariable& variable = primitive->variables.at(name);
    const D* data = runTimeCast<const D>(variable.data.get());
    EXPECT_TRUE(data) << name;
    static const typename D::ValueType empty;
    return data ? data->readable() : empty;
}

std::vector<int> countsOf(const CurvesPrimitive* curves)
{
    return curves->verticesPerCurve()->readable();
}

// Flags are handed to deleteCurves as an argument and need not be among the variables of the
// curves. With indices, a curve's flag is read through its index.
PrimitiveVariable uniformFlags(DataPtr flags, IntVectorDataPtr indices = nullptr)
{
    return PrimitiveVariable(PrimitiveVariable::Uniform, flags, indices);
}

} // namespace

TEST(CurvesAlgoDeleteCurvesTest, CutsEveryVariableToTheKeptCurves)
{
    CurvesPrimitivePtr curves = threeCurves();
    curves->blindData()->writable()["note"] = new StringData("kept?");
    // Delete the middle curve, with every kind of flag.
    const std::vector<PrimitiveVariable> flagsForMiddle = {
        uniformFlags(ints({0, 7, 0})),
        uniformFlags(new BoolVectorData({false, true, false})),
        uniformFlags(floats({0.0f, notANumber, -0.0f})),
        uniformFlags(floats({1.0f, 0.0f, 2.0f}), nullptr),
        uniformFlags(ints({0, 1}), ints({0, 1, 0})),
    };
    // Each entry singles out curve 1 in its own way. A value other than zero sets the flag, so 7
    // and NaN do and -0.0 does not. The indexed entry reads 0, 1, 0 through its indices.
    for (size_t i = 0; i < flagsForMiddle.size(); ++i)
    {
        SCOPED_TRACE(i);
        // Entry 3 marks the curves to keep: 1 and 2 are set and the 0 is the curve to drop. This
        // number is tied to the order of the list above, so inserting an entry before it means
        // changing it.
        const bool invert = i == 3;
        CurvesPrimitivePtr result = CurvesAlgo::deleteCurves(curves.get(), flagsForMiddle[i], invert);
        EXPECT_EQ(countsOf(result.get()), (std::vector<int>{2, 4}));
        EXPECT_EQ(result->basis(), curves->basis());
        EXPECT_FALSE(result->periodic());
        EXPECT_TRUE(result->arePrimitiveVariablesValid());
        EXPECT_EQ(result->variables.size(), curves->variables.size());

        // The deleted curve owns vertices 2, 3 and 4, so 0, 1 and 5 to 8 remain.
        const std::vector<Imath::V3f>& p = valuesOf<V3fVectorData>(result.get(), "P");
        EXPECT_EQ(
            p, (std::vector<Imath::V3f>{{0, 0, 0}, {1, 0, 0}, {5, 0, 0}, {6, 0, 0}, {7, 0, 0}, {8, 0, 0}}));
        EXPECT_EQ(static_cast<const V3fVectorData*>(result->variables["P"].data.get())->getInterpretation(),
                  GeometricData::Point);
        EXPECT_EQ(valuesOf<IntVectorData>(result.get(), "id"), (std::vector<int>{0, 2}));
        EXPECT_EQ(valuesOf<FloatVectorData>(result.get(), "w"), (std::vector<float>{10, 11, 15, 16, 17, 18}));
        EXPECT_EQ(valuesOf<FloatVectorData>(result.get(), "fv"),
                  (std::vector<float>{10, 11, 15, 16, 17, 18}));

        // Indexed variables keep the values still referred to, in order of first reference.
        EXPECT_EQ(valuesOf<StringVectorData>(result.get(), "name"), (std::vector<std::string>{"y"}));
        // Both kept curves referred to value 2, which is now value 0 of the new data; "unused" and
        // "x" are gone.
        EXPECT_EQ(result->variables["name"].indices->readable(), (std::vector<int>{0, 0}));
        EXPECT_EQ(valuesOf<StringVectorData>(result.get(), "tag"), (std::vector<std::string>{"a", "b", "c"}));
        // Taking the middle 1, 2, 2 out of the old indices leaves 0, 1, 2, 0, 0, 1. The values are
        // first met in the order a, b, c, so the new numbers equal the old ones.
        EXPECT_EQ(result->variables["tag"].indices->readable(), (std::vector<int>{0, 1, 2, 0, 0, 1}));

        // Constant variables are shared; the rest is new; blind data is not carried.
        EXPECT_EQ(result->variables["c"].data, curves->variables["c"].data);
        EXPECT_NE(result->variables["id"].data, curves->variables["id"].data);
        EXPECT_TRUE(result->blindData()->readable().empty());
    }
    EXPECT_TRUE(curves->isEqualTo(threeCurves().get()) == false); // only the blind data differs
    // With the note removed the curves equal a fresh set, so deleteCurves left its input alone.
    // The check before this one shows that isEqualTo does notice a difference in blind data.
    curves->blindData()->writable().clear();
    EXPECT_TRUE(curves->isEqualTo(threeCurves().get()));
}

TEST(CurvesAlgoDeleteCurvesTest, NoneAllAndInverted)
{
    CurvesPrimitivePtr curves = threeCurves();

    CurvesPrimitivePtr all = CurvesAlgo::deleteCurves(curves.get(), uniformFlags(ints({0, 0, 0})));
    EXPECT_EQ(countsOf(all.get()), countsOf(curves.get()));
    EXPECT_EQ(valuesOf<FloatVectorData>(all.get(), "w"), valuesOf<FloatVectorData>(curves.get(), "w"));
    // The value no curve refers to goes.
    EXPECT_EQ(valuesOf<StringVectorData>(all.get(), "name"), (std::vector<std::string>{"y", "x"}));
    // The old indices 2, 1, 2 are renumbered by first use, so "y" becomes 0 and "x" becomes 1. A
    // call that deletes nothing can thus still reorder the values of an indexed variable.
    EXPECT_EQ(all->variables["name"].indices->readable(), (std::vector<int>{0, 1, 0}));

    // Two ways to delete everything: all flags set, or no flag set and the meaning inverted.
    for (const auto& [flags, invert] : {std::pair{ints({1, 1, 1}), false}, std::pair{ints({0, 0, 0}), true}})
    {
        CurvesPrimitivePtr none = CurvesAlgo::deleteCurves(curves.get(), uniformFlags(flags), invert);
        EXPECT_EQ(none->numCurves(), 0u);
        for (const char* name : {"P", "tag", "id", "name", "w", "fv"})
        {
            SCOPED_TRACE(name);
            // With nothing left to refer to, an indexed variable comes back unindexed and with
            // empty data.
            EXPECT_FALSE(none->variables[name].indices);
            EXPECT_EQ(Zedra::size(none->variables[name].data.get()), 0u);
        }
        EXPECT_EQ(none->variables["c"].data, curves->variables["c"].data);
        EXPECT_TRUE(none->arePrimitiveVariablesValid());
    }
    // Inverted, a nonzero flag keeps its curve, and 3 serves as well as 1.
    CurvesPrimitivePtr kept = CurvesAlgo::deleteCurves(curves.get(), uniformFlags(ints({3, 3, 3})), true);
    EXPECT_EQ(countsOf(kept.get()), countsOf(curves.get()));
}

TEST(CurvesAlgoDeleteCurvesTest, PeriodicCubicCurvesKeepTheirOwnVaryingValues)
{
    // Periodic B-spline curves of 4, 5 and 6 vertices have 4, 5 and 6 varying values.
    CurvesPrimitivePtr curves = new CurvesPrimitive(ints({4, 5, 6}), CubicBasisf::bSpline(), true);
    // 4 + 5 + 6 = 15, and the curves own values 0 to 3, 4 to 8 and 9 to 14. Counted as open curves
    // they would have 2, 3 and 4 values, and the cut for the middle curve would wrongly start at
    // value 2.
    std::vector<float> w(15);
    for (size_t i = 0; i < w.size(); ++i)
    {
        w[i] = float(i);
    }
    curves->variables["w"] = PrimitiveVariable(PrimitiveVariable::Varying, floats(w));
    // Confirms the premise first: if the 15 values did not fit the curves, the checks below would
    // prove nothing.
    ASSERT_TRUE(curves->arePrimitiveVariablesValid());
    CurvesPrimitivePtr result = CurvesAlgo::deleteCurves(curves.get(), uniformFlags(ints({1, 0, 1})));
    EXPECT_EQ(result->basis(), CubicBasisf::bSpline());
    EXPECT_TRUE(result->periodic());
    EXPECT_EQ(valuesOf<FloatVectorData>(result.get(), "w"), (std::vector<float>{4, 5, 6, 7, 8}));
    EXPECT_TRUE(result->arePrimitiveVariablesValid());
}

TEST(CurvesAlgoDeleteCurvesTest, Errors)
{
    CurvesPrimitivePtr curves = threeCurves();
    const std::string requires =
        "CurvesAlgo::deleteCurves requires an Uniform [Int | Bool | Float]VectorData primitiveVariable ";
    // One message covers four faults: the wrong interpolation, an element type outside the three
    // it names, no data, and a single value where one per curve is needed. The Vertex flags have
    // the right size for 9 vertices, so only their interpolation is at fault.
    for (const PrimitiveVariable& flags :
         {PrimitiveVariable(PrimitiveVariable::Vertex, ints(std::vector<int>(9, 0))),
          uniformFlags(new V3fVectorData(std::vector<Imath::V3f>(3))), uniformFlags(nullptr),
          uniformFlags(new IntData(0))})
    {
        expectMessage<InvalidArgumentException>([&] { CurvesAlgo::deleteCurves(curves.get(), flags); },
                                                requires);
    }

    // Flags that miss a curve are refused before anything is read.
    expectMessage<InvalidArgumentException>(
        [&] {
            CurvesAlgo::deleteCurves(curves.get(), uniformFlags(ints({0, 1})));
        },
        "CurvesAlgo::deleteCurves : 2 flags given for 3 curves.");
    // With indices it is the indices that are counted, so two of them still leave the third curve
    // without a flag.
    expectMessage<InvalidArgumentException>(
        [&] {
            CurvesAlgo::deleteCurves(curves.get(), uniformFlags(ints({0, 1}), ints({0, 1})));
        },
        "CurvesAlgo::deleteCurves : 2 flags given for 3 curves.");
    // Three indices match the three curves, so this passes the count and fails on the value: only
    // flags 0 and 1 exist.
    expectMessage<InvalidArgumentException>(
        [&] {
            CurvesAlgo::deleteCurves(curves.get(), uniformFlags(ints({0, 1}), ints({0, 2, 1})));
        },
        "CurvesAlgo::deleteCurves : Flag index 2 is outside the 2 flags.");
    EXPECT_THROW(CurvesAlgo::deleteCurves(nullptr, uniformFlags(ints({}))), InvalidArgumentException);

    CurvesPrimitivePtr broken = threeCurves();
    // The flags below delete nothing, which shows that variables are checked even when all curves
    // are kept.
    broken->variables["bad"] = PrimitiveVariable(PrimitiveVariable::Invalid, ints({1}));
    expectMessage<InvalidArgumentException>(
        [&] {
            CurvesAlgo::deleteCurves(broken.get(), uniformFlags(ints({0, 0, 0})));
        },
        "CurvesAlgo::deleteCurves cannot process invalid primitive variable \"bad\"");
    // Two values cannot serve 9 vertices; copying by the curve counts would read past their end.
    broken->variables["bad"] = PrimitiveVariable(PrimitiveVariable::Vertex, ints({1, 2}));
    EXPECT_THROW(CurvesAlgo::deleteCurves(broken.get(), uniformFlags(ints({0, 0, 0}))),
                 InvalidArgumentException);

    // The canceller is polled at each variable, so curves without any are never cancelled.
    Canceller cancelled;
    cancelled.cancel();
    EXPECT_THROW(CurvesAlgo::deleteCurves(curves.get(), uniformFlags(ints({0, 0, 0})), false, &cancelled),
                 Cancelled);
    CurvesPrimitivePtr bare = new CurvesPrimitive(ints({2, 2}));
    EXPECT_EQ(
        CurvesAlgo::deleteCurves(bare.get(), uniformFlags(ints({1, 0})), false, &cancelled)->numCurves(), 1u);
}

TEST(CurvesAlgoDeleteCurvesTest, EveryVectorTypeIsCut)
{
    // One Uniform and one Vertex variable of each type on the three curves.
    CurvesPrimitivePtr curves = new CurvesPrimitive(ints({2, 3, 4}));
    // The variables differ in how their elements are stored: ints, packed bools, quaternions and
    // matrices. Deleting curve 0 removes the first value of a Uniform variable and the first two
    // of a Vertex variable.
    curves->variables["i"] =
        PrimitiveVariable(PrimitiveVariable::Uniform, sampleData<IntVectorData>({1, 2, 3}));
    curves->variables["b"] =
        PrimitiveVariable(PrimitiveVariable::Vertex, sampleData<BoolVectorData>({1, 0, 1, 0, 0, 1, 1, 0, 1}));
    curves->variables["q"] =
        PrimitiveVariable(PrimitiveVariable::Uniform, sampleData<QuatdVectorData>({1, 2, 3}));
    curves->variables["m"] =
        PrimitiveVariable(PrimitiveVariable::Vertex, sampleData<M44fVectorData>({1, 2, 3, 4, 5, 6, 7, 8, 9}));
    CurvesPrimitivePtr result = CurvesAlgo::deleteCurves(curves.get(), uniformFlags(ints({1, 0, 0})));
    EXPECT_EQ(*runTimeCast<const QuatdVectorData>(result->variables["q"].data.get()),
              *sampleData<QuatdVectorData>({2, 3}));
    // Seven of the nine bools remain, each moved two places forward in the packed vector.
    EXPECT_EQ(*runTimeCast<const BoolVectorData>(result->variables["b"].data.get()),
              *sampleData<BoolVectorData>({1, 0, 0, 1, 1, 0, 1}));
    EXPECT_EQ(*runTimeCast<const M44fVectorData>(result->variables["m"].data.get()),
              *sampleData<M44fVectorData>({3, 4, 5, 6, 7, 8, 9}));
}

TEST(CurvesAlgoSegmentTest, OneCurvesPrimitivePerKey)
{
    // Curves 0 and 2 will share a key with another curve between them, so a part has to gather
    // curves that are not neighbours.
    CurvesPrimitivePtr curves = new CurvesPrimitive(ints({2, 3, 2, 4}));
    curves->variables["key"] = PrimitiveVariable(PrimitiveVariable::Uniform, ints({7, 5, 7, 9}));
    curves->variables["id"] = PrimitiveVariable(PrimitiveVariable::Uniform, ints({0, 1, 2, 3}));
    const PrimitiveVariable key = curves->variables["key"];

    // Default keys: every distinct value.
    std::vector<CurvesPrimitivePtr> parts = CurvesAlgo::segment(curves.get(), key);
    ASSERT_EQ(parts.size(), 3u);
    std::vector<std::vector<int>> ids;
    for (const CurvesPrimitivePtr& part : parts)
    {
        ASSERT_TRUE(part);
        ids.push_back(valuesOf<IntVectorData>(part.get(), "id"));
    }
    // The parts follow the order in which the keys first appear on the curves, 7, 5, 9; they are
    // not sorted.
    EXPECT_EQ(ids, (std::vector<std::vector<int>>{{0, 2}, {1}, {3}}));
    EXPECT_EQ(countsOf(parts[0].get()), (std::vector<int>{2, 2}));

    // Given keys in their own order; a key no curve carries gets empty curves; a copy of the
    // variable finds it by value.
    const PrimitiveVariable copy(PrimitiveVariable::Uniform, ints({7, 5, 7, 9}));
    // The temporary key list lives to the end of the statement, which is long enough for the raw
    // pointer taken from it.
    parts = CurvesAlgo::segment(curves.get(), copy, ints({9, 4, 7}).get());
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(valuesOf<IntVectorData>(parts[0].get(), "id"), (std::vector<int>{3}));
    // Key 4 has to yield a primitive with no curves and not a null pointer, so that results and
    // keys stay matched by position.
    ASSERT_TRUE(parts[1]);
    EXPECT_EQ(parts[1]->numCurves(), 0u);
    EXPECT_EQ(valuesOf<IntVectorData>(parts[2].get(), "id"), (std::vector<int>{0, 2}));

    // One value on every curve: the whole, as a copy of its own.
    CurvesPrimitivePtr same = new CurvesPrimitive(ints({2, 3}));
    same->variables["key"] = PrimitiveVariable(PrimitiveVariable::Uniform, ints({4, 4}));
    parts = CurvesAlgo::segment(same.get(), same->variables["key"]);
    ASSERT_EQ(parts.size(), 1u);
    // Returning the input itself would pass the equality check below, so the pointers are compared
    // as well.
    EXPECT_NE(parts[0], same);
    EXPECT_TRUE(parts[0]->isEqualTo(same.get()));

    // NaN is a key of its own.
    CurvesPrimitivePtr withNaN = new CurvesPrimitive(ints({2, 2, 2}));
    // With plain equality curves 0 and 2 would match no key and drop out of the result. The keys
    // given below name NaN second, so its part is expected at position 1.
    withNaN->variables["key"] =
        PrimitiveVariable(PrimitiveVariable::Uniform, floats({notANumber, 1.0f, notANumber}));
    withNaN->variables["id"] = PrimitiveVariable(PrimitiveVariable::Uniform, ints({0, 1, 2}));
    parts = CurvesAlgo::segment(withNaN.get(), withNaN->variables["key"], floats({1.0f, notANumber}).get());
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(valuesOf<IntVectorData>(parts[0].get(), "id"), (std::vector<int>{1}));
    EXPECT_EQ(valuesOf<IntVectorData>(parts[1].get(), "id"), (std::vector<int>{0, 2}));
}

TEST(CurvesAlgoSegmentTest, Errors)
{
    CurvesPrimitivePtr curves = threeCurves();
    // segment looks for the variable among those of the curves by value, and no variable there
    // holds 9, 9, 9.
    const std::string notFound =
        "ZedraScene::CurvesAlgo::segment : Primitive variable not found CurvesPrimitive ";
    expectMessage<InvalidArgumentException>(
        [&] {
            CurvesAlgo::segment(curves.get(), PrimitiveVariable(PrimitiveVariable::Uniform, ints({9, 9, 9})));
        },
        notFound);
    curves->variables[""] = PrimitiveVariable(PrimitiveVariable::Uniform, ints({8, 8, 8}));
    expectMessage<InvalidArgumentException>([&] { CurvesAlgo::segment(curves.get(), curves->variables[""]); },
                                            notFound);

    // Keys are not converted to the type of the variable: the float 1 is refused although the
    // curves hold an id of 1.
    expectMessage<InvalidArgumentException>(
        [&] { CurvesAlgo::segment(curves.get(), curves->variables["id"], floats({1.0f}).get()); },
        "Segment keys type 'FloatVectorData' doesn't match primitive variable type 'IntVectorData'");
    // Bools are accepted as flags by deleteCurves, but segment refuses them as keys.
    curves->variables["flag"] =
        PrimitiveVariable(PrimitiveVariable::Uniform, new BoolVectorData({true, false, true}));
    expectMessage<Exception>([&] { CurvesAlgo::segment(curves.get(), curves->variables["flag"]); },
                             "Unexpected Data: BoolVectorData");
    // "w" has 9 values on 3 curves, so it does not name one key per curve.
    expectMessage<InvalidArgumentException>(
        [&] { CurvesAlgo::segment(curves.get(), curves->variables["w"]); },
        "ZedraScene::CurvesAlgo::segment : Primitive variable \"w\" is not Uniform.");
}

TEST(CurvesAlgoSegmentTest, SameOnAnyNumberOfThreadsAndCancellable)
{
    // 4000 curves keyed by 40 values.
    std::vector<int> counts, keys, ids;
    std::vector<float> p;
    for (int c = 0; c < 4000; ++c)
    {
        // The counts run through 2, 3 and 4, so the place where a curve's vertices start has to be
        // summed and cannot be had by multiplication.
        counts.push_back(2 + c % 3);
        // 7 and 40 share no factor, so the keys 0 to 39 all occur, 100 times each, and
        // neighbouring curves carry different keys.
        keys.push_back((c * 7) % 40);
        ids.push_back(c);
    }
    CurvesPrimitivePtr curves = new CurvesPrimitive(ints(counts));
    curves->variables["key"] = PrimitiveVariable(PrimitiveVariable::Uniform, ints(keys));
    curves->variables["id"] = PrimitiveVariable(PrimitiveVariable::Uniform, ints(ids));
    curves->variables["w"] =
        PrimitiveVariable(PrimitiveVariable::Vertex,
                          floats(std::vector<float>(curves->variableSize(PrimitiveVariable::Vertex), 1.0f)));

    std::vector<CurvesPrimitivePtr> single;
    {
        // The limit ends with this block, so the second call below runs on the default number of
        // threads.
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        single = CurvesAlgo::segment(curves.get(), curves->variables["key"]);
    }
    ASSERT_EQ(single.size(), 40u);
    const std::vector<CurvesPrimitivePtr> many = CurvesAlgo::segment(curves.get(), curves->variables["key"]);
    ASSERT_EQ(many.size(), single.size());
    for (size_t i = 0; i < many.size(); ++i)
    {
        // Compared position by position: the order of the parts must not depend on which task
        // finishes first.
        EXPECT_TRUE(many[i]->isEqualTo(single[i].get())) << i;
    }

    // Cancelled from another thread while the tasks run: the cancellation, or the whole result.
    runWhileCancelling(
        [&](const Canceller* canceller)
        {
            // Null keys ask for the distinct values found on the curves, as in the calls above, so
            // the parts can be compared with them one by one.
            const std::vector<CurvesPrimitivePtr> parts =
                CurvesAlgo::segment(curves.get(), curves->variables["key"], nullptr, canceller);
            // A failure here leaves the lambda before the loop can index past the end of the
            // expected parts.
            ASSERT_EQ(parts.size(), single.size());
            for (size_t i = 0; i < parts.size(); ++i)
            {
                EXPECT_TRUE(parts[i]->isEqualTo(single[i].get()));
            }
        },
        3, std::chrono::microseconds(200));
}
