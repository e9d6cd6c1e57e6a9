#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/Transform.h"

namespace ZedraScene
{

/// A transform of one matrix, the same at every time.
class ZEDRASCENE_API MatrixTransform : public Transform
{
public:
    ZEDRA_DECLARE_OBJECT(MatrixTransform, Transform)

    explicit MatrixTransform(const Imath::M44f& matrix = Imath::M44f());
    ~MatrixTransform() override;

    /// One `Renderer::concatenateTransform` with the matrix.
    void render(Renderer* renderer) const override;
    Imath::M44f transform(float time = 0.0f) const override;

    /// Public so that callers can change it in place; the class has no accessor of its own.
    Imath::M44f matrix;

    static const unsigned int m_ioVersion = 0;
};

ZEDRA_DECLARE_PTR(MatrixTransform)

} // namespace ZedraScene
