/*
 * Answers nearest-point queries on a point cloud by searching a tree built over "P". The
 * constructor checks "P" and keeps a pointer to its values; the first closestPoint call builds the
 * tree under a lock and later calls share it. A query stores just the index of the point it found
 * in the Result, which reads variables at that index on demand and goes back to its evaluator for
 * "P". Queries that need a surface, such as area, volume or rays, throw NotImplementedException.
 */
#include "ZedraScene/PointsPrimitiveEvaluator.h"

#include "Detail/TypedPrimVarResultImpl.h"
#include "Detail/VariableElements.h"

#include "Zedra/Exception.h"

#include <boost/format.hpp>

#include <limits>

using namespace Imath;

namespace ZedraScene
{

const Zedra::RunTimeTyped::TypeDescription<PointsPrimitiveEvaluator>
    PointsPrimitiveEvaluator::g_typeDescription;

namespace
{

// Registration happens in the constructor of g_registration during static initialisation, so
// PrimitiveEvaluator::create can find this evaluator without a set-up call.
struct Registration
{
    Registration()
    {
        PrimitiveEvaluator::registerCreator(Zedra::TypeId(PointsPrimitiveTypeId),
                                            PointsPrimitiveEvaluator::create);
    }
};
const Registration g_registration;

} // namespace

PointsPrimitiveEvaluator::PointsPrimitiveEvaluator(ConstPointsPrimitivePtr points)
    : m_pValues(nullptr), m_treeBuilt(false)
{
    if (!points)
    {
        throw Zedra::InvalidArgumentException("No points given to PointsPrimitiveEvaluator");
    }
    // Everything below refers to this copy and not to the caller's object: m_p, m_pValues and the
    // tree all come from its "P".
    m_points = points->copy();
    const auto it = m_points->variables.find("P");
    if (it == m_points->variables.end())
    {
        throw Zedra::InvalidArgumentException("No PrimitiveVariable named P on PointsPrimitive.");
    }
    m_p = it->second;
    // Taken from m_p, which must be set first and keeps the data alive. Replacing m_p later would
    // call for a new pointer and a new tree.
    m_pValues = Detail::vectorValues<V3f>(m_p);
    if (!m_pValues)
    {
        throw Zedra::InvalidArgumentException("PrimitiveVariable P is not of type V3fVectorData.");
    }
    // An answer is a position in the value array, used directly as a point number. With values {A,
    // B} and indices {0, 1, 1}, position 1 would not tell whether point 1 or point 2 was found.
    if (m_p.indices)
    {
        throw Zedra::InvalidArgumentException(
            "PointsPrimitiveEvaluator : PrimitiveVariable P must not be indexed.");
    }
    // The tree is built over "P" and its answers index the points: the two must agree.
    if (m_pValues->size() != m_points->getNumPoints())
    {
        throw Zedra::InvalidArgumentException(boost::str(
            boost::format("PointsPrimitiveEvaluator : PrimitiveVariable P holds %1% values for %2% points.") %
            m_pValues->size() % m_points->getNumPoints()));
    }
}

PointsPrimitiveEvaluator::~PointsPrimitiveEvaluator() = default;

PrimitiveEvaluatorPtr PointsPrimitiveEvaluator::create(const ConstPrimitivePtr& primitive)
{
    ConstPointsPrimitivePtr points = Zedra::runTimeCast<const PointsPrimitive>(primitive);
    // A primitive of another type casts to null and gives a null evaluator, not the constructor's
    // exception.
    return points ? new PointsPrimitiveEvaluator(points) : nullptr;
}

PrimitiveEvaluator::ResultPtr PointsPrimitiveEvaluator::createResult() const
{
    // The result holds a smart pointer to this evaluator, because its point() reads "P" from here.
    return new Result(this);
}

ConstPrimitivePtr PointsPrimitiveEvaluator::primitive() const
{
    return m_points;
}

void PointsPrimitiveEvaluator::validateResult(PrimitiveEvaluator::Result* result) const
{
    // The queries static_cast their result without a check, so a wrong type has to be caught here
    // beforehand. A null pointer also fails the cast and throws.
    if (!dynamic_cast<Result*>(result))
    {
        throw Zedra::InvalidArgumentException("PointsPrimitiveEvaluator: Invalid result type");
    }
}

void PointsPrimitiveEvaluator::buildTree() const
{
    // Pairs with the release store below: a thread that reads true also sees the finished m_tree,
    // and skips the lock.
    if (m_treeBuilt.load(std::memory_order_acquire))
    {
        return;
    }
    std::lock_guard<std::mutex> lock(m_treeMutex);
    // Another thread may have built the tree while this one waited for the lock. The mutex already
    // orders the two, so a relaxed load is enough.
    if (m_treeBuilt.load(std::memory_order_relaxed))
    {
        return;
    }
    m_tree = Tree(m_pValues->begin(), m_pValues->end(), 4);
    // Must stay after the assignment: set earlier, the flag would let a reader walk a half-built
    // tree.
    m_treeBuilt.store(true, std::memory_order_release);
}

bool PointsPrimitiveEvaluator::closestPoint(const V3f& p, PrimitiveEvaluator::Result* result) const
{
    if (m_points->getNumPoints() == 0)
    {
        return false;
    }
    buildTree();
    Tree::Point::BaseType best = std::numeric_limits<float>::max();
    // end() stands for "nothing found" and is tested again after the walk.
    auto closest = m_pValues->end();
    m_tree.nearestNeighbourWalk(Tree::rootIndex(), p, closest, best);
    if (closest == m_pValues->end())
    {
        return false;
    }
    // The walk yields an iterator into the values, so begin() + 7 becomes point 7.
    static_cast<Result*>(result)->m_pointIndex = static_cast<std::size_t>(closest - m_pValues->begin());
    return true;
}

float PointsPrimitiveEvaluator::surfaceArea() const
{
    throw Zedra::NotImplementedException(
        "virtual float ZedraScene::PointsPrimitiveEvaluator::surfaceArea() const");
}

float PointsPrimitiveEvaluator::volume() const
{
    throw Zedra::NotImplementedException(
        "virtual float ZedraScene::PointsPrimitiveEvaluator::volume() const");
}

V3f PointsPrimitiveEvaluator::centerOfGravity() const
{
    throw Zedra::NotImplementedException(
        "virtual Imath_2_4::V3f ZedraScene::PointsPrimitiveEvaluator::centerOfGravity() const");
}

bool PointsPrimitiveEvaluator::pointAtUV(const V2f&, PrimitiveEvaluator::Result*) const
{
    throw Zedra::NotImplementedException(
        "virtual bool ZedraScene::PointsPrimitiveEvaluator::pointAtUV(const V2f&, "
        "ZedraScene::PrimitiveEvaluator::Result*) const");
}

bool PointsPrimitiveEvaluator::intersectionPoint(const V3f&, const V3f&, PrimitiveEvaluator::Result*,
                                                 float) const
{
    throw Zedra::NotImplementedException(
        "virtual bool ZedraScene::PointsPrimitiveEvaluator::intersectionPoint(const V3f&, const V3f&, "
        "ZedraScene::PrimitiveEvaluator::Result*, float) const");
}

int PointsPrimitiveEvaluator::intersectionPoints(const V3f&, const V3f&, ResultVector&, float) const
{
    throw Zedra::NotImplementedException(
        "virtual int ZedraScene::PointsPrimitiveEvaluator::intersectionPoints(const V3f&, const V3f&, "
        "std::vector<boost::intrusive_ptr<ZedraScene::PrimitiveEvaluator::Result> >&, float) const");
}

PointsPrimitiveEvaluator::Result::Result(ConstPointsPrimitiveEvaluatorPtr evaluator)
    : m_evaluator(std::move(evaluator))
{
}

PointsPrimitiveEvaluator::Result::~Result() = default;

// One element is read and nothing is blended, so a reference is returned. It leads into the
// variable's data and must not outlive it.
template <typename T, typename Blend>
const T& PointsPrimitiveEvaluator::Result::primVar(const PrimitiveVariable& variable) const
{
    std::size_t position = 0;
    switch (variable.interpolation)
    {
    case PrimitiveVariable::Constant:
        // Without a single value, a Constant variable is read as a vector at position 0, as a
        // Uniform one is.
        if (const T* value = Detail::singleValue<T>(variable))
        {
            return *value;
        }
        break;
    case PrimitiveVariable::Uniform:
        break;
    case PrimitiveVariable::Vertex:
    case PrimitiveVariable::Varying:
    case PrimitiveVariable::FaceVarying:
        // These three interpolations all mean one value per point here. The index is the one
        // closestPoint last stored in this result.
        position = m_pointIndex;
        break;
    default:
        throw Zedra::InvalidArgumentException("PrimitiveVariable has invalid interpolation");
    }
    const std::vector<T>* values = Detail::vectorValues<T>(variable);
    if (!values)
    {
        throw Zedra::InvalidArgumentException(
            std::string("PointsPrimitiveEvaluator::Result : PrimitiveVariable "
                        "does not contain ") +
            Zedra::TypedData<std::vector<T>>::staticTypeName());
    }
    // The caller may pass a variable shorter than the point count, so the position is checked on
    // each read.
    return Detail::elementOrThrow(
        *values, variable, position,
        "PointsPrimitiveEvaluator::Result : PrimitiveVariable has no value for the point");
}

V3f PointsPrimitiveEvaluator::Result::point() const
{
    return primVar<V3f>(m_evaluator->m_p);
}

V3f PointsPrimitiveEvaluator::Result::normal() const
{
    throw Zedra::NotImplementedException(
        "virtual Imath_2_4::V3f ZedraScene::PointsPrimitiveEvaluator::Result::normal() const");
}

V2f PointsPrimitiveEvaluator::Result::uv() const
{
    throw Zedra::NotImplementedException(
        "virtual Imath_2_4::V2f ZedraScene::PointsPrimitiveEvaluator::Result::uv() const");
}

V3f PointsPrimitiveEvaluator::Result::uTangent() const
{
    throw Zedra::NotImplementedException(
        "virtual Imath_2_4::V3f ZedraScene::PointsPrimitiveEvaluator::Result::uTangent() const");
}

V3f PointsPrimitiveEvaluator::Result::vTangent() const
{
    throw Zedra::NotImplementedException(
        "virtual Imath_2_4::V3f ZedraScene::PointsPrimitiveEvaluator::Result::vTangent() const");
}

// The primVar template is defined only in this file, so code that uses it has to be instantiated
// here.
template class Detail::TypedPrimVarResult<PointsPrimitiveEvaluator::Result>;

} // namespace ZedraScene
