// The object parameters of the scene graph's classes, registered at load in this order.
#include "../primitives/Detail/ObjectParameterDefinition.h"

#include "ZedraScene/AttributeState.h"
#include "ZedraScene/Group.h"
#include "ZedraScene/MatrixMotionTransform.h"
#include "ZedraScene/MatrixTransform.h"
#include "ZedraScene/Shader.h"
#include "ZedraScene/Transform.h"

// StateRenderable stands above Shader, and Transform above the two matrix transforms, which call
// those classes as their bases. A new class placed below its base keeps to the same pattern, and
// its line here is what defines its object parameter.
ZEDRASCENE_DEFINE_OBJECT_PARAMETER(Renderable)
ZEDRASCENE_DEFINE_OBJECT_PARAMETER(StateRenderable)
ZEDRASCENE_DEFINE_OBJECT_PARAMETER(AttributeState)
ZEDRASCENE_DEFINE_OBJECT_PARAMETER(Shader)
ZEDRASCENE_DEFINE_OBJECT_PARAMETER(Transform)
ZEDRASCENE_DEFINE_OBJECT_PARAMETER(MatrixMotionTransform)
ZEDRASCENE_DEFINE_OBJECT_PARAMETER(MatrixTransform)
ZEDRASCENE_DEFINE_OBJECT_PARAMETER(VisibleRenderable)
ZEDRASCENE_DEFINE_OBJECT_PARAMETER(Group)
