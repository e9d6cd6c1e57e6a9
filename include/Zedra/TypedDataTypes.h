#pragma once

/// The one list of the foundation's typed data: every entry is (class name, held value type,
/// class template). The type ids, the registrations, the traits and both dispatch switches are
/// generated from these lists, so they cannot drift apart. The class name `X` has the type id
/// `XTypeId` and the registered type name "X". Value types that would hold a comma are named by
/// their aliases (`Zedra::Splineff`, ...). Users include TypedData.h, which declares the types.
///
/// The 30 vector types, in type id order.
#define ZEDRA_VECTOR_DATA_TYPES(X)                                                                           \
    X(FloatVectorData, std::vector<float>, TypedData)                                                        \
    X(DoubleVectorData, std::vector<double>, TypedData)                                                      \
    X(IntVectorData, std::vector<int>, TypedData)                                                            \
    X(UIntVectorData, std::vector<unsigned int>, TypedData)                                                  \
    X(CharVectorData, std::vector<char>, TypedData)                                                          \
    X(UCharVectorData, std::vector<unsigned char>, TypedData)                                                \
    X(V2fVectorData, std::vector<Imath::V2f>, GeometricTypedData)                                            \
    X(V2dVectorData, std::vector<Imath::V2d>, GeometricTypedData)                                            \
    X(V3fVectorData, std::vector<Imath::V3f>, GeometricTypedData)                                            \
    X(V3dVectorData, std::vector<Imath::V3d>, GeometricTypedData)                                            \
    X(Box3fVectorData, std::vector<Imath::Box3f>, TypedData)                                                 \
    X(Box3dVectorData, std::vector<Imath::Box3d>, TypedData)                                                 \
    X(M33fVectorData, std::vector<Imath::M33f>, TypedData)                                                   \
    X(M33dVectorData, std::vector<Imath::M33d>, TypedData)                                                   \
    X(M44fVectorData, std::vector<Imath::M44f>, TypedData)                                                   \
    X(M44dVectorData, std::vector<Imath::M44d>, TypedData)                                                   \
    X(QuatfVectorData, std::vector<Imath::Quatf>, TypedData)                                                 \
    X(QuatdVectorData, std::vector<Imath::Quatd>, TypedData)                                                 \
    X(StringVectorData, std::vector<std::string>, TypedData)                                                 \
    X(Color3fVectorData, std::vector<Imath::Color3f>, TypedData)                                             \
    X(Color4fVectorData, std::vector<Imath::Color4f>, TypedData)                                             \
    X(HalfVectorData, std::vector<Imath::half>, TypedData)                                                   \
    X(BoolVectorData, std::vector<bool>, TypedData)                                                          \
    X(V2iVectorData, std::vector<Imath::V2i>, GeometricTypedData)                                            \
    X(V3iVectorData, std::vector<Imath::V3i>, GeometricTypedData)                                            \
    X(ShortVectorData, std::vector<short>, TypedData)                                                        \
    X(UShortVectorData, std::vector<unsigned short>, TypedData)                                              \
    X(Int64VectorData, std::vector<std::int64_t>, TypedData)                                                 \
    X(UInt64VectorData, std::vector<std::uint64_t>, TypedData)                                               \
    X(InternedStringVectorData, std::vector<Zedra::InternedString>, TypedData)

/// The 40 single-value types, in type id order.
#define ZEDRA_SIMPLE_DATA_TYPES(X)                                                                           \
    X(FloatData, float, TypedData)                                                                           \
    X(DoubleData, double, TypedData)                                                                         \
    X(IntData, int, TypedData)                                                                               \
    X(UIntData, unsigned int, TypedData)                                                                     \
    X(CharData, char, TypedData)                                                                             \
    X(UCharData, unsigned char, TypedData)                                                                   \
    X(StringData, std::string, TypedData)                                                                    \
    X(V2fData, Imath::V2f, GeometricTypedData)                                                               \
    X(V3fData, Imath::V3f, GeometricTypedData)                                                               \
    X(V2dData, Imath::V2d, GeometricTypedData)                                                               \
    X(V3dData, Imath::V3d, GeometricTypedData)                                                               \
    X(Box2fData, Imath::Box2f, TypedData)                                                                    \
    X(Box3fData, Imath::Box3f, TypedData)                                                                    \
    X(Box2dData, Imath::Box2d, TypedData)                                                                    \
    X(Box3dData, Imath::Box3d, TypedData)                                                                    \
    X(M44fData, Imath::M44f, TypedData)                                                                      \
    X(M44dData, Imath::M44d, TypedData)                                                                      \
    X(QuatfData, Imath::Quatf, TypedData)                                                                    \
    X(QuatdData, Imath::Quatd, TypedData)                                                                    \
    X(Color3fData, Imath::Color3f, TypedData)                                                                \
    X(Color4fData, Imath::Color4f, TypedData)                                                                \
    X(M33fData, Imath::M33f, TypedData)                                                                      \
    X(M33dData, Imath::M33d, TypedData)                                                                      \
    X(BoolData, bool, TypedData)                                                                             \
    X(Box2iData, Imath::Box2i, TypedData)                                                                    \
    X(V2iData, Imath::V2i, GeometricTypedData)                                                               \
    X(V3iData, Imath::V3i, GeometricTypedData)                                                               \
    X(TransformationMatrixfData, Zedra::TransformationMatrixf, TypedData)                                    \
    X(TransformationMatrixdData, Zedra::TransformationMatrixd, TypedData)                                    \
    X(HalfData, Imath::half, TypedData)                                                                      \
    X(ShortData, short, TypedData)                                                                           \
    X(UShortData, unsigned short, TypedData)                                                                 \
    X(Int64Data, std::int64_t, TypedData)                                                                    \
    X(UInt64Data, std::uint64_t, TypedData)                                                                  \
    X(SplineffData, Zedra::Splineff, TypedData)                                                              \
    X(SplineddData, Zedra::Splinedd, TypedData)                                                              \
    X(SplinefColor3fData, Zedra::SplinefColor3f, TypedData)                                                  \
    X(SplinefColor4fData, Zedra::SplinefColor4f, TypedData)                                                  \
    X(DateTimeData, boost::posix_time::ptime, TypedData)                                                     \
    X(InternedStringData, Zedra::InternedString, TypedData)

/// All 70 typed data types.
#define ZEDRA_TYPED_DATA_TYPES(X) ZEDRA_VECTOR_DATA_TYPES(X) ZEDRA_SIMPLE_DATA_TYPES(X)
