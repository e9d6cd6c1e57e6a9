/*
 * Describes a mesh of bilinear or cubic patches by a point count, a basis and a periodic flag in
 * each direction. The patch counts follow from these three through one shared helper, and
 * `variableSize` combines them into the lengths that `Primitive` validates variables against. The
 * constructor with arguments refuses unusable grids, but `load` accepts the stored numbers as they
 * are, so the helper itself has to handle too few points and a zero step. Whether a basis is
 * linear is cached in a flag, which must be set again whenever the basis changes.
 */
#include "ZedraScene/PatchMeshPrimitive.h"

#include "ZedraScene/Renderer.h"

#include "Zedra/Exception.h"

#include <cstdint>

using namespace Zedra;

namespace ZedraScene
{

namespace
{

// Shared by `save` and `load`; a renamed entry would no longer be found in existing files.
const IndexedIO::EntryID g_uPointsEntry("uPoints");
const IndexedIO::EntryID g_vPointsEntry("vPoints");
const IndexedIO::EntryID g_uBasisMatrixEntry("uBasisMatrix");
const IndexedIO::EntryID g_uBasisStepEntry("uBasisStep");
const IndexedIO::EntryID g_vBasisMatrixEntry("vBasisMatrix");
const IndexedIO::EntryID g_vBasisStepEntry("vBasisStep");
const IndexedIO::EntryID g_uPeriodicEntry("uPeriodic");
const IndexedIO::EntryID g_vPeriodicEntry("vPeriodic");

/// The patches of one direction. Too few points give none rather than a count wrapped below zero,
/// and a step of 0, which only a file can bring, gives none rather than a division by it.
unsigned patches(unsigned points, bool linear, unsigned step, bool periodic)
{
    // Linear patches join neighbouring points, so the step plays no part: 5 points give 4 patches,
    // or 5 when the last point joins the first again.
    if (linear)
    {
        return periodic ? points : (points == 0 ? 0 : points - 1);
    }
    if (step == 0)
    {
        return 0;
    }
    // Each patch of a closed curve starts a step further on and may wrap round, so 6 points with a
    // step of 3 give 2 patches.
    if (periodic)
    {
        return points / step;
    }
    // The first patch uses 4 points and each further one needs `step` more: 7 points give (7 - 4)
    // / 3 + 1 = 2 patches with a step of 3, and 4 with a step of 1. Testing for fewer than 4 first
    // keeps the unsigned subtraction from wrapping.
    return points < 4 ? 0 : (points - 4) / step + 1;
}

// Applies the constructor's rules to one direction. There must be at least one point, an open
// non-linear direction needs the 4 points of its first patch, and a non-linear basis needs a step
// other than 0. A linear basis is exempt from the last two because `patches` uses neither for it.
void checkDirection(unsigned points, const CubicBasisf& basis, bool linear, bool periodic,
                    const char* direction)
{
    if (points == 0 || (!linear && !periodic && points < 4))
    {
        throw InvalidArgumentException(std::string("PatchMeshPrimitive: Insufficient control points in ") +
                                       direction);
    }
    if (!linear && basis.step == 0)
    {
        throw InvalidArgumentException(std::string("PatchMeshPrimitive: Basis step of 0 in ") + direction);
    }
}

// Overwrites the 16 floats of the matrix in place and then the step. The linear flag is not
// touched, so the caller has to work it out afterwards.
void readBasis(const IndexedIO* container, const IndexedIO::EntryID& matrixEntry,
               const IndexedIO::EntryID& stepEntry, CubicBasisf& basis)
{
    float* matrix = basis.matrix.getValue();
    container->readArray(matrixEntry, matrix, 16);
    container->readValue(stepEntry, basis.step);
}

} // namespace

ZEDRA_DEFINE_OBJECT_TYPE_DESCRIPTION(PatchMeshPrimitive)

PatchMeshPrimitive::PatchMeshPrimitive()
    : m_uBasisIsLinear(true), m_vBasisIsLinear(true), m_uPoints(0), m_vPoints(0),
      m_uBasis(CubicBasisf::linear()), m_vBasis(CubicBasisf::linear()), m_uPeriodic(false), m_vPeriodic(false)
{
}

// The linear flags are computed from the parameters, not the members, so they do not depend on the
// order in which members are initialised. Both directions are checked before `p`, whose length
// must be exactly uPoints * vPoints: with 32-bit counts, a 65536 by 65536 grid would otherwise
// multiply to 0 and match an empty `p`. A null `p` leaves the mesh without "P".
PatchMeshPrimitive::PatchMeshPrimitive(unsigned uPoints, unsigned vPoints, const CubicBasisf& uBasis,
                                       const CubicBasisf& vBasis, bool uPeriodic, bool vPeriodic,
                                       ConstV3fVectorDataPtr p)
    : m_uBasisIsLinear(uBasis == CubicBasisf::linear()), m_vBasisIsLinear(vBasis == CubicBasisf::linear()),
      m_uPoints(uPoints), m_vPoints(vPoints), m_uBasis(uBasis), m_vBasis(vBasis), m_uPeriodic(uPeriodic),
      m_vPeriodic(vPeriodic)
{
    checkDirection(uPoints, uBasis, m_uBasisIsLinear, uPeriodic, "u");
    checkDirection(vPoints, vBasis, m_vBasisIsLinear, vPeriodic, "v");
    if (p)
    {
        // In 64 bits, so that no grid wraps round to the length of a short "P".
        if (std::uint64_t(p->readable().size()) != std::uint64_t(uPoints) * vPoints)
        {
            throw InvalidArgumentException("PatchMeshPrimitive: Invalid length of primitive variable P");
        }
        // A copy, so that setting the interpretation leaves the caller's data alone.
        V3fVectorDataPtr points = p->copy();
        points->setInterpretation(GeometricData::Point);
        variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex, points);
    }
}

