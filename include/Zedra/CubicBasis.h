#pragma once

#include "Zedra/Export.h"

#include <Imath/ImathMatrix.h>

namespace Zedra
{

/// A cubic basis: the 4x4 matrix that turns four control values into a cubic segment, and the
/// number of control values to advance from one segment to the next. Row i of the matrix holds the
/// coefficients of t^(3-i), column j belongs to control value j, so the weight of control value j
/// at t is M[0][j] t^3 + M[1][j] t^2 + M[2][j] t + M[3][j].
template <typename T> class ZEDRA_API CubicBasis
{
public:
    using BaseType = T;
    using MatrixType = Imath::Matrix44<T>;

    MatrixType matrix;
    unsigned step;

    CubicBasis(const MatrixType& basisMatrix, unsigned basisStep) : matrix(basisMatrix), step(basisStep) {}

    /// Exact comparison entry by entry: a NaN entry never compares equal, so such a basis is not
    /// mistaken for one of the standard ones.
    bool operator==(const CubicBasis& other) const
    {
        if (step != other.step)
        {
            return false;
        }
        for (int i = 0; i < 4; ++i)
        {
            for (int j = 0; j < 4; ++j)
            {
                if (!(matrix[i][j] == other.matrix[i][j]))
                {
                    return false;
                }
            }
        }
        return true;
    }

    bool operator!=(const CubicBasis& other) const { return !(*this == other); }

    /// Weights of the four control values at parameter t.
    template <typename S> void weights(S t, S& w0, S& w1, S& w2, S& w3) const
    {
        const S t2 = t * t;
        const S t3 = t2 * t;
        w0 = weight(0, t, t2, t3);
        w1 = weight(1, t, t2, t3);
        w2 = weight(2, t, t2, t3);
        w3 = weight(3, t, t2, t3);
    }

    /// Derivatives with respect to t of the weights of the four control values.
    template <typename S> void derivativeWeights(S t, S& w0, S& w1, S& w2, S& w3) const
    {
        const S t2 = t * t;
        w0 = derivativeWeight(0, t, t2);
        w1 = derivativeWeight(1, t, t2);
        w2 = derivativeWeight(2, t, t2);
        w3 = derivativeWeight(3, t, t2);
    }

    /// Piecewise linear: two control values per segment, advancing by one.
    static const CubicBasis& linear()
    {
        static const CubicBasis basis(MatrixType(0, 0, 0, 0, 0, 0, 0, 0, -1, 1, 0, 0, 1, 0, 0, 0), 1);
        return basis;
    }

    /// Uniform cubic B-spline.
    static const CubicBasis& bSpline()
    {
        static const CubicBasis basis(MatrixType(T(-1) / T(6), T(1) / T(2), T(-1) / T(2), T(1) / T(6), //
                                                 T(1) / T(2), T(-1), T(1) / T(2), T(0),                //
                                                 T(-1) / T(2), T(0), T(1) / T(2), T(0),                //
                                                 T(1) / T(6), T(2) / T(3), T(1) / T(6), T(0)),
                                      1);
        return basis;
    }

    /// Catmull-Rom: interpolates the second and third control values of each segment.
    static const CubicBasis& catmullRom()
    {
        static const CubicBasis basis(MatrixType(T(-1) / T(2), T(3) / T(2), T(-3) / T(2), T(1) / T(2), //
                                                 T(1), T(-5) / T(2), T(2), T(-1) / T(2),               //
                                                 T(-1) / T(2), T(0), T(1) / T(2), T(0),                //
                                                 T(0), T(1), T(0), T(0)),
                                      1);
        return basis;
    }

    /// Cubic Bezier (Bernstein polynomials); segments share their end control values.
    static const CubicBasis& bezier()
    {
        static const CubicBasis basis(MatrixType(-1, 3, -3, 1, 3, -6, 3, 0, -3, 3, 0, 0, 1, 0, 0, 0), 3);
        return basis;
    }

private:
    template <typename S> S weight(int j, S t, S t2, S t3) const
    {
        return S(matrix[0][j]) * t3 + S(matrix[1][j]) * t2 + S(matrix[2][j]) * t + S(matrix[3][j]);
    }

    template <typename S> S derivativeWeight(int j, S t, S t2) const
    {
        return S(3) * S(matrix[0][j]) * t2 + S(2) * S(matrix[1][j]) * t + S(matrix[2][j]);
    }
};

using CubicBasisf = CubicBasis<float>;
using CubicBasisd = CubicBasis<double>;

} // namespace Zedra
