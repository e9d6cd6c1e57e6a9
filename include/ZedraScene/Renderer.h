#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/PrimitiveVariable.h"
#include "ZedraScene/TypeIds.h"

#include "Zedra/CompoundData.h"
#include "Zedra/CubicBasis.h"
#include "Zedra/MurmurHash.h"
#include "Zedra/RunTimeTyped.h"
#include "Zedra/TypedData.h"

#include <Imath/ImathBox.h>
#include <Imath/ImathMatrix.h>

#include <set>
#include <string>

namespace ZedraScene
{

class ZEDRASCENE_API Renderer;
ZEDRA_DECLARE_PTR(Renderer)

/// What renderable objects describe themselves to. The library holds no implementation: callers
/// supply one. The order of the operations is part of the interface; the reserved operations keep
/// their places, take no arguments and are called by nothing in the library. End operations are
/// called from the scope guards' destructors and must not throw.
class ZEDRASCENE_API Renderer : public Zedra::RunTimeTyped
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(Renderer, Zedra::RunTimeTyped)

    Renderer();
    ~Renderer() override;

    /// Geometry that a renderer may expand later.
    class Procedural : public Zedra::RefCounted
    {
    public:
        Procedural();
        ~Procedural() override;

        virtual Imath::Box3f bound() const = 0;
        virtual void render(Renderer* renderer) const = 0;
        virtual Zedra::MurmurHash hash() const = 0;

        /// The infinite box.
        static const Imath::Box3f noBound;
    };
    ZEDRA_DECLARE_PTR(Procedural)

    /// A procedural naming an external file for the renderer to load. Immutable; the parameter
    /// values are shared with the map it was built from.
    class ExternalProcedural : public Procedural
    {
    public:
        ExternalProcedural(const std::string& fileName, const Imath::Box3f& bound,
                           const Zedra::CompoundDataMap& parameters);
        ~ExternalProcedural() override;

        const std::string& fileName() const { return m_fileName; }
        const Zedra::CompoundDataMap& parameters() const { return m_parameters; }

        Imath::Box3f bound() const override { return m_bound; }
        /// Does nothing: the renderer loads the file.
        void render(Renderer* renderer) const override;
        /// The file name and then each parameter's name and data, in the map's order; the bound
        /// is not hashed.
        Zedra::MurmurHash hash() const override;

    private:
        std::string m_fileName;
        Imath::Box3f m_bound;
        Zedra::CompoundDataMap m_parameters;
    };
    ZEDRA_DECLARE_PTR(ExternalProcedural)