PatchMeshPrimitive::~PatchMeshPrimitive() = default;

unsigned PatchMeshPrimitive::uPatches() const
{
    return patches(m_uPoints, m_uBasisIsLinear, m_uBasis.step, m_uPeriodic);
}

unsigned PatchMeshPrimitive::vPatches() const
{
    return patches(m_vPoints, m_vBasisIsLinear, m_vBasis.step, m_vPeriodic);
}

size_t PatchMeshPrimitive::variableSize(PrimitiveVariable::Interpolation interpolation) const
{
    // Products in 64 bits: they never wrap.
    switch (interpolation)
    {
    case PrimitiveVariable::Constant:
        return 1;
    case PrimitiveVariable::Uniform:
        return size_t(uPatches()) * vPatches();
    case PrimitiveVariable::Vertex:
        return size_t(m_uPoints) * m_vPoints;
    case PrimitiveVariable::Varying:
    case PrimitiveVariable::FaceVarying:
        // An open direction has one more patch corner than patches; a periodic one has equally
        // many, since its last corner is its first. With linear bases and 4 by 4 points, the open
        // mesh has 3 * 3 patches and 4 * 4 corners, and closing u gives 4 * 3 patches with still 4
        // * 4 corners.
        return (size_t(uPatches()) + (m_uPeriodic ? 0 : 1)) * (size_t(vPatches()) + (m_vPeriodic ? 0 : 1));
    default:
        return 0;
    }
}

// The linear flags are left out because they follow from the bases, which are hashed in full.
void PatchMeshPrimitive::topologyHash(MurmurHash& h) const
{
    h.append(m_uPoints);
    h.append(m_vPoints);
    h.append(m_uBasis.matrix);
    h.append(m_uBasis.step);
    h.append(m_vBasis.matrix);
    h.append(m_vBasis.step);
    h.append(m_uPeriodic);
    h.append(m_vPeriodic);
}

void PatchMeshPrimitive::render(Renderer* renderer) const
{
    renderer->patchMesh(m_uBasis, m_vBasis, int(m_uPoints), m_uPeriodic, int(m_vPoints), m_vPeriodic,
                        variables);
}

bool PatchMeshPrimitive::isEqualTo(const Object* other) const
{
    if (!Primitive::isEqualTo(other))
    {
        return false;
    }
    // The cast is unchecked, so it has to stay behind the base comparison.
    const PatchMeshPrimitive* patchMesh = static_cast<const PatchMeshPrimitive*>(other);
    return m_uPoints == patchMesh->m_uPoints && m_vPoints == patchMesh->m_vPoints &&
           m_uBasisIsLinear == patchMesh->m_uBasisIsLinear &&
           m_vBasisIsLinear == patchMesh->m_vBasisIsLinear && m_uBasis == patchMesh->m_uBasis &&
           m_vBasis == patchMesh->m_vBasis && m_uPeriodic == patchMesh->m_uPeriodic &&
           m_vPeriodic == patchMesh->m_vPeriodic;
}

