#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/Primitive.h"
#include "ZedraScene/TypeIds.h"

#include "Zedra/ModifyOp.h"

namespace ZedraScene
{

/// The base of operators that modify any primitive in place. Its "input" and "result" parameters
/// accept primitives; concrete operators implement `modifyPrimitive`.
class ZEDRASCENE_API PrimitiveOp : public Zedra::ModifyOp
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(PrimitiveOp, Zedra::ModifyOp)

    explicit PrimitiveOp(const std::string& description);
    ~PrimitiveOp() override;

    /// Hands `object` to `modifyPrimitive`. An object that is not a primitive (possible only when a
    /// caller skips the input parameter's validation) throws `Zedra::InvalidArgumentException`.
    void modify(Zedra::Object* object, const Zedra::CompoundObject* operands) final;

protected:
    virtual void modifyPrimitive(Primitive* primitive, const Zedra::CompoundObject* operands) = 0;

private:
    static const Zedra::RunTimeTyped::TypeDescription<PrimitiveOp> g_typeDescription;
};

ZEDRA_DECLARE_PTR(PrimitiveOp)

} // namespace ZedraScene
