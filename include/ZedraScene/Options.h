#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/PreWorldRenderable.h"

#include "Zedra/CompoundData.h"

namespace ZedraScene
{

/// The global options of a render: one compound whose entries go to the renderer one option at a
/// time, as they are stored. The compound is never null.
class ZEDRASCENE_API Options : public PreWorldRenderable
{
public:
    ZEDRA_DECLARE_OBJECT(Options, PreWorldRenderable)

    /// Shares `options` with the caller; a null pointer gives a new, empty compound.
    explicit Options(Zedra::CompoundDataPtr options);
    /// Copies the map into a new compound; the data values stay shared with `options`.
    explicit Options(const Zedra::CompoundDataMap& options = Zedra::CompoundDataMap());
    ~Options() override;

    Zedra::CompoundDataMap& options() { return m_options->writable(); }
    const Zedra::CompoundDataMap& options() const { return m_options->readable(); }
    Zedra::CompoundDataPtr optionsData() { return m_options; }

    /// One `Renderer::setOption` call per entry, in the map's order, with the stored data itself.
    void render(Renderer* renderer) const override;

    static const unsigned int m_ioVersion = 0;

private:
    Zedra::CompoundDataPtr m_options;
};

ZEDRA_DECLARE_PTR(Options)

} // namespace ZedraScene
