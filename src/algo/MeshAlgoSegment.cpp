#include "ZedraScene/MeshAlgo.h"

#include "ZedraScene/PrimitiveAlgoUtils.h"
#include "ZedraScene/TaskSegmenter.h"

#include "Zedra/DataAlgo.h"
#include "Zedra/DataDispatch.h"
#include "Zedra/Exception.h"

using namespace ZedraScene;

namespace
{

using SplitFn = MeshPrimitivePtr (*)(const MeshPrimitive*, const PrimitiveVariable&, bool,
                                     const Zedra::Canceller*);

} // namespace

std::vector<MeshPrimitivePtr> MeshAlgo::segment(const MeshPrimitive* mesh,
                                                const PrimitiveVariable& primitiveVariable,
                                                const Zedra::Data* keys, const Zedra::Canceller* canceller)
{
    Zedra::DataPtr uniqueKeys;
    if (!keys)
    {
        Zedra::Canceller::check(canceller);
        // Data that cannot give keys is refused below, in the order of the other checks.
        if (Detail::isVectorData(primitiveVariable.data.get()))
        {
            uniqueKeys = Zedra::uniqueValues(primitiveVariable.data.get());
            keys = uniqueKeys.get();
        }
    }
    Zedra::Canceller::check(canceller);

    // The mesh's own variable is found by its objects too, which equality by content misses when
    // its data holds NaN.
    std::string name;
    for (const auto& [variableName, variable] : mesh->variables)
    {
        const bool same = variable.interpolation == primitiveVariable.interpolation &&
                          variable.data == primitiveVariable.data &&
                          variable.indices == primitiveVariable.indices;
        if (same || variable == primitiveVariable)
        {
            name = variableName;
        }
    }
    if (name.empty())
    {
        throw Zedra::InvalidArgumentException(
            "ZedraScene::MeshAlgo::segment : Primitive variable not found on Mesh Primitive ");
    }
    if (!primitiveVariable.data)
    {
        PrimitiveVariableAlgos::throwUnexpectedData(nullptr);
    }

    const SplitFn split = &MeshAlgo::deleteFaces;
    Detail::TaskSegmenter<MeshPrimitive, SplitFn> segmenter(mesh, keys, name, split, canceller,
                                                            "ZedraScene::MeshAlgo::segment");
    return Zedra::dispatch(primitiveVariable.data.get(), segmenter);
}
