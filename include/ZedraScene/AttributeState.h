#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/StateRenderable.h"

#include "Zedra/CompoundData.h"

namespace ZedraScene
{

/// Named attributes, each set on the renderer when rendered. The compound is never null and may
/// be shared with other owners, who then see each other's edits.
class ZEDRASCENE_API AttributeState : public StateRenderable
{
public:
    ZEDRA_DECLARE_OBJECT(AttributeState, StateRenderable)

    /// A new compound holding a copy of the map; the data values stay shared with `attributes`.
    explicit AttributeState(const Zedra::CompoundDataMap& attributes = Zedra::CompoundDataMap());
    /// Keeps `attributes` itself; null gives a new empty compound.
    explicit AttributeState(Zedra::CompoundDataPtr attributes);
    ~AttributeState() override;

    Zedra::CompoundDataMap& attributes() { return m_attributes->writable(); }
    const Zedra::CompoundDataMap& attributes() const { return m_attributes->readable(); }
    Zedra::CompoundData* attributesData() { return m_attributes.get(); }
    const Zedra::CompoundData* attributesData() const { return m_attributes.get(); }

    /// One `Renderer::setAttribute` per entry with the stored value itself, in the map's order.
    void render(Renderer* renderer) const override;

    static const unsigned int m_ioVersion = 0;

private:
    Zedra::CompoundDataPtr m_attributes;
};

ZEDRA_DECLARE_PTR(AttributeState)

} // namespace ZedraScene