void PatchMeshPrimitive::hash(MurmurHash& h) const
{
    // The topology is already included: `Primitive::hash` calls `topologyHash` last.
    Primitive::hash(h);
}

void PatchMeshPrimitive::copyFrom(const Object* other, CopyContext* context)
{
    Primitive::copyFrom(other, context);
    const PatchMeshPrimitive* patchMesh = static_cast<const PatchMeshPrimitive*>(other);
    // The flags are copied along with the bases they were derived from, so the two stay in
    // agreement.
    m_uBasisIsLinear = patchMesh->m_uBasisIsLinear;
    m_vBasisIsLinear = patchMesh->m_vBasisIsLinear;
    m_uPoints = patchMesh->m_uPoints;
    m_vPoints = patchMesh->m_vPoints;
    m_uBasis = patchMesh->m_uBasis;
    m_vBasis = patchMesh->m_vBasis;
    m_uPeriodic = patchMesh->m_uPeriodic;
    m_vPeriodic = patchMesh->m_vPeriodic;
}

// The linear flags are not stored; `load` derives them from the bases. The periodic flags are
// written as a char of 0 or 1, the type `load` reads them back into.
void PatchMeshPrimitive::save(SaveContext* context) const
{
    Primitive::save(context);
    IndexedIO* container = context->container(staticTypeName(), m_ioVersion);
    container->writeValue(g_uPointsEntry, m_uPoints);
    container->writeValue(g_vPointsEntry, m_vPoints);
    container->writeArray(g_uBasisMatrixEntry, m_uBasis.matrix.getValue(), 16);
    container->writeValue(g_uBasisStepEntry, m_uBasis.step);
    container->writeArray(g_vBasisMatrixEntry, m_vBasis.matrix.getValue(), 16);
    container->writeValue(g_vBasisStepEntry, m_vBasis.step);
    container->writeValue(g_uPeriodicEntry, char(m_uPeriodic ? 1 : 0));
    container->writeValue(g_vPeriodicEntry, char(m_vPeriodic ? 1 : 0));
}

void PatchMeshPrimitive::load(LoadContextPtr context)
{
    Primitive::load(context);
    unsigned int ioVersion = m_ioVersion;
    ConstIndexedIOPtr container = context->container(staticTypeName(), ioVersion);

    unsigned uPoints = 0, vPoints = 0;
    // Reading goes into locals first, so an exception part of the way through leaves the mesh's
    // own topology members unchanged.
    CubicBasisf uBasis = CubicBasisf::linear();
    CubicBasisf vBasis = CubicBasisf::linear();
    char uPeriodic = 0, vPeriodic = 0;
    container->readValue(g_uPointsEntry, uPoints);
    container->readValue(g_vPointsEntry, vPoints);
    readBasis(container.get(), g_uBasisMatrixEntry, g_uBasisStepEntry, uBasis);
    readBasis(container.get(), g_vBasisMatrixEntry, g_vBasisStepEntry, vBasis);
    container->readValue(g_uPeriodicEntry, uPeriodic);
    container->readValue(g_vPeriodicEntry, vPeriodic);

    m_uPoints = uPoints;
    m_vPoints = vPoints;
    m_uBasis = uBasis;
    m_vBasis = vBasis;
    // Any stored value other than 0 counts as periodic.
    m_uPeriodic = uPeriodic != 0;
    m_vPeriodic = vPeriodic != 0;
    // Has to follow the assignment of the bases, since `patches` chooses its formula by these
    // flags.
    m_uBasisIsLinear = m_uBasis == CubicBasisf::linear();
    m_vBasisIsLinear = m_vBasis == CubicBasisf::linear();
}

// The fixed figure adds up as 2 bytes of flags, 8 of counts, 2 * 68 = 136 of bases and 2 more of
// flags, 148 in all. It is written by hand, so a new member has to be added to it.
void PatchMeshPrimitive::memoryUsage(MemoryAccumulator& accumulator) const
{
    Primitive::memoryUsage(accumulator);
    // Two flags, two counts, two bases of 68 bytes and two more flags.
    accumulator.accumulate(size_t(148));
}

} // namespace ZedraScene
