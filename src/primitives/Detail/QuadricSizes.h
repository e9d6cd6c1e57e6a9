#pragma once

// What the sphere and the disk share: their variable sizes and their radius and sweep tests.

#include "ZedraScene/PrimitiveVariable.h"

#include <cmath>
#include <cstddef>

namespace ZedraScene
{
namespace Detail
{

inline size_t quadricVariableSize(PrimitiveVariable::Interpolation interpolation)
{
    switch (interpolation)
    {
    case PrimitiveVariable::Constant:
    case PrimitiveVariable::Uniform:
        return 1;
    case PrimitiveVariable::Vertex:
    case PrimitiveVariable::Varying:
    case PrimitiveVariable::FaceVarying:
        return 4;
    default:
        return 0;
    }
}

/// A radius that is positive by more than float rounding.
inline bool validQuadricRadius(float radius)
{
    return radius > 1.1920929e-7f;
}

/// A sweep of more than a sliver of a degree, either way round.
inline bool validQuadricSweep(float thetaMax)
{
    return !(std::fabs(double(thetaMax)) < 1e-6);
}

} // namespace Detail
} // namespace ZedraScene
