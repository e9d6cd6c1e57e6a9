/*
 * Applies one fixed matrix: render concatenates it onto the renderer's transform, and transform
 * returns it whatever the time. Equality, hashing, copying, saving and loading each run the
 * Transform step first and then handle the matrix, the one piece of state they add.
 */
#include "ZedraScene/MatrixTransform.h"

#include "ZedraScene/Renderer.h"

#include "Zedra/Exception.h"

namespace ZedraScene
{

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(MatrixTransform)

namespace
{

const Zedra::IndexedIO::EntryID g_matrixEntry("matrix");

} // namespace

MatrixTransform::MatrixTransform(const Imath::M44f& m) : matrix(m) {}

MatrixTransform::~MatrixTransform() = default;

void MatrixTransform::render(Renderer* renderer) const
{
    if (!renderer)
    {
        throw Zedra::InvalidArgumentException("MatrixTransform::render : The renderer is null.");
    }
    renderer->concatenateTransform(matrix);
}

Imath::M44f MatrixTransform::transform(float) const
{
    return matrix;
}

bool MatrixTransform::isEqualTo(const Zedra::Object* other) const
{
    // The base comparison has to come before the cast, which is valid only for another
    // MatrixTransform.
    if (!Transform::isEqualTo(other))
    {
        return false;
    }
    // Imath's operator== compares the elements as floats, so a NaN is never equal.
    return matrix == static_cast<const MatrixTransform*>(other)->matrix;
}

void MatrixTransform::hash(Zedra::MurmurHash& h) const
{
    Transform::hash(h);
    h.append(matrix);
}

void MatrixTransform::copyFrom(const Zedra::Object* other, Zedra::Object::CopyContext* context)
{
    Transform::copyFrom(other, context);
    matrix = static_cast<const MatrixTransform*>(other)->matrix;
}

void MatrixTransform::save(Zedra::Object::SaveContext* context) const
{
    Transform::save(context);
    Zedra::IndexedIO* container = context->container(staticTypeName(), m_ioVersion);
    // getValue points at the 16 floats of the 4 by 4 matrix, stored one after another.
    container->writeArray(g_matrixEntry, matrix.getValue(), 16);
}

void MatrixTransform::load(Zedra::Object::LoadContextPtr context)
{
    Transform::load(context);
    unsigned int ioVersion = m_ioVersion;
    Zedra::ConstIndexedIOPtr container = context->container(staticTypeName(), ioVersion);
    Imath::M44f loaded;
    float* values = loaded.getValue();
    container->readArray(g_matrixEntry, values, 16);
    // The member changes only after the read has returned, so a read that throws leaves the old
    // matrix in place.
    matrix = loaded;
}

void MatrixTransform::memoryUsage(Zedra::Object::MemoryAccumulator& accumulator) const
{
    Transform::memoryUsage(accumulator);
    accumulator.accumulate(sizeof(matrix));
}

} // namespace ZedraScene
