#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/PreWorldRenderable.h"

#include "Zedra/CompoundData.h"

#include <string>

namespace ZedraScene
{

/// One image output of a render: a name, a type ("exr", ...), the data it writes ("rgba", ...)
/// and further parameters, all handed to the renderer as they are stored. The compound is shared
/// with whoever gave it and is never null.
class ZEDRASCENE_API Output : public PreWorldRenderable
{
public:
    ZEDRA_DECLARE_OBJECT(Output, PreWorldRenderable)

    /// Shares `parameters` with the caller; a null pointer gives a new, empty compound.
    explicit Output(const std::string& name = "default", const std::string& type = "exr",
                    const std::string& data = "rgba", Zedra::CompoundDataPtr parameters = nullptr);
    ~Output() override;

    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    const std::string& getType() const { return m_type; }
    void setType(const std::string& type) { m_type = type; }
    const std::string& getData() const { return m_data; }
    void setData(const std::string& data) { m_data = data; }

    Zedra::CompoundDataMap& parameters() { return m_parameters->writable(); }
    const Zedra::CompoundDataMap& parameters() const { return m_parameters->readable(); }
    Zedra::CompoundData* parametersData() { return m_parameters.get(); }
    const Zedra::CompoundData* parametersData() const { return m_parameters.get(); }

    /// One `Renderer::output` call with the name, the type, the data and the parameters.
    void render(Renderer* renderer) const override;

    static const unsigned int m_ioVersion = 0;

private:
    std::string m_name;
    std::string m_type;
    std::string m_data;
    Zedra::CompoundDataPtr m_parameters;
};

ZEDRA_DECLARE_PTR(Output)

} // namespace ZedraScene