    virtual void setOption(const std::string& name, Zedra::ConstDataPtr value) = 0;
    virtual void reserved2() = 0;
    virtual void camera(const std::string& name, const Zedra::CompoundDataMap& parameters) = 0;
    virtual void output(const std::string& name, const std::string& type, const std::string& data,
                        const Zedra::CompoundDataMap& parameters) = 0;
    virtual void worldBegin() = 0;
    virtual void worldEnd() = 0;
    virtual void transformBegin() = 0;
    virtual void transformEnd() = 0;
    virtual void reserved9() = 0;
    virtual void reserved10() = 0;
    virtual void reserved11() = 0;
    virtual void reserved12() = 0;
    virtual void concatenateTransform(const Imath::M44f& matrix) = 0;
    virtual void coordinateSystem(const std::string& name) = 0;
    virtual void attributeBegin() = 0;
    virtual void attributeEnd() = 0;
    virtual void setAttribute(const std::string& name, Zedra::ConstDataPtr value) = 0;
    virtual void reserved18() = 0;
    virtual void shader(const std::string& type, const std::string& name,
                        const Zedra::CompoundDataMap& parameters) = 0;
    virtual void light(const std::string& name, const std::string& handle,
                       const Zedra::CompoundDataMap& parameters) = 0;
    virtual void reserved21() = 0;
    /// The times ascend.
    virtual void motionBegin(const std::set<float>& times) = 0;
    virtual void motionEnd() = 0;
    virtual void points(size_t numPoints, const PrimitiveVariableMap& variables) = 0;
    virtual void disk(float radius, float z, float thetaMax, const PrimitiveVariableMap& variables) = 0;
    virtual void curves(const Zedra::CubicBasisf& basis, bool periodic,
                        Zedra::ConstIntVectorDataPtr numVertices, const PrimitiveVariableMap& variables) = 0;
    virtual void reserved27() = 0;
    virtual void sphere(float radius, float zMin, float zMax, float thetaMax,
                        const PrimitiveVariableMap& variables) = 0;
    virtual void reserved29() = 0;
    /// Corners and creases are not passed.
    virtual void mesh(Zedra::ConstIntVectorDataPtr verticesPerFace, Zedra::ConstIntVectorDataPtr vertexIds,
                      const std::string& interpolation, const PrimitiveVariableMap& variables) = 0;
    virtual void nurbs(int uOrder, Zedra::ConstFloatVectorDataPtr uKnot, float uMin, float uMax, int vOrder,
                       Zedra::ConstFloatVectorDataPtr vKnot, float vMin, float vMax,
                       const PrimitiveVariableMap& variables) = 0;
    virtual void patchMesh(const Zedra::CubicBasisf& uBasis, const Zedra::CubicBasisf& vBasis, int uPoints,
                           bool uPeriodic, int vPoints, bool vPeriodic,
                           const PrimitiveVariableMap& variables) = 0;
    virtual void reserved33() = 0;
    /// The renderer may hold on to the procedural.
    virtual void procedural(ProceduralPtr procedural) = 0;
    virtual void reserved35() = 0;
    virtual void reserved36() = 0;
    virtual void reserved37() = 0;
    /// May return null.
    virtual Zedra::DataPtr command(const std::string& name, const Zedra::CompoundDataMap& parameters) = 0;
    virtual void editBegin(const std::string& name, const Zedra::CompoundDataMap& parameters) = 0;
    virtual void editEnd() = 0;

private:
    static const Zedra::RunTimeTyped::TypeDescription<Renderer> g_typeDescription;
};

namespace Detail
{

/// The shared form of the counted scope guards: holds a reference to the renderer while it is
/// inside the block, and leaves the block when destroyed.
template <void (Renderer::*End)()> class RendererBlock
{
public:
    RendererBlock(const RendererBlock&) = delete;
    RendererBlock& operator=(const RendererBlock&) = delete;

    ~RendererBlock()
    {
        if (m_renderer)
        {
            (m_renderer.get()->*End)();
        }
    }

protected:
    RendererBlock() = default;

    /// Calls `begin` and only then holds the renderer, so a begin that throws leaves nothing to end.
    template <typename Begin> void enter(RendererPtr renderer, Begin&& begin)
    {
        begin(renderer.get());
        m_renderer = std::move(renderer);
    }

private:
    RendererPtr m_renderer;
};

} // namespace Detail

/// Brackets calls in `attributeBegin` and `attributeEnd` when `active` and the renderer is not null.
class ZEDRASCENE_API AttributeBlock : public Detail::RendererBlock<&Renderer::attributeEnd>
{
public:
    AttributeBlock(RendererPtr renderer, bool active = true);
};

/// Brackets calls in `transformBegin` and `transformEnd`.
class ZEDRASCENE_API TransformBlock : public Detail::RendererBlock<&Renderer::transformEnd>
{
public:
    TransformBlock(RendererPtr renderer, bool active = true);
};

/// Brackets calls in `worldBegin` and `worldEnd`.
class ZEDRASCENE_API WorldBlock : public Detail::RendererBlock<&Renderer::worldEnd>
{
public:
    WorldBlock(RendererPtr renderer, bool active = true);
};

/// Brackets calls in `motionBegin` and `motionEnd`, only when there is more than one time.
class ZEDRASCENE_API MotionBlock : public Detail::RendererBlock<&Renderer::motionEnd>
{
public:
    MotionBlock(RendererPtr renderer, const std::set<float>& times, bool active = true);
};

/// Brackets calls in `editBegin` and `editEnd`. Holds the plain pointer without a reference.
class ZEDRASCENE_API EditBlock
{
public:
    EditBlock(Renderer* renderer, const std::string& name, const Zedra::CompoundDataMap& parameters);
    ~EditBlock();
    EditBlock(const EditBlock&) = delete;
    EditBlock& operator=(const EditBlock&) = delete;

private:
    Renderer* m_renderer;
};

} // namespace ZedraScene
