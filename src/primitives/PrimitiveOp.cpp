/*
 * Provides the base for operations that edit a Primitive in place. The constructor declares
 * matching "result" and "input" parameters, and modify() checks the object's run-time type before
 * handing it, with the operands unchanged, to modifyPrimitive().
 */
#include "ZedraScene/PrimitiveOp.h"

#include "Zedra/Exception.h"
#include "Zedra/NullObject.h"
#include "Zedra/ObjectParameter.h"

namespace ZedraScene
{

const Zedra::RunTimeTyped::TypeDescription<PrimitiveOp> PrimitiveOp::g_typeDescription;

namespace
{

Zedra::ParameterPtr primitiveParameter(const char* name, const char* description)
{
    // The default is a NullObject, which is not a Primitive, so the accepted type has to be passed
    // separately.
    return new Zedra::ObjectParameter(name, description, new Zedra::NullObject, Primitive::staticTypeId());
}

} // namespace

PrimitiveOp::PrimitiveOp(const std::string& description)
    : Zedra::ModifyOp(description, primitiveParameter("result", "The result"),
                      primitiveParameter("input", "The Primitive to modify"))
{
}

PrimitiveOp::~PrimitiveOp() = default;

void PrimitiveOp::modify(Zedra::Object* object, const Zedra::CompoundObject* operands)
{
    Primitive* primitive = Zedra::runTimeCast<Primitive>(object);
    if (!primitive)
    {
        throw Zedra::InvalidArgumentException(
            "PrimitiveOp::modify : The object to modify is not a Primitive.");
    }
    modifyPrimitive(primitive, operands);
}

} // namespace ZedraScene
