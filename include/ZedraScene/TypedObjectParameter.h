#pragma once

#include "ZedraScene/TypeIds.h"

#include "Zedra/TypedObjectParameter.h"

namespace ZedraScene
{

class Renderable;
class StateRenderable;
class AttributeState;
class Shader;
class Transform;
class MatrixMotionTransform;
class MatrixTransform;
class VisibleRenderable;
class Group;
class SmoothSkinningData;
class MotionPrimitive;
class Primitive;
class MeshPrimitive;
class CurvesPrimitive;
class PointsPrimitive;

} // namespace ZedraScene

/// Declares the object parameter of one scene class: its run-time type (registered under the
/// namespaced name, with `ObjectParameter` as base) and the alias `ZedraScene::<Class>Parameter`.
/// Constructing one needs the class's own header.
#define ZEDRASCENE_DECLARE_OBJECT_PARAMETER(CLASS)                                                           \
    template <> struct Zedra::TypedObjectParameterTraits<ZedraScene::CLASS>                                  \
    {                                                                                                        \
        static constexpr Zedra::TypeId typeId = Zedra::TypeId(ZedraScene::CLASS##ParameterTypeId);           \
        static const char* typeName() { return "ZedraScene::" #CLASS "Parameter"; }                          \
    };                                                                                                       \
    extern template class Zedra::TypedObjectParameter<ZedraScene::CLASS>;                                    \
    namespace ZedraScene                                                                                     \
    {                                                                                                        \
    using CLASS##Parameter = Zedra::TypedObjectParameter<CLASS>;                                             \
    ZEDRA_DECLARE_PTR(CLASS##Parameter)                                                                      \
    }

ZEDRASCENE_DECLARE_OBJECT_PARAMETER(Renderable)
ZEDRASCENE_DECLARE_OBJECT_PARAMETER(StateRenderable)
ZEDRASCENE_DECLARE_OBJECT_PARAMETER(AttributeState)
ZEDRASCENE_DECLARE_OBJECT_PARAMETER(Shader)
ZEDRASCENE_DECLARE_OBJECT_PARAMETER(Transform)
ZEDRASCENE_DECLARE_OBJECT_PARAMETER(MatrixMotionTransform)
ZEDRASCENE_DECLARE_OBJECT_PARAMETER(MatrixTransform)
ZEDRASCENE_DECLARE_OBJECT_PARAMETER(VisibleRenderable)
ZEDRASCENE_DECLARE_OBJECT_PARAMETER(Group)
ZEDRASCENE_DECLARE_OBJECT_PARAMETER(SmoothSkinningData)
ZEDRASCENE_DECLARE_OBJECT_PARAMETER(MotionPrimitive)
ZEDRASCENE_DECLARE_OBJECT_PARAMETER(Primitive)
ZEDRASCENE_DECLARE_OBJECT_PARAMETER(MeshPrimitive)
ZEDRASCENE_DECLARE_OBJECT_PARAMETER(CurvesPrimitive)
ZEDRASCENE_DECLARE_OBJECT_PARAMETER(PointsPrimitive)

#undef ZEDRASCENE_DECLARE_OBJECT_PARAMETER
