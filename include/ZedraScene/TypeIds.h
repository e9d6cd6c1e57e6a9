/*
 * Numbers run-time types of the scene library so that other headers can tie a class to its id at
 * compile time. The traits in `TypedPrimitiveOp.h` name two of the ids directly, while the macro
 * in `TypedObjectParameter.h` builds the names it needs by token pasting. Every value is written
 * out, so adding or reordering enumerators shifts no other id.
 */
#pragma once

namespace ZedraScene
{

/// The run-time type ids of the scene library: one block from 108000 to 108097, not every number
/// used. Each id is fixed by the stored files and by callers' type tests; never renumber.
enum TypeId : int
{
    RenderableTypeId = 108000,
    PrimitiveTypeId = 108001,
    PointsPrimitiveTypeId = 108002,
    MeshPrimitiveTypeId = 108003,
    ShaderTypeId = 108004,
    RendererTypeId = 108007,
    PrimitiveOpTypeId = 108008,
    MotionPrimitiveTypeId = 108011,
    TransformTypeId = 108012,
    MatrixTransformTypeId = 108013,
    MatrixMotionTransformTypeId = 108015,
    GroupTypeId = 108016,
    AttributeStateTypeId = 108017,
    VisibleRenderableTypeId = 108018,
    StateRenderableTypeId = 108019,
    // The object parameter macro forms these names as `CLASS##ParameterTypeId`, so each must be
    // the exact class name plus that suffix.
    StateRenderableParameterTypeId = 108023,
    AttributeStateParameterTypeId = 108024,
    ShaderParameterTypeId = 108025,
    TransformParameterTypeId = 108026,
    MatrixMotionTransformParameterTypeId = 108027,
    MatrixTransformParameterTypeId = 108028,
    VisibleRenderableParameterTypeId = 108029,
    GroupParameterTypeId = 108030,
    MotionPrimitiveParameterTypeId = 108031,
    PrimitiveParameterTypeId = 108032,
    MeshPrimitiveParameterTypeId = 108033,
    PointsPrimitiveParameterTypeId = 108034,
    PreWorldRenderableTypeId = 108035,
    CameraTypeId = 108036,
    NURBSPrimitiveTypeId = 108037,
    ClippingPlaneTypeId = 108040,
    // Belongs to the template instance `TypedPrimitiveOp<MeshPrimitive>`, which reads it through
    // its traits.
    MeshPrimitiveOpTypeId = 108041,
    SpherePrimitiveTypeId = 108046,
    CurvesPrimitiveTypeId = 108049,
    CoordinateSystemTypeId = 108050,
    PatchMeshPrimitiveTypeId = 108056,
    CurvesPrimitiveParameterTypeId = 108057,
    CurvesPrimitiveOpTypeId = 108063,
    SmoothSkinningDataTypeId = 108066,
    FaceVaryingPromotionOpTypeId = 108067,
    SmoothSkinningDataParameterTypeId = 108070,
    ShaderNetworkTypeId = 108083,
    LightTypeId = 108084,
    DiskPrimitiveTypeId = 108087,
    OptionsTypeId = 108089,
    SceneInterfaceTypeId = 108090,
    SampledSceneInterfaceTypeId = 108091,
    LinkedSceneTypeId = 108092,
    ExternalProceduralTypeId = 108093,
    OutputTypeId = 108094,
    SceneCacheTypeId = 108095,
    // Class and parameter ids have no fixed distance: this one is 97 above `RenderableTypeId`, but
    // `StateRenderableParameterTypeId` is only 4 above its class.
    RenderableParameterTypeId = 108097,
};

} // namespace ZedraScene
