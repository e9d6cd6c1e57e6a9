/*
 * Answers reads at an arbitrary time from the reads at single samples. Each read asks the matching
 * interval method for two neighbouring sample indices and a weight x, returns one sample untouched
 * when x is exactly 0 or 1, and otherwise reads both and blends them. Bounds are blended here by
 * component; transforms, attributes and objects share blendOrNearer.
 */
#include "ZedraScene/SampledSceneInterface.h"

#include "TransformDataAlgo.h"

#include "Zedra/Exception.h"
#include "Zedra/ObjectInterpolator.h"
#include "Zedra/TypedData.h"

namespace ZedraScene
{

const Zedra::RunTimeTyped::TypeDescription<SampledSceneInterface> SampledSceneInterface::g_typeDescription;

SampledSceneInterface::~SampledSceneInterface() = default;

namespace
{

// The blend of two samples, or the nearer one (the later at exactly one half) when the type has
// no interpolation.
Zedra::ConstObjectPtr blendOrNearer(const Zedra::ConstObjectPtr& a, const Zedra::ConstObjectPtr& b, double x,
                                    bool dataOnly)
{
    Zedra::ConstObjectPtr blended = Zedra::linearObjectInterpolation(a.get(), b.get(), x);
    // With dataOnly set, a blend that is not Data is dropped in favour of a sample, which keeps
    // the static cast in readTransform valid.
    if (blended && (!dataOnly || blended->isInstanceOf(Zedra::DataTypeId)))
    {
        return blended;
    }
    // For example x = 0.3 gives a, and x = 0.5 gives b.
    return x >= 0.5 ? b : a;
}

} // namespace

Imath::Box3d SampledSceneInterface::readBound(double time) const
{
    std::size_t floorIndex = 0, ceilIndex = 0;
    const double x = boundSampleInterval(time, floorIndex, ceilIndex);
    // An exact 0 or 1 means one sample is enough, which saves the second read and keeps the stored
    // value free of rounding.
    if (x == 0)
    {
        return readBoundAtSample(floorIndex);
    }
    if (x == 1)
    {
        return readBoundAtSample(ceilIndex);
    }
    const Imath::Box3d a = readBoundAtSample(floorIndex);
    const Imath::Box3d b = readBoundAtSample(ceilIndex);
    Imath::Box3d result;
    // Each corner moves on its own: a minimum of 2 in a and 4 in b with x = 0.25 gives 2.5.
    for (int i = 0; i < 3; ++i)
    {
        result.min[i] = a.min[i] + (b.min[i] - a.min[i]) * x;
        result.max[i] = a.max[i] + (b.max[i] - a.max[i]) * x;
    }
    return result;
}

Zedra::ConstDataPtr SampledSceneInterface::readTransform(double time) const
{
    std::size_t floorIndex = 0, ceilIndex = 0;
    const double x = transformSampleInterval(time, floorIndex, ceilIndex);
    if (x == 0)
    {
        return readTransformAtSample(floorIndex);
    }
    if (x == 1)
    {
        return readTransformAtSample(ceilIndex);
    }
    const Zedra::ConstDataPtr a = readTransformAtSample(floorIndex);
    const Zedra::ConstDataPtr b = readTransformAtSample(ceilIndex);
    // Both samples are Data already, so the cast holds for the fallback as well as for the blend.
    return boost::static_pointer_cast<const Zedra::Data>(blendOrNearer(a, b, x, true));
}

// The transform data is blended first and converted afterwards, so matrices themselves are not
// interpolated unless the data is stored as matrices.
Imath::M44d SampledSceneInterface::readTransformAsMatrix(double time) const
{
    return Detail::transformDataToMatrix(readTransform(time).get(), "Unsupported transform data type");
}

Zedra::ConstObjectPtr SampledSceneInterface::readAttribute(const Name& name, double time) const
{
    std::size_t floorIndex = 0, ceilIndex = 0;
    const double x = attributeSampleInterval(name, time, floorIndex, ceilIndex);
    if (x == 0)
    {
        return readAttributeAtSample(name, floorIndex);
    }
    if (x == 1)
    {
        return readAttributeAtSample(name, ceilIndex);
    }
    // The blend may be of any object type here, so dataOnly is false and no cast follows.
    const Zedra::ConstObjectPtr a = readAttributeAtSample(name, floorIndex);
    const Zedra::ConstObjectPtr b = readAttributeAtSample(name, ceilIndex);
    return blendOrNearer(a, b, x, false);
}

Zedra::ConstObjectPtr SampledSceneInterface::readObject(double time, const Zedra::Canceller* canceller) const
{
    std::size_t floorIndex = 0, ceilIndex = 0;
    const double x = objectSampleInterval(time, floorIndex, ceilIndex);
    if (x == 0)
    {
        return readObjectAtSample(floorIndex, canceller);
    }
    if (x == 1)
    {
        return readObjectAtSample(ceilIndex, canceller);
    }
    // Between samples two whole objects are read, each with the canceller; the blend itself does
    // not receive it.
    const Zedra::ConstObjectPtr a = readObjectAtSample(floorIndex, canceller);
    const Zedra::ConstObjectPtr b = readObjectAtSample(ceilIndex, canceller);
    return blendOrNearer(a, b, x, false);
}

} // namespace ZedraScene
