#pragma once

namespace Zedra
{

namespace GeometricData
{

/// What the 2- and 3-vectors of geometric data stand for. The numbers are stored in files.
enum Interpretation
{
    None = 0,
    Point = 1,
    Normal = 2,
    Vector = 3,
    Color = 4,
    UV = 5,
};

} // namespace GeometricData

} // namespace Zedra
