#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/StateRenderable.h"

#include "Zedra/CompoundData.h"

#include <string>

namespace ZedraScene
{

/// A light: a name, a handle that identifies it to the renderer, and parameters that go to the
/// renderer as they are stored. The light owns its compound, which is never null.
class ZEDRASCENE_API Light : public StateRenderable
{
public:
    ZEDRA_DECLARE_OBJECT(Light, StateRenderable)

    /// Copies the map into a new compound; the data values stay shared with `parameters`. An empty
    /// handle is replaced by the text of the new light's address, so lights alive at the same time
    /// never share a made-up handle.
    explicit Light(const std::string& name = "distantlight", const std::string& handle = "",
                   const Zedra::CompoundDataMap& parameters = Zedra::CompoundDataMap());
    ~Light() override;

    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    const std::string& getHandle() const { return m_handle; }
    /// Stores the handle as given, even when empty.
    void setHandle(const std::string& handle) { m_handle = handle; }

    Zedra::CompoundDataMap& parameters() { return m_parameters->writable(); }
    const Zedra::CompoundDataMap& parameters() const { return m_parameters->readable(); }
    Zedra::CompoundDataPtr parametersData() { return m_parameters; }
    Zedra::ConstCompoundDataPtr parametersData() const { return m_parameters; }

    /// One `Renderer::light` call with the name, the handle and the parameters.
    void render(Renderer* renderer) const override;

    static const unsigned int m_ioVersion = 0;

private:
    std::string m_name;
    std::string m_handle;
    Zedra::CompoundDataPtr m_parameters;
};

ZEDRA_DECLARE_PTR(Light)

} // namespace ZedraScene
