#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/Transform.h"

#include <map>

namespace ZedraScene
{

/// A transform sampled over time for motion blur: matrices keyed by increasing time. Between two
/// snapshots the matrix is blended element by element; outside them it holds the nearest one.
class ZEDRASCENE_API MatrixMotionTransform : public Transform
{
public:
    ZEDRA_DECLARE_OBJECT(MatrixMotionTransform, Transform)

    using SnapshotMap = std::map<float, Imath::M44f>;

    MatrixMotionTransform();
    ~MatrixMotionTransform() override;

    /// Callers fill and edit the snapshots directly.
    SnapshotMap& snapshots() { return m_snapshots; }
    const SnapshotMap& snapshots() const { return m_snapshots; }

    /// Nothing without snapshots, one `concatenateTransform` for one, and otherwise every snapshot's
    /// matrix in time order inside `motionBegin` / `motionEnd`.
    void render(Renderer* renderer) const override;
    /// The identity without snapshots. A time that is not a number gives the first snapshot.
    Imath::M44f transform(float time = 0.0f) const override;

    static const unsigned int m_ioVersion = 0;

private:
    SnapshotMap m_snapshots;
};

ZEDRA_DECLARE_PTR(MatrixMotionTransform)

} // namespace ZedraScene
