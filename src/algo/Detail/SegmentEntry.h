#pragma once

// The entry shared by the segment functions of meshes, curves and points: the default keys, the
// search for the primitive's own segmenting variable, and the dispatch on its data.

#include "ZedraScene/PrimitiveVariable.h"

#include "PrimitiveAlgoUtils.h"
#include "Segmentation.h"

#include "Zedra/Canceller.h"
#include "Zedra/DataAlgo.h"
#include "Zedra/DataDispatch.h"
#include "Zedra/Exception.h"

#include <string>
#include <vector>

namespace ZedraScene
{
namespace Detail
{

/// Segments `primitive` by `variable`, in this order: without `keys`, takes the distinct values
/// of the variable's data (`Zedra::uniqueValues`, which refuses data that is not vector data;
/// with `guardKeys` the canceller is polled first and only vector data gives keys, so that other
/// data is refused by the later checks); with `guardKeys` polls the canceller; finds the name of
/// the primitive's own variable equal to `variable` (`nameOfEqualVariable`), throwing
/// `Zedra::InvalidArgumentException` `notFound` when there is none; calls `check(name)` for the
/// function's own refusals; then runs the `Segmenter` over the rules that `makeRules()` gives, its
/// messages starting with `context`.
template <typename MakeRules, typename Check>
auto segmentByVariable(const typename std::invoke_result_t<MakeRules>::Primitive* primitive,
                       const PrimitiveVariable& variable, const Zedra::Data* keys,
                       const Zedra::Canceller* canceller, bool guardKeys, const char* notFound,
                       const char* context, MakeRules&& makeRules, Check&& check)
{
    using Rules = std::invoke_result_t<MakeRules>;
    Zedra::DataPtr defaultKeys;
    if (!keys)
    {
        if (guardKeys)
        {
            Zedra::Canceller::check(canceller);
        }
        if (!guardKeys || isVectorData(variable.data.get()))
        {
            defaultKeys = Zedra::uniqueValues(variable.data.get());
            keys = defaultKeys.get();
        }
    }
    if (guardKeys)
    {
        Zedra::Canceller::check(canceller);
    }

    const std::string name = nameOfEqualVariable(primitive, variable);
    if (name.empty())
    {
        throw Zedra::InvalidArgumentException(notFound);
    }
    check(name);

    Rules rules = makeRules();
    Segmenter<Rules> segmenter(primitive, keys, name, rules, canceller, context);
    return Zedra::dispatch(primitive->variables.find(name)->second.data.get(), segmenter);
}

} // namespace Detail
} // namespace ZedraScene
