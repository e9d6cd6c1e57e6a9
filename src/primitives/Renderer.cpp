/*
 * Implements the scoped blocks that open renderer state, and the procedural that refers to an
 * external file. The attribute, transform, world and motion blocks pass their begin call to a
 * common enter(), and do so only when active with a non-null renderer. EditBlock instead keeps its
 * own raw pointer to pair editBegin() with editEnd().
 */
#include "ZedraScene/Renderer.h"

#include <limits>

namespace ZedraScene
{

const Zedra::RunTimeTyped::TypeDescription<Renderer> Renderer::g_typeDescription;

Renderer::Renderer() = default;
Renderer::~Renderer() = default;

// Runs from minus to plus infinity on each axis, so every finite point lies inside.
const Imath::Box3f Renderer::Procedural::noBound(Imath::V3f(-std::numeric_limits<float>::infinity()),
                                                 Imath::V3f(std::numeric_limits<float>::infinity()));

Renderer::Procedural::Procedural() = default;
Renderer::Procedural::~Procedural() = default;

Renderer::ExternalProcedural::ExternalProcedural(const std::string& fileName, const Imath::Box3f& bound,
                                                 const Zedra::CompoundDataMap& parameters)
    : m_fileName(fileName), m_bound(bound), m_parameters(parameters)
{
}

Renderer::ExternalProcedural::~ExternalProcedural() = default;

// Issues no renderer calls: this class only stores a file name, a bound and parameters.
void Renderer::ExternalProcedural::render(Renderer*) const {}

Zedra::MurmurHash Renderer::ExternalProcedural::hash() const
{
    Zedra::MurmurHash h;
    h.append(m_fileName);
    for (const auto& [name, value] : m_parameters)
    {
        h.append(name.c_str());
        // A null value adds nothing beyond its name, so the parameter still affects the hash.
        if (value)
        {
            value->hash(h);
        }
    }
    return h;
}

AttributeBlock::AttributeBlock(RendererPtr renderer, bool active)
{
    if (active && renderer)
    {
        enter(std::move(renderer), [](Renderer* r) { r->attributeBegin(); });
    }
}

TransformBlock::TransformBlock(RendererPtr renderer, bool active)
{
    if (active && renderer)
    {
        enter(std::move(renderer), [](Renderer* r) { r->transformBegin(); });
    }
}

WorldBlock::WorldBlock(RendererPtr renderer, bool active)
{
    if (active && renderer)
    {
        enter(std::move(renderer), [](Renderer* r) { r->worldBegin(); });
    }
}

MotionBlock::MotionBlock(RendererPtr renderer, const std::set<float>& times, bool active)
{
    // Motion needs at least two distinct times; with an empty or single-entry set the block does
    // nothing.
    if (active && renderer && times.size() > 1)
    {
        enter(std::move(renderer), [&times](Renderer* r) { r->motionBegin(times); });
    }
}

EditBlock::EditBlock(Renderer* renderer, const std::string& name, const Zedra::CompoundDataMap& parameters)
    : m_renderer(nullptr)
{
    // The renderer is not owned and must outlive the block. A null one leaves m_renderer null,
    // which makes the destructor skip editEnd().
    if (renderer)
    {
        renderer->editBegin(name, parameters);
        m_renderer = renderer;
    }
}

EditBlock::~EditBlock()
{
    if (m_renderer)
    {
        m_renderer->editEnd();
    }
}

} // namespace ZedraScene
