#include "ZedraScene/Primitive.h"

#include "Zedra/CompoundData.h"
#include "Zedra/DataAlgo.h"
#include "Zedra/Exception.h"
#include "Zedra/MessageHandler.h"
#include "Zedra/ObjectInterpolator.h"

#include <boost/format.hpp>

namespace ZedraScene
{

namespace
{

const char* const g_context = "interpolatePrimitive";

// Blends the variables of two primitives with the same counts and keeps everything else from the
// first. Variables that cannot be blended keep the first's values, except re-indexed ones, which
// take the nearer primitive's; those that point at inconsistent data say so.
Zedra::ObjectPtr interpolatePrimitive(const Primitive* y0, const Primitive* y1, double x)
{
    for (PrimitiveVariable::Interpolation interpolation :
         {PrimitiveVariable::Uniform, PrimitiveVariable::Varying, PrimitiveVariable::Vertex,
          PrimitiveVariable::FaceVarying})
    {
        if (y0->variableSize(interpolation) != y1->variableSize(interpolation))
        {
            return nullptr;
        }
    }

    PrimitivePtr result = y0->copy();

    // Two empty compounds blend to the empty one the copy already has.
    if (!y0->blindData()->readable().empty() || !y1->blindData()->readable().empty())
    {
        Zedra::CompoundDataPtr blindData = Zedra::runTimeCast<Zedra::CompoundData>(
            Zedra::linearObjectInterpolation(y0->blindData(), y1->blindData(), x));
        if (blindData)
        {
            result->blindData()->writable() = blindData->readable();
        }
    }

    for (const auto& [name, variable0] : y0->variables)
    {
        auto found = y1->variables.find(name);
        if (found == y1->variables.end())
        {
            continue;
        }
        const PrimitiveVariable& variable1 = found->second;
        if (!variable0.data || !variable1.data || variable0.data->typeId() != variable1.data->typeId() ||
            variable0.interpolation != variable1.interpolation)
        {
            continue;
        }

        size_t size0 = 0;
        size_t size1 = 0;
        try
        {
            size0 = Zedra::size(variable0.data.get());
            size1 = Zedra::size(variable1.data.get());
        }
        catch (const Zedra::InvalidArgumentException&)
        {
            // Data other than typed data (a compound, say) has no element count to compare; the
            // blend below decides whether it can be interpolated.
        }
        if (size0 != size1)
        {
            Zedra::msg(Zedra::MessageHandler::Error, g_context,
                       boost::format("primitive variable '%s' data array size changes between primitives. ( "
                                     "primitive0 size: %i, primitive1 size: %i, alpha: %f )") %
                           name % size0 % size1 % x);
            continue;
        }
        if (bool(variable0.indices) != bool(variable1.indices))
        {
            Zedra::msg(Zedra::MessageHandler::Error, g_context,
                       boost::format("primitive variable '%s' indexing changes between primitives") % name);
            continue;
        }
        // Compared, not hashed: indices shared by both samples are equal at once.
        if (variable0.indices && !variable0.indices->isEqualTo(variable1.indices.get()))
        {
            // Re-indexed data is valid but cannot be blended element by element: the nearer
            // sample is taken whole, data and indices together, as the scene reads of single
            // variables do.
            if (x >= 0.5)
            {
                result->variables[name] = PrimitiveVariable(variable1, /* deepCopy = */ true);
            }
            continue;
        }

        // Data equal in both (a variable that does not move, often one buffer shared by both) is
        // kept as it is: blending it would cost a pass and a new array, and could move its values
        // by a rounding step. A shared buffer is known equal without comparing its values.
        if (Zedra::sharesValue(variable0.data.get(), variable1.data.get()) ||
            variable0.data->isEqualTo(variable1.data.get()))
        {
            continue;
        }
        Zedra::DataPtr blended = Zedra::runTimeCast<Zedra::Data>(
            Zedra::linearObjectInterpolation(variable0.data.get(), variable1.data.get(), x));
        if (blended)
        {
            result->variables[name].data = blended;
        }
    }
    return result;
}

struct Registration
{
    Registration()
    {
        Zedra::registerInterpolator(Primitive::staticTypeId(),
                                    [](const Zedra::Object* y0, const Zedra::Object* y1, double x) {
                                        return interpolatePrimitive(static_cast<const Primitive*>(y0),
                                                                    static_cast<const Primitive*>(y1), x);
                                    });
    }
};

const Registration g_registration;

} // namespace

} // namespace ZedraScene
