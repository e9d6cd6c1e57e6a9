#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/Primitive.h"
#include "ZedraScene/VisibleRenderable.h"

#include <Imath/ImathBox.h>

#include <map>

namespace ZedraScene
{

class ZEDRASCENE_API MotionPrimitive;
ZEDRA_DECLARE_PTR(MotionPrimitive)

/// One moving primitive for motion blur: snapshots of a primitive at points in time. The
/// primitives are held, not copied: a caller keeping a pointer to a snapshot shares it.
///
/// Saved as the container "MotionPrimitive" (version 0) holding a directory "snapshots" with one
/// directory per snapshot in time order, named "0", "1", ..., each holding the float "time" and the
/// object "primitive".
class ZEDRASCENE_API MotionPrimitive : public VisibleRenderable
{
public:
    ZEDRA_DECLARE_OBJECT(MotionPrimitive, VisibleRenderable)

    using SnapshotMap = std::map<float, PrimitivePtr>;

    /// No snapshots.
    MotionPrimitive();
    ~MotionPrimitive() override;

    /// The snapshots by time. Callers may edit the map directly; every entry must hold a primitive.
    SnapshotMap& snapshots() { return m_snapshots; }
    const SnapshotMap& snapshots() const { return m_snapshots; }

    /// Sets the snapshot at `time`, replacing one at exactly that time. Throws
    /// `Zedra::InvalidArgumentException` for a null primitive.
    void addSnapshot(float time, PrimitivePtr primitive);
    /// Removes the snapshot at exactly `time`, if any.
    void removeSnapshot(float time);
    /// Removes every snapshot holding this very primitive (not an equal one).
    void removeSnapshot(ConstPrimitivePtr primitive);

    /// The box around the bounds of all snapshots; the empty box without any.
    Imath::Box3f bound() const override;
    /// A single snapshot renders as itself. Several render inside one motion block with their
    /// times, after checking that they are of one type with the same variable sizes (throwing
    /// `Zedra::Exception` before any call otherwise).
    void render(Renderer* renderer) const override;

    static const unsigned int m_ioVersion = 0;

private:
    SnapshotMap m_snapshots;
};

} // namespace ZedraScene
