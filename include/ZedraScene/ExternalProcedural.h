#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/VisibleRenderable.h"

#include "Zedra/CompoundData.h"

#include <Imath/ImathBox.h>

#include <string>

namespace ZedraScene
{

/// Geometry made outside the library at render time: the file of an external procedural, the
/// bound of what it will produce and parameters for it. Rendering hands the renderer a new
/// `Renderer::ExternalProcedural` built from these. The object owns its compound alone (it is
/// copied on construction and on copy) and it is never null.
class ZEDRASCENE_API ExternalProcedural : public VisibleRenderable
{
public:
    ZEDRA_DECLARE_OBJECT(ExternalProcedural, VisibleRenderable)

    /// Copies `parameters` deeply; a null pointer gives a new, empty compound.
    explicit ExternalProcedural(const std::string& fileName = "", const Imath::Box3f& bound = Imath::Box3f(),
                                const Zedra::CompoundData* parameters = nullptr);
    ~ExternalProcedural() override;

    void setFileName(const std::string& fileName) { m_fileName = fileName; }
    const std::string& getFileName() const { return m_fileName; }

    void setBound(const Imath::Box3f& bound) { m_bound = bound; }
    const Imath::Box3f& getBound() const { return m_bound; }

    Zedra::CompoundData* parameters() { return m_parameters.get(); }
    const Zedra::CompoundData* parameters() const { return m_parameters.get(); }

    /// The stored bound, exactly as set.
    Imath::Box3f bound() const override;
    /// One `Renderer::procedural` call with a new renderer-side procedural holding the current
    /// file name, bound and parameter map (its data values shared with this object's).
    void render(Renderer* renderer) const override;

    static const unsigned int m_ioVersion = 0;

private:
    std::string m_fileName;
    Imath::Box3f m_bound;
    Zedra::CompoundDataPtr m_parameters;
};

ZEDRA_DECLARE_PTR(ExternalProcedural)

} // namespace ZedraScene
