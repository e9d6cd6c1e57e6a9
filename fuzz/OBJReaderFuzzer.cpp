// Reads arbitrary bytes as an OBJ file. The read either gives a valid mesh, with one position per
// vertex, or throws a Zedra::Exception; a crash, a sanitizer report, another exception or a mesh
// that its own checks refuse is a fault.
#include "FuzzSupport.h"

#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/OBJReader.h"

#include "Zedra/Exception.h"
#include "Zedra/MessageHandler.h"

#include <cstdlib>
#include <memory>

using namespace ZedraScene;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const FuzzSupport::InputFile input("obj");
    static const Zedra::MessageHandler::Scope quiet{std::make_shared<FuzzSupport::QuietHandler>()};
    if (!input.write(data, size))
    {
        return 0;
    }
    MeshPrimitivePtr mesh;
    try
    {
        OBJReaderPtr reader = new OBJReader(input.path());
        mesh = Zedra::runTimeCast<MeshPrimitive>(reader->read());
    }
    catch (const Zedra::Exception&)
    {
        return 0;
    }
    if (!mesh)
    {
        std::abort();
    }
    const auto* positions = mesh->variableData<Zedra::V3fVectorData>("P");
    if (!positions || positions->readable().size() != mesh->variableSize(PrimitiveVariable::Vertex) ||
        !mesh->arePrimitiveVariablesValid())
    {
        std::abort();
    }
    return 0;
}
