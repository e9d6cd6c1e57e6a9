#pragma once

#include "ZedraScene/Font.h"
#include "ZedraScene/MeshPrimitive.h"

#include <Imath/ImathVec.h>

#include <cstdint>
#include <vector>

namespace ZedraScene
{

/// Collects the contours of one glyph outline as the outline is walked (FreeType's decomposition
/// calls the four path operations), flattening curves on the way, and then triangulates them. It
/// knows nothing of FreeType itself, so that it can be driven directly.
class Font::Mesher
{
public:
    using Contour = std::vector<Imath::V3f>;

    /// `tolerance` in font units; see `toleranceInFontUnits`.
    explicit Mesher(std::int64_t tolerance);

    /// U x curve tolerance truncated to whole font units, at least 1 (a tolerance of 0 would never
    /// count a curve as flat), and defined for negative, NaN and huge products.
    static std::int64_t toleranceInFontUnits(unsigned unitsPerEm, float curveTolerance);

    std::int64_t tolerance() const { return m_tolerance; }
    const std::vector<Contour>& contours() const { return m_contours; }

    /// Starts a new contour at `to`.
    void moveTo(const Imath::V3f& to);
    void lineTo(const Imath::V3f& to);
    /// The quadratic curve from the contour's last point through `control` to `to`, flattened.
    void conicTo(const Imath::V3f& control, const Imath::V3f& to);
    void cubicTo(const Imath::V3f& control1, const Imath::V3f& control2, const Imath::V3f& to);

    /// Appends to the current contour, except a point within 1e-6 in every coordinate of the
    /// contour's last one.
    void addPoint(const Imath::V3f& p);

    /// Receives the points of a flattened curve. The first is the contour's last point already.
    class BezierCallback
    {
    public:
        explicit BezierCallback(Mesher& mesher) : m_mesher(mesher), m_first(true) {}
        void operator()(const Imath::V3f& p);

    private:
        Mesher& m_mesher;
        bool m_first;
    };

    /// The triangles of the contours collected so far. Unless `reverseFill`, every contour is
    /// reversed first (so that filled outer contours run counter-clockwise). Contours of negative
    /// signed area are holes; each goes with the smallest outer contour that holds it (the first
    /// of its points off that contour's boundary lies inside), and holes that no outer contour
    /// holds are left out.
    MeshPrimitivePtr mesh(bool reverseFill) const;

private:
    /// The contour being added to, started at the current point when the outline did not start
    /// one.
    Contour& currentContour();

    std::int64_t m_tolerance;
    std::vector<Contour> m_contours;
};

} // namespace ZedraScene
