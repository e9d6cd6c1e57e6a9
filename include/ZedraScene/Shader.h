#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/StateRenderable.h"

#include "Zedra/CompoundData.h"

#include <string>

namespace ZedraScene
{

/// One shader of a renderer: a name, a type ("surface", "osl:shader" ...) and parameter values.
/// Rendering it assigns it to the renderer's current state; it is also the node of a shader
/// network. The parameters compound is owned by the shader and never null.
class ZEDRASCENE_API Shader : public StateRenderable
{
public:
    ZEDRA_DECLARE_OBJECT(Shader, StateRenderable)

    /// The instance the registry creates before a load: "defaultsurface" of type "surface".
    Shader();
    /// Copies the map into a new compound; the data values stay shared with `parameters`.
    Shader(const std::string& name, const std::string& type,
           const Zedra::CompoundDataMap& parameters = Zedra::CompoundDataMap());
    ~Shader() override;

    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    const std::string& getType() const { return m_type; }
    void setType(const std::string& type) { m_type = type; }

    Zedra::CompoundDataMap& parameters() { return m_parameters->writable(); }
    const Zedra::CompoundDataMap& parameters() const { return m_parameters->readable(); }
    Zedra::CompoundData* parametersData() { return m_parameters.get(); }
    const Zedra::CompoundData* parametersData() const { return m_parameters.get(); }

    /// One `Renderer::shader` call with the type, the name and the parameters.
    void render(Renderer* renderer) const override;

    static const unsigned int m_ioVersion = 0;

private:
    std::string m_name;
    std::string m_type;
    Zedra::CompoundDataPtr m_parameters;
};

ZEDRA_DECLARE_PTR(Shader)

} // namespace ZedraScene
