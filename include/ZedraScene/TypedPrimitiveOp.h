#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/TypeIds.h"
#include "ZedraScene/TypedObjectParameter.h"

#include "Zedra/ModifyOp.h"

namespace ZedraScene
{

/// The run-time type of each instance of `TypedPrimitiveOp`.
template <typename T> struct TypedPrimitiveOpTraits;

/// The base of operators that modify one class of primitive, `T`. It is a `ModifyOp` but not a
/// `PrimitiveOp`. The "input" and "result" parameters accept `T` and default to two distinct empty
/// primitives; `modify` hands the object to `modifyTypedPrimitive`, as null when it is not a `T`.
/// Instances exist for `MeshPrimitive` and `CurvesPrimitive`.
template <typename T> class ZEDRASCENE_API TypedPrimitiveOp : public Zedra::ModifyOp
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED_DESCRIPTION(TypedPrimitiveOp, TypedPrimitiveOpTraits<T>::typeId,
                                           TypedPrimitiveOpTraits<T>::typeName(), Zedra::ModifyOp)

    using PrimitiveType = T;

    explicit TypedPrimitiveOp(const std::string& description);
    ~TypedPrimitiveOp() override;

    void modify(Zedra::Object* object, const Zedra::CompoundObject* operands) final;

protected:
    /// `primitive` is null when the object given was not a `T`.
    virtual void modifyTypedPrimitive(T* primitive, const Zedra::CompoundObject* operands) = 0;
};

class ZEDRASCENE_API MeshPrimitive;
class ZEDRASCENE_API CurvesPrimitive;

template <> struct TypedPrimitiveOpTraits<MeshPrimitive>
{
    static constexpr TypeId typeId = MeshPrimitiveOpTypeId;
    static const char* typeName() { return "MeshPrimitiveOp"; }
};

template <> struct TypedPrimitiveOpTraits<CurvesPrimitive>
{
    static constexpr TypeId typeId = CurvesPrimitiveOpTypeId;
    static const char* typeName() { return "CurvesPrimitiveOp"; }
};

using MeshPrimitiveOp = TypedPrimitiveOp<MeshPrimitive>;
using CurvesPrimitiveOp = TypedPrimitiveOp<CurvesPrimitive>;
ZEDRA_DECLARE_PTR(MeshPrimitiveOp)
ZEDRA_DECLARE_PTR(CurvesPrimitiveOp)

extern template class ZEDRASCENE_API TypedPrimitiveOp<MeshPrimitive>;
extern template class ZEDRASCENE_API TypedPrimitiveOp<CurvesPrimitive>;

} // namespace ZedraScene
