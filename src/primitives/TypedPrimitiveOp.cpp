/*
 * Adapts the general modify op to one primitive class: modify() casts the object it is given to T
 * and hands it, with the operands, to modifyTypedPrimitive(), where the actual change is made.
 */
#include "ZedraScene/TypedPrimitiveOp.h"

#include "ZedraScene/CurvesPrimitive.h"
#include "ZedraScene/MeshPrimitive.h"

namespace ZedraScene
{

// Result and input each start from their own new T, so T must be default constructible.
template <typename T>
TypedPrimitiveOp<T>::TypedPrimitiveOp(const std::string& description)
    : Zedra::ModifyOp(
          description,
          new Zedra::TypedObjectParameter<T>("result", "The result", boost::intrusive_ptr<T>(new T)),
          new Zedra::TypedObjectParameter<T>("input", "The Primitive to modify",
                                             boost::intrusive_ptr<T>(new T)))
{
}

template <typename T> TypedPrimitiveOp<T>::~TypedPrimitiveOp() = default;

template <typename T>
void TypedPrimitiveOp<T>::modify(Zedra::Object* object, const Zedra::CompoundObject* operands)
{
    modifyTypedPrimitive(Zedra::runTimeCast<T>(object), operands);
}

// The template bodies are visible only in this source, so a further primitive type needs its own
// instantiation line here.
template class TypedPrimitiveOp<MeshPrimitive>;
template class TypedPrimitiveOp<CurvesPrimitive>;

namespace
{

// Mesh first, then curves, each once.
const Zedra::RunTimeTyped::TypeDescription<MeshPrimitiveOp> g_meshPrimitiveOpDescription;
const Zedra::RunTimeTyped::TypeDescription<CurvesPrimitiveOp> g_curvesPrimitiveOpDescription;

} // namespace

} // namespace ZedraScene
