#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/StateRenderable.h"

#include <Imath/ImathMatrix.h>

namespace ZedraScene
{

/// The state that places a group or a coordinate system in space: a renderable that also answers
/// its matrix at a time. It holds nothing itself and opens no container when saved.
class ZEDRASCENE_API Transform : public StateRenderable
{
public:
    ZEDRA_DECLARE_OBJECT(Transform, StateRenderable)

    using Ptr = boost::intrusive_ptr<Transform>;
    using ConstPtr = boost::intrusive_ptr<const Transform>;

    ~Transform() override;

    /// The matrix at `time`, in the row-vector convention (translation in the fourth row).
    virtual Imath::M44f transform(float time = 0.0f) const = 0;

    static const unsigned int m_ioVersion = 0;
};

ZEDRA_DECLARE_PTR(Transform)

} // namespace ZedraScene
