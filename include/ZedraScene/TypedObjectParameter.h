/*
 * Gives fifteen scene classes a parameter type that holds an object of that class, by specialising
 * the generic `Zedra::TypedObjectParameter`. The classes are declared by name first, then one
 * macro line per class supplies the traits (id and type name), an extern template declaration and
 * an alias with its pointer type. The ids come from `TypeIds.h`. In each expansion the traits must
 * precede the template declaration that relies on them.
 */
#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/TypeIds.h"

#include "Zedra/TypedObjectParameter.h"

namespace ZedraScene
{

// Forward declarations are enough here, because the macro only names the classes as template
// arguments; this keeps their headers out of every file that includes this one.
class ZEDRASCENE_API Renderable;
class ZEDRASCENE_API StateRenderable;
class ZEDRASCENE_API AttributeState;
class ZEDRASCENE_API Shader;
class ZEDRASCENE_API Transform;
class ZEDRASCENE_API MatrixMotionTransform;
class ZEDRASCENE_API MatrixTransform;
class ZEDRASCENE_API VisibleRenderable;
class ZEDRASCENE_API Group;
class ZEDRASCENE_API SmoothSkinningData;
class ZEDRASCENE_API MotionPrimitive;
class ZEDRASCENE_API Primitive;
class ZEDRASCENE_API MeshPrimitive;
class ZEDRASCENE_API CurvesPrimitive;
class ZEDRASCENE_API PointsPrimitive;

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
    extern template class ZEDRASCENE_API Zedra::TypedObjectParameter<ZedraScene::CLASS>;                     \
    namespace ZedraScene                                                                                     \
    {                                                                                                        \
    using CLASS##Parameter = Zedra::TypedObjectParameter<CLASS>;                                             \
    ZEDRA_DECLARE_PTR(CLASS##Parameter)                                                                      \
    }

// The expansions stand outside `ZedraScene` because a specialisation of a `Zedra` template cannot
// be declared inside an unrelated namespace; the macro reopens `ZedraScene` for the alias. The
// argument must be the unqualified class name, since it is both pasted and turned into text:
// `Renderable` gives `RenderableParameterTypeId` (108097), the name
// "ZedraScene::RenderableParameter" and the alias `ZedraScene::RenderableParameter`.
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
