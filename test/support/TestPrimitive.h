#pragma once

// A concrete primitive for tests of the primitive base: its count for each interpolation is set
// directly, and it renders as points with its variables.

#include "ZedraScene/Primitive.h"
#include "ZedraScene/Renderer.h"

#include <array>
#include <cstdint>

namespace ZedraSceneTest
{

class TestPrimitive : public ZedraScene::Primitive
{
public:
    ZEDRA_DECLARE_OBJECT_DESCRIPTION(TestPrimitive, 999101, "TestPrimitive", ZedraScene::Primitive)

    /// Counts for Invalid, Constant, Uniform, Vertex, Varying and FaceVarying.
    using Sizes = std::array<unsigned int, 6>;

    TestPrimitive() = default;
    explicit TestPrimitive(const Sizes& sizes) : m_sizes(sizes) {}
    /// A mesh-like primitive: `faces` faces, `vertices` vertices, `faceVertices` face-vertices.
    TestPrimitive(unsigned int faces, unsigned int vertices, unsigned int faceVertices)
        : m_sizes{0, 1, faces, vertices, vertices, faceVertices}
    {
    }

    size_t variableSize(ZedraScene::PrimitiveVariable::Interpolation interpolation) const override
    {
        return m_sizes.at(size_t(interpolation));
    }

    void topologyHash(Zedra::MurmurHash& h) const override { h.appendBytes(m_sizes.data(), sizeof(m_sizes)); }

    void render(ZedraScene::Renderer* renderer) const override
    {
        renderer->points(variableSize(ZedraScene::PrimitiveVariable::Vertex), variables);
    }

    static const unsigned int m_ioVersion = 0;

private:
    Sizes m_sizes{0, 1, 0, 0, 0, 0};
};

ZEDRA_DECLARE_PTR(TestPrimitive)

inline bool TestPrimitive::isEqualTo(const Zedra::Object* other) const
{
    return Primitive::isEqualTo(other) && m_sizes == static_cast<const TestPrimitive*>(other)->m_sizes;
}

inline void TestPrimitive::hash(Zedra::MurmurHash& h) const
{
    Primitive::hash(h);
}

inline void TestPrimitive::copyFrom(const Zedra::Object* other, Zedra::Object::CopyContext* context)
{
    Primitive::copyFrom(other, context);
    m_sizes = static_cast<const TestPrimitive*>(other)->m_sizes;
}

inline void TestPrimitive::save(Zedra::Object::SaveContext* context) const
{
    Primitive::save(context);
    context->container(staticTypeName(), m_ioVersion)->writeArray("sizes", m_sizes.data(), m_sizes.size());
}

inline void TestPrimitive::load(Zedra::Object::LoadContextPtr context)
{
    Primitive::load(context);
    unsigned int ioVersion = m_ioVersion;
    unsigned int* sizes = m_sizes.data();
    context->container(staticTypeName(), ioVersion)->readArray("sizes", sizes, m_sizes.size());
}

inline void TestPrimitive::memoryUsage(Zedra::Object::MemoryAccumulator& accumulator) const
{
    Primitive::memoryUsage(accumulator);
    accumulator.accumulate(sizeof(m_sizes));
}

// One test program includes this header once, so the registration is defined once per program.
ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(TestPrimitive)

} // namespace ZedraSceneTest
