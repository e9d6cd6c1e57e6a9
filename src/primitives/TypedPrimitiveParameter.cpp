// The object parameters of the primitive classes, registered at load after those of the scene
// graph's classes, in this order.
#include "Detail/ObjectParameterDefinition.h"

#include "ZedraScene/CurvesPrimitive.h"
#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/MotionPrimitive.h"
#include "ZedraScene/PointsPrimitive.h"

ZEDRASCENE_DEFINE_OBJECT_PARAMETER(MotionPrimitive)
ZEDRASCENE_DEFINE_OBJECT_PARAMETER(Primitive)
ZEDRASCENE_DEFINE_OBJECT_PARAMETER(MeshPrimitive)
ZEDRASCENE_DEFINE_OBJECT_PARAMETER(CurvesPrimitive)
ZEDRASCENE_DEFINE_OBJECT_PARAMETER(PointsPrimitive)
