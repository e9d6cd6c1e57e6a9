/*
 * Multiplies single vectors or arrays of them by a matrix, in place. modify() picks the matrix and
 * dispatches on the concrete type of the data; multiply() then converts the matrix to the
 * precision of the vectors and chooses the arithmetic from the data's geometric interpretation.
 * Data interpreted as anything but points, vectors or normals pass through unchanged.
 */
#include "Zedra/MatrixMultiplyOp.h"

#include "Zedra/Exception.h"
#include "Zedra/NullObject.h"
#include "Zedra/TypedData.h"

#include <boost/format.hpp>

#include <stdexcept>

namespace Zedra
{

namespace
{

const RunTimeTyped::TypeDescription<MatrixMultiplyOp> g_typeDescription;

const ObjectParameter::TypeIdSet g_vectorTypes = {V3fDataTypeId, V3dDataTypeId, V3fVectorDataTypeId,
                                                  V3dVectorDataTypeId};

// Brings each accepted matrix type to one element type T, so multiply() needs no case for each
// pairing. A double matrix is narrowed to float when the vectors are float.
template <typename T> Imath::Matrix44<T> matrixOf(const Object* matrix)
{
    switch (matrix->typeId())
    {
    case M44fDataTypeId:
        return Imath::Matrix44<T>(static_cast<const M44fData*>(matrix)->readable());
    case M44dDataTypeId:
        return Imath::Matrix44<T>(static_cast<const M44dData*>(matrix)->readable());
    case TransformationMatrixfDataTypeId:
        return Imath::Matrix44<T>(
            static_cast<const TransformationMatrixfData*>(matrix)->readable().transform());
    case TransformationMatrixdDataTypeId:
        return Imath::Matrix44<T>(
            static_cast<const TransformationMatrixdData*>(matrix)->readable().transform());
    default:
        throw Exception(
            boost::str(boost::format("MatrixMultiplyOp : Matrix of type \"%s\" is not supported.") %
                       matrix->typeName()));
    }
}

template <typename V, typename Function> void forEachVector(V& value, Function&& function)
{
    function(value);
}

// Overload resolution prefers this more specialised form for arrays, so multiply() can treat
// single values and arrays alike. An empty array calls nothing.
template <typename V, typename Function> void forEachVector(std::vector<V>& values, Function&& function)
{
    for (V& value : values)
    {
        function(value);
    }
}

template <typename DataType> void multiply(DataType* data, const Object* matrixObject)
{
    using Vector = typename Detail::ElementType<typename DataType::ValueType>::Type;
    using T = typename Vector::BaseType;
    const Imath::Matrix44<T> matrix = matrixOf<T>(matrixObject);
    switch (data->getInterpretation())
    {
    case GeometricData::Point:
        // Points take the translation and the division by w: moving by (1,0,0) sends the origin to
        // (1,0,0). The temporary copy keeps the source apart from the destination it is written
        // over.
        forEachVector(data->writable(), [&matrix](Vector& p) { matrix.multVecMatrix(Vector(p), p); });
        break;
    case GeometricData::Vector:
        // Directions use only the upper 3x3 part, so a translation leaves them as they were.
        forEachVector(data->writable(), [&matrix](Vector& v) { matrix.multDirMatrix(Vector(v), v); });
        break;
    case GeometricData::Normal:
    {
        // Normals ignore translation too, so only the 3x3 part has to be invertible.
        const Imath::Matrix33<T> upper(matrix[0][0], matrix[0][1], matrix[0][2], matrix[1][0], matrix[1][1],
                                       matrix[1][2], matrix[2][0], matrix[2][1], matrix[2][2]);
        // The throwing form: the other hands back the identity for a matrix too close to singular
        // to invert, which would leave the normals silently untransformed.
        Imath::Matrix33<T> normalMatrix;
        try
        {
            // The inverse transpose keeps normals perpendicular to their surface under uneven
            // scaling. A scale of (2,1,1) gives the diagonal (0.5,1,1), so the normal (1,1,0)
            // becomes (0.5,1,0).
            normalMatrix = upper.inverse(true).transposed();
        }
        catch (const std::invalid_argument&)
        {
            // Thrown before writable() is called, so the data are untouched. A scale of (1,1,0)
            // fails here for normals, though points and vectors accept it.
            throw Exception(
                "MatrixMultiplyOp : Cannot transform normals by a matrix whose 3x3 part is singular.");
        }
        // The result is not renormalised, so a scaling matrix changes the length of the normals.
        forEachVector(data->writable(), [&normalMatrix](Vector& n) { n = n * normalMatrix; });
        break;
    }
    default:
        // Texture coordinates, colours and data of no stated meaning are not positions in space.
        break;
    }
}

} // namespace

MatrixMultiplyOp::MatrixMultiplyOp()
    : ModifyOp("Multiplies vectors by a matrix, as points, directions or normals by their interpretation.",
               new ObjectParameter("result", "The multiplied vectors.", NullObject::defaultNullObject(),
                                   g_vectorTypes),
               new ObjectParameter("input", "The vectors to multiply.", NullObject::defaultNullObject(),
                                   g_vectorTypes)),
      m_matrixParameter(new ObjectParameter(
          "matrix", "The matrix to multiply by.", new M44fData(Imath::M44f()),
          ObjectParameter::TypeIdSet{M44fDataTypeId, M44dDataTypeId, TransformationMatrixfDataTypeId,
                                     TransformationMatrixdDataTypeId}))
{
    parameters()->addParameter(m_matrixParameter);
}

MatrixMultiplyOp::~MatrixMultiplyOp() = default;

void MatrixMultiplyOp::modify(Object* object, const CompoundObject* operands)
{
    // Given operands take precedence over the parameter's own value. Neither is validated at this
    // point, so a matrix of another type is caught only by the default case of matrixOf().
    const Object* matrix = operands ? operands->member<Object>(m_matrixParameter->internedName())
                                    : m_matrixParameter->getValue();
    // A missing matrix falls back to the validated parameter value, because matrixOf()
    // dereferences its argument unchecked.
    if (!matrix)
    {
        matrix = m_matrixParameter->getValidatedValue();
    }
    if (!object)
    {
        throw InvalidArgumentException("MatrixMultiplyOp::modify : Object is null.");
    }
    switch (object->typeId())
    {
    case V3fDataTypeId:
        multiply(static_cast<V3fData*>(object), matrix);
        break;
    case V3dDataTypeId:
        multiply(static_cast<V3dData*>(object), matrix);
        break;
    case V3fVectorDataTypeId:
        multiply(static_cast<V3fVectorData*>(object), matrix);
        break;
    case V3dVectorDataTypeId:
        multiply(static_cast<V3dVectorData*>(object), matrix);
        break;
    default:
        throw InvalidArgumentException(
            boost::str(boost::format("MatrixMultiplyOp::modify : Data of type \"%s\" is not supported.") %
                       object->typeName()));
    }
}

} // namespace Zedra
