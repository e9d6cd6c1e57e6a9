#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/SceneInterface.h"

#include <cstddef>

namespace ZedraScene
{

class ZEDRASCENE_API SampledSceneInterface;
ZEDRA_DECLARE_PTR(SampledSceneInterface)

/// A scene whose bounds, transforms, attributes and objects are stored as samples at discrete
/// times. A read at a time finds the two samples around it and blends them, or takes one of them
/// alone when the interval's fraction is exactly 0 or 1. Each kind of data, and each attribute,
/// has its own sample times.
class ZEDRASCENE_API SampledSceneInterface : public SceneInterface
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(SampledSceneInterface, SceneInterface)

    ~SampledSceneInterface() override = 0;

    virtual std::size_t numBoundSamples() const = 0;
    virtual std::size_t numTransformSamples() const = 0;
    virtual std::size_t numAttributeSamples(const Name& name) const = 0;
    virtual std::size_t numObjectSamples() const = 0;

    virtual double boundSampleTime(std::size_t sampleIndex) const = 0;
    virtual double transformSampleTime(std::size_t sampleIndex) const = 0;
    virtual double attributeSampleTime(const Name& name, std::size_t sampleIndex) const = 0;
    virtual double objectSampleTime(std::size_t sampleIndex) const = 0;

    virtual Imath::Box3d readBoundAtSample(std::size_t sampleIndex) const = 0;
    virtual Zedra::ConstDataPtr readTransformAtSample(std::size_t sampleIndex) const = 0;
    virtual Imath::M44d readTransformAsMatrixAtSample(std::size_t sampleIndex) const = 0;
    virtual Zedra::ConstObjectPtr readAttributeAtSample(const Name& name, std::size_t sampleIndex) const = 0;
    virtual Zedra::ConstObjectPtr readObjectAtSample(std::size_t sampleIndex,
                                                     const Zedra::Canceller* canceller = nullptr) const = 0;

    /// The samples at or before (floor) and at or after (ceil) `time`, and how far the time lies
    /// from floor towards ceil, in [0, 1].
    virtual double boundSampleInterval(double time, std::size_t& floorIndex,
                                       std::size_t& ceilIndex) const = 0;
    virtual double transformSampleInterval(double time, std::size_t& floorIndex,
                                           std::size_t& ceilIndex) const = 0;
    virtual double attributeSampleInterval(const Name& name, double time, std::size_t& floorIndex,
                                           std::size_t& ceilIndex) const = 0;
    virtual double objectSampleInterval(double time, std::size_t& floorIndex,
                                        std::size_t& ceilIndex) const = 0;

    /// Each of the six numbers blended on its own; the result is not repaired.
    Imath::Box3d readBound(double time) const override;
    /// The blend of the two samples, or the nearer one when they do not interpolate.
    Zedra::ConstDataPtr readTransform(double time) const override;
    Imath::M44d readTransformAsMatrix(double time) const override;
    Zedra::ConstObjectPtr readAttribute(const Name& name, double time) const override;
    Zedra::ConstObjectPtr readObject(double time, const Zedra::Canceller* canceller = nullptr) const override;

private:
    static const Zedra::RunTimeTyped::TypeDescription<SampledSceneInterface> g_typeDescription;
};

} // namespace ZedraScene
