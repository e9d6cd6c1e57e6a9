/*
 * Exercises polygon meshes from construction to storage: topology sizes and validation, corners
 * and creases, face iteration, hashing, copying, saving, loading, rendering and the box, sphere
 * and plane factories. Most tests start from the same small triangle-and-quad mesh, change it
 * through a setter and compare it with a copy taken earlier. Invalid meshes are made with the
 * unchecked topology setter, or by overwriting entries in a saved store, to reach the checks made
 * on loading and in the face-size queries. Two tests near the middle and end look at costs and
 * hazards of sharing between threads: reference counts on empty arrays and the cached face sizes.
 */
#include "ZedraScene/MeshPrimitive.h"

#include "ConcretePrimitiveTestSupport.h"
#include "support/RecordingRenderer.h"

#include "Zedra/Exception.h"
#include "Zedra/MemoryIndexedIO.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

using namespace Zedra;
using namespace ZedraScene;
using namespace ZedraSceneTest;

namespace
{

// A triangle and a quad sharing an edge: 5 vertices, 7 face-vertices.
MeshPrimitivePtr triangleAndQuad()
{
    // The first three ids are the triangle and the other four the quad. The triangle runs the
    // shared edge from 1 to 2 and the quad from 2 to 1, so both faces wind the same way.
    return new MeshPrimitive(ints({3, 4}), ints({0, 1, 2, 2, 1, 3, 4}));
}

TEST(MeshPrimitiveTest, TopologyGivesTheSizes)
{
    struct Case
    {
        std::vector<int> verticesPerFace;
        std::vector<int> vertexIds;
        size_t numVertices;
        int minFace;
        int maxFace;
    };
    // The vertex count is the largest id plus one, not the number of distinct ids: {0, 1, 5} gives
    // 6. FaceVarying has one value per entry in vertexIds, so the last case has 5 + 3 + 4 = 12 of
    // them but only 8 vertices. Its smallest and largest faces are not in sorted order, so looking
    // at just the ends of the list would give the wrong answer. Without faces both limits are 0.
    const Case cases[] = {
        {{}, {}, 0, 0, 0},
        {{3, 4}, {0, 1, 2, 2, 1, 3, 4}, 5, 3, 4},
        // Ids that no face uses still count.
        {{3}, {0, 1, 5}, 6, 3, 3},
        {{5, 3, 4}, {0, 1, 2, 3, 4, 0, 4, 5, 5, 4, 6, 7}, 8, 3, 5},
    };
    for (const Case& c : cases)
    {
        const MeshPrimitivePtr mesh = new MeshPrimitive(ints(c.verticesPerFace), ints(c.vertexIds));
        SCOPED_TRACE(testing::PrintToString(c.vertexIds));
        EXPECT_EQ(mesh->numFaces(), c.verticesPerFace.size());
        EXPECT_EQ(mesh->variableSize(PrimitiveVariable::Constant), 1u);
        EXPECT_EQ(mesh->variableSize(PrimitiveVariable::Uniform), c.verticesPerFace.size());
        EXPECT_EQ(mesh->variableSize(PrimitiveVariable::Vertex), c.numVertices);
        EXPECT_EQ(mesh->variableSize(PrimitiveVariable::Varying), c.numVertices);
        EXPECT_EQ(mesh->variableSize(PrimitiveVariable::FaceVarying), c.vertexIds.size());
        EXPECT_EQ(mesh->variableSize(PrimitiveVariable::Invalid), 0u);
        // Asked twice: the second answer comes from the cache (or, without faces, is recomputed).
        for (int i = 0; i < 2; ++i)
        {
            EXPECT_EQ(mesh->minVerticesPerFace(), c.minFace);
            EXPECT_EQ(mesh->maxVerticesPerFace(), c.maxFace);
        }
        EXPECT_EQ(mesh->interpolation(), "linear");
    }

    // A default-constructed mesh must equal one built from two empty arrays, so that callers need
    // not treat the two differently.
    const MeshPrimitivePtr empty = new MeshPrimitive;
    EXPECT_EQ(empty->numFaces(), 0u);
    EXPECT_EQ(empty->variableSize(PrimitiveVariable::Vertex), 0u);
    EXPECT_EQ(empty->maxVerticesPerFace(), 0);
    EXPECT_TRUE(empty->isEqualTo(MeshPrimitivePtr(new MeshPrimitive(ints({}), ints({}))).get()));
}

TEST(MeshPrimitiveTest, RejectedTopologyChangesNothing)
{
    struct Case
    {
        std::vector<int> verticesPerFace;
        std::vector<int> vertexIds;
        const char* message;
    };
    // Each row isolates one rule by satisfying the others where it can. In {3, 2} the sum matches
    // the five ids, leaving only the short face to object to. In {3, -3} the sizes add up to 0,
    // which agrees with the empty id list, so a check of the sum alone would let it through. The
    // row with no faces and one id covers a mismatch in the other direction.
    const Case cases[] = {
        {{3}, {0, -1, 2}, "Bad topology - vertexId less than 0."},
        {{3, 2}, {0, 1, 2, 0, 1}, "Bad topology - number of vertices per face less than 3."},
        {{3, -3}, {}, "Bad topology - number of vertices per face less than 3."},
        {{3, 3}, {0, 1, 2, 0, 1}, "Bad topology - number of vertexIds not equal to sum of verticesPerFace"},
        {{}, {0}, "Bad topology - number of vertexIds not equal to sum of verticesPerFace"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        const MeshPrimitivePtr mesh = triangleAndQuad();
        // Non-default interpolation and a corner make partial changes visible: a setter that
        // cleared corners or stored the new interpolation before finding the error would leave the
        // mesh different from its copy.
        mesh->setInterpolation("catmullClark");
        mesh->setCorners(ints({4}).get(), floats({2.0f}).get());
        const MeshPrimitivePtr before = mesh->copy();
        const IntVectorData* vertexIds = mesh->vertexIds();

        EXPECT_EQ(thrownMessage<Exception>(
                      [&] { mesh->setTopology(ints(c.verticesPerFace), ints(c.vertexIds), "linear"); }),
                  c.message);
        // Compares addresses, which is stricter than comparing contents: a failed call must leave
        // the same array object in place.
        EXPECT_EQ(mesh->vertexIds(), vertexIds);
        EXPECT_TRUE(mesh->isEqualTo(before.get()));
        EXPECT_EQ(mesh->maxVerticesPerFace(), 4);
        // The constructor applies the same checks and gives the same messages as setTopology.
        EXPECT_EQ(
            thrownMessage<Exception>([&] { MeshPrimitive(ints(c.verticesPerFace), ints(c.vertexIds)); }),
            c.message);
    }
}

TEST(MeshPrimitiveTest, SettersCopyTheirArgumentsAndTheP)
{
    const IntVectorDataPtr verticesPerFace = ints({3});
    const IntVectorDataPtr vertexIds = ints({0, 1, 2});
    const V3fVectorDataPtr p = new V3fVectorData(std::vector<Imath::V3f>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    const MeshPrimitivePtr mesh = new MeshPrimitive(verticesPerFace, vertexIds, "bilinear", p);

    EXPECT_NE(mesh->vertexIds(), vertexIds.get());
    EXPECT_EQ(mesh->interpolation(), "bilinear");
    // Writes through the caller's own array after construction. The mesh still reads 0 for its
    // first id, so later edits by the caller cannot bypass the topology checks.
    vertexIds->writable()[0] = 7;
    EXPECT_EQ(mesh->vertexIds()->readable()[0], 0);

    const PrimitiveVariable& pVariable = mesh->variables.at("P");
    EXPECT_EQ(pVariable.interpolation, PrimitiveVariable::Vertex);
    EXPECT_NE(pVariable.data.get(), p.get());
    EXPECT_EQ(static_cast<const V3fVectorData*>(pVariable.data.get())->getInterpretation(),
              GeometricData::Point);
    // The mesh marks its copy of the points as Point data. The array passed in keeps its None
    // interpretation, so one array can be given to several owners without being altered by them.
    EXPECT_EQ(p->getInterpretation(), GeometricData::None);
    EXPECT_EQ(mesh->bound(), Imath::Box3f(Imath::V3f(0), Imath::V3f(1, 1, 0)));

    EXPECT_EQ(mesh->variables.count("P"), 1u);
    // Leaving out the points creates no "P" entry at all, rather than an empty one.
    EXPECT_EQ((MeshPrimitivePtr(new MeshPrimitive(verticesPerFace, ints({0, 1, 2}))))->variables.count("P"),
              0u);
}

TEST(MeshPrimitiveTest, TopologySettersAndCorners)
{
    const MeshPrimitivePtr mesh = triangleAndQuad();
    mesh->setCorners(ints({0, 4}).get(), floats({1.0f, 2.0f}).get());
    mesh->setCreases(ints({2}).get(), ints({1, 2}).get(), floats({3.0f}).get());
    EXPECT_EQ(mesh->cornerIds()->readable(), std::vector<int>({0, 4}));

    // Unchecked keeps corners and creases and forgets the cached face sizes.
    mesh->setTopologyUnchecked(ints({3, 3}), ints({0, 1, 2, 3, 4}), 5, "linear");
    EXPECT_EQ(mesh->cornerIds()->readable().size(), 2u);
    EXPECT_EQ(mesh->creaseLengths()->readable().size(), 1u);
    EXPECT_EQ(thrownMessage<Exception>([&] { mesh->maxVerticesPerFace(); }),
              "Bad topology - number of vertexIds not equal to sum of verticesPerFace");
    // Now the sizes do add up to 5, so the query gets past the sum and stops at the face with 2
    // vertices. The message differs from the one above, which shows that the query worked from the
    // new arrays.
    mesh->setTopologyUnchecked(ints({3, 2}), ints({0, 1, 2, 3, 4}), 5, "linear");
    EXPECT_EQ(thrownMessage<Exception>([&] { mesh->minVerticesPerFace(); }),
              "Bad topology - number of vertices per face less than 3.");

    // The checked setter removes them.
    mesh->setTopology(ints({3}), ints({0, 1, 2}), "linear");
    EXPECT_TRUE(mesh->cornerIds()->readable().empty());
    EXPECT_TRUE(mesh->cornerSharpnesses()->readable().empty());
    EXPECT_TRUE(mesh->creaseLengths()->readable().empty());
    EXPECT_TRUE(mesh->creaseIds()->readable().empty());
    EXPECT_TRUE(mesh->creaseSharpnesses()->readable().empty());
    EXPECT_EQ(mesh->maxVerticesPerFace(), 3);
}

TEST(MeshPrimitiveTest, BadCornersAndCreasesChangeNothing)
{
    // Five vertices, so valid ids run from 0 to 4.
    struct CornerCase
    {
        std::vector<int> ids;
        std::vector<float> sharpnesses;
        const char* message;
    };
    // Ids are compared with the current vertex count, so 5 is the first one past the end and -1
    // lies below the start. The last row has valid ids but three of them for two sharpnesses; a
    // corner needs exactly one of each.
    const CornerCase cornerCases[] = {
        {{0, 5}, {1, 1}, "Bad corners : id (5) is out of expected range (0-4)"},
        {{-1}, {1}, "Bad corners : id (-1) is out of expected range (0-4)"},
        {{0, 1, 2}, {1, 1}, "Bad corners : number of sharpnesses (2) does not match number of ids (3)"},
    };
    struct CreaseCase
    {
        std::vector<int> lengths;
        std::vector<int> ids;
        std::vector<float> sharpnesses;
        const char* message;
    };
    // Creases are stored as consecutive runs: lengths {2, 3} split the ids into the first two and
    // the next three, so five ids are required and two sharpnesses, one for each run. A run of 1
    // is refused even though 2 + 1 matches its three ids, because a crease needs at least one
    // edge.
    const CreaseCase creaseCases[] = {
        {{2, 1}, {0, 1, 2}, {1, 1}, "Bad creases : length (1) is less than 2"},
        {{2, 3}, {0, 1, 2, 3}, {1, 1}, "Bad creases : expected 5 ids but given 4"},
        {{2, 3}, {0, 1, 2, 3, 5}, {1, 1}, "Bad creases : id (5) is out of expected range (0-4)"},
        {{2, 3},
         {0, 1, 2, 3, 4},
         {1},
         "Bad creases : number of sharpnesses (1) does not match number of lengths (2)"},
    };

    const MeshPrimitivePtr mesh = triangleAndQuad();
    mesh->setCorners(ints({1}).get(), floats({0.5f}).get());
    mesh->setCreases(ints({2}).get(), ints({3, 4}).get(), floats({0.25f}).get());
    // Taken after valid corners and creases are in place. One comparison after both loops is
    // enough, since a change made by any refused call would remain visible to the end.
    const MeshPrimitivePtr before = mesh->copy();
    for (const CornerCase& c : cornerCases)
    {
        EXPECT_EQ(thrownMessage<Exception>(
                      [&] { mesh->setCorners(ints(c.ids).get(), floats(c.sharpnesses).get()); }),
                  c.message);
    }
    for (const CreaseCase& c : creaseCases)
    {
        EXPECT_EQ(
            thrownMessage<Exception>(
                [&]
                { mesh->setCreases(ints(c.lengths).get(), ints(c.ids).get(), floats(c.sharpnesses).get()); }),
            c.message);
    }
    EXPECT_TRUE(mesh->isEqualTo(before.get()));

    // With no vertices the upper end of the range wraps, as the message has always shown it.
    EXPECT_EQ(
        thrownMessage<Exception>([] { MeshPrimitive().setCorners(ints({0}).get(), floats({1}).get()); }),
        "Bad corners : id (0) is out of expected range (0-18446744073709551615)");
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // "begins with". The rest of the text is left free to change. The same idiom is used for other
    // messages below.
    EXPECT_EQ(thrownMessage<InvalidArgumentException>([&] { mesh->setCorners(nullptr, floats({}).get()); })
                  .rfind("MeshPrimitive::setCorners : ", 0),
              0u);
}

TEST(MeshPrimitiveTest, FaceIteratorWalksTheFaces)
{
    const MeshPrimitivePtr mesh = triangleAndQuad();
    std::vector<int> sizes, firstIds, offsets;
    // The iterator keeps a running position in vertexIds that advances by the size of the face
    // just left. It starts at 0, moves to 3 after the triangle, where the stored id is 2, and
    // reaches 7 at the end. The end iterator must report that same total, which equals the
    // FaceVarying size. It has no face to read, so only its offset is queried.
    for (MeshPrimitive::FaceIterator it = mesh->faceBegin(); it != mesh->faceEnd(); ++it)
    {
        sizes.push_back(it.numVertices());
        firstIds.push_back(it.vertexIds()[0]);
        offsets.push_back(it.faceVaryingOffset());
    }
    EXPECT_EQ(sizes, std::vector<int>({3, 4}));
    EXPECT_EQ(firstIds, std::vector<int>({0, 2}));
    EXPECT_EQ(offsets, std::vector<int>({0, 3}));
    EXPECT_EQ(mesh->faceEnd().faceVaryingOffset(), 7);
    const MeshPrimitivePtr empty = new MeshPrimitive;
    EXPECT_TRUE(empty->faceBegin() == empty->faceEnd());
}

TEST(MeshPrimitiveTest, EqualityAndHashes)
{
    const MeshPrimitivePtr a = triangleAndQuad();
    const MeshPrimitivePtr b = triangleAndQuad();
    EXPECT_TRUE(a->isEqualTo(b.get()));
    EXPECT_EQ(a->hash(), b->hash());

    // Starts from a fresh hash each time, so two results differ only if the meshes contribute
    // different topology.
    auto topologyHash = [](const MeshPrimitive* mesh)
    {
        MurmurHash h;
        mesh->topologyHash(h);
        return h;
    };

    // Creases and corners are not topology, but are part of the mesh.
    b->setCreases(ints({2}).get(), ints({0, 1}).get(), floats({1.0f}).get());
    EXPECT_EQ(topologyHash(a.get()), topologyHash(b.get()));
    EXPECT_NE(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqualTo(b.get()));

    const MeshPrimitivePtr c = triangleAndQuad();
    c->setCorners(ints({2}).get(), floats({1.0f}).get());
    EXPECT_NE(a->hash(), c->hash());
    EXPECT_FALSE(a->isEqualTo(c.get()));

    const MeshPrimitivePtr d = triangleAndQuad();
    d->setInterpolation("catmullClark");
    EXPECT_NE(topologyHash(a.get()), topologyHash(d.get()));
    EXPECT_FALSE(a->isEqualTo(d.get()));

    // The vertex count is compared but is not topology.
    const MeshPrimitivePtr e = triangleAndQuad();
    // The ids are unchanged and only the claimed vertex count goes from 5 to 9. Code that keys on
    // topologyHash alone therefore cannot tell these two meshes apart, while isEqualTo can.
    e->setTopologyUnchecked(ints({3, 4}), ints({0, 1, 2, 2, 1, 3, 4}), 9, "linear");
    EXPECT_EQ(topologyHash(a.get()), topologyHash(e.get()));
    EXPECT_FALSE(a->isEqualTo(e.get()));

    // The same seven ids in the same order, grouped as 4 then 3 instead of 3 then 4. The face
    // sizes must therefore be part of the hash and not just the flat id list.
    const MeshPrimitivePtr f = new MeshPrimitive(ints({4, 3}), ints({0, 1, 2, 2, 1, 3, 4}));
    EXPECT_NE(topologyHash(a.get()), topologyHash(f.get()));
    EXPECT_FALSE(a->isEqualTo(f.get()));
}

TEST(MeshPrimitiveTest, CopySharesCornersAndArrays)
{
    const MeshPrimitivePtr source = triangleAndQuad();
    source->setCorners(ints({1}).get(), floats({2.0f}).get());
    source->setCreases(ints({2}).get(), ints({3, 4}).get(), floats({1.0f}).get());
    // Fills the source's cached face sizes first, so the copy is taken from a mesh whose cache is
    // already in use.
    source->maxVerticesPerFace();

    const MeshPrimitivePtr copy = source->copy();
    EXPECT_TRUE(copy->isEqualTo(source.get()));
    EXPECT_EQ(copy->hash(), source->hash());
    // Address comparisons: the copy refers to the very same corner and crease objects.
    EXPECT_EQ(copy->cornerIds(), source->cornerIds());
    EXPECT_EQ(copy->creaseSharpnesses(), source->creaseSharpnesses());
    // The topology arrays are new objects whose payload is shared until written.
    EXPECT_NE(copy->vertexIds(), source->vertexIds());
    EXPECT_EQ(copy->vertexIds()->readable().data(), source->vertexIds()->readable().data());
    EXPECT_EQ(copy->maxVerticesPerFace(), 4);

    // Because the array is shared, setting corners on the copy has to replace the object rather
    // than write into it. Writing in place would change the source's corner from 1 to 3 as well.
    copy->setCorners(ints({3}).get(), floats({5.0f}).get());
    EXPECT_EQ(source->cornerIds()->readable(), std::vector<int>({1}));
    EXPECT_FALSE(copy->isEqualTo(source.get()));
}

TEST(MeshPrimitiveTest, SavedLayoutAndRoundTrip)
{
    const MeshPrimitivePtr plain = triangleAndQuad();
    plain->setInterpolation("catmullClark");
    const MemoryIndexedIOPtr plainStore = savedStore(plain.get());
    // Corner and crease entries are left out when there are none, so a plain mesh stores just four
    // members and the loader has to treat the missing ones as empty.
    EXPECT_EQ(memberEntries(savedContainer(plainStore, "MeshPrimitive")),
              std::vector<std::string>({"interpolation", "numVertices", "vertexIds", "verticesPerFace"}));
    const MeshPrimitivePtr plainLoaded = runTimeCast<MeshPrimitive>(loadSaved(plainStore));
    ASSERT_TRUE(plainLoaded);
    EXPECT_TRUE(plainLoaded->isEqualTo(plain.get()));
    EXPECT_EQ(plainLoaded->hash(), plain->hash());
    // A loaded mesh without corners returns the same empty array object as a new mesh does. The
    // temporary mesh lives until the comparison is finished.
    EXPECT_EQ(plainLoaded->cornerIds(), MeshPrimitive().cornerIds());
    EXPECT_EQ(plainLoaded->creaseLengths(), MeshPrimitive().creaseLengths());
    EXPECT_EQ(plainLoaded->maxVerticesPerFace(), 4);

    const MeshPrimitivePtr creased = triangleAndQuad();
    // One crease through three vertices. Creases and corners are written independently, so the
    // three crease entries appear without any corner entries.
    creased->setCreases(ints({3}).get(), ints({0, 1, 2}).get(), floats({2.0f}).get());
    EXPECT_EQ(memberEntries(savedContainer(savedStore(creased.get()), "MeshPrimitive")),
              std::vector<std::string>({"creaseIds", "creaseLengths", "creaseSharpnesses", "interpolation",
                                        "numVertices", "vertexIds", "verticesPerFace"}));
    const MeshPrimitivePtr creasedLoaded = roundTrip(creased.get());
    EXPECT_TRUE(creasedLoaded->isEqualTo(creased.get()));
    EXPECT_TRUE(creasedLoaded->cornerIds()->readable().empty());

    const MeshPrimitivePtr cornered = MeshPrimitive::createBox(Imath::Box3f(Imath::V3f(0), Imath::V3f(1)));
    // A box has 8 vertices, so 7 is the highest corner id that setCorners accepts. This mesh also
    // carries points, normals and uvs, so the round trip covers a mesh with variables.
    cornered->setCorners(ints({0, 7}).get(), floats({1.0f, 2.0f}).get());
    const MeshPrimitivePtr corneredLoaded = roundTrip(cornered.get());
    EXPECT_TRUE(corneredLoaded->isEqualTo(cornered.get()));
    EXPECT_EQ(corneredLoaded->hash(), cornered->hash());

    const ObjectPtr created = Object::create("MeshPrimitive");
    EXPECT_TRUE(created->isEqualTo(MeshPrimitivePtr(new MeshPrimitive).get()));
}

TEST(MeshPrimitiveTest, LoadRefusesInconsistentTopology)
{
    struct Case
    {
        const char* name;
        std::vector<int> verticesPerFace;
        std::vector<int> vertexIds;
        size_t numVertices;
        const char* message;
    };
    const char* const countMismatch =
        "MeshPrimitive::load : number of vertexIds not equal to sum of verticesPerFace";
    // Loading compares the ids with the stored vertex count, since nothing guarantees that a store
    // agrees with itself. Read as an unsigned 32-bit number, -2000000000 becomes 2294967296, which
    // is below 3000000000, so the sign needs its own test. Sizes {6, -3} add up to the three ids
    // given, so the sum is not sufficient either: the first face would claim six entries from an
    // array of three.
    const Case cases[] = {
        {"id past the vertices",
         {3},
         {0, 1, 5},
         5,
         "MeshPrimitive::load : vertex id (5) is out of range for 5 vertices"},
        {"negative id",
         {3},
         {0, -1, 2},
         3,
         "MeshPrimitive::load : vertex id (-1) is out of range for 3 vertices"},
        // The first id out of range is the one named, whatever the largest.
        {"several ids out of range",
         {3, 3},
         {0, 7, 2, -4, 9, 1},
         3,
         "MeshPrimitive::load : vertex id (7) is out of range for 3 vertices"},
        // Stored counts are 32-bit: a negative id is refused even where counts above 2^31 allow
        // its unsigned value.
        {"negative id among three billion vertices",
         {3},
         {0, -2000000000, 2},
         3000000000u,
         "MeshPrimitive::load : vertex id (-2000000000) is out of range for 3000000000 vertices"},
        {"ids but no vertices",
         {3},
         {0, 0, 0},
         0,
         "MeshPrimitive::load : vertex id (0) is out of range for 0 vertices"},
        {"sizes exceed the ids", {3, 3}, {0, 1, 2}, 3, countMismatch},
        {"sizes short of the ids", {3}, {0, 1, 2, 0}, 3, countMismatch},
        {"negative size summing right",
         {6, -3},
         {0, 1, 2},
         3,
         "MeshPrimitive::load : negative number of vertices per face"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const MeshPrimitivePtr bad = new MeshPrimitive;
        // Neither this setter nor saving objects to the inconsistency, which is what lets the test
        // put it into a store and leaves the loader to find it.
        bad->setTopologyUnchecked(ints(c.verticesPerFace), ints(c.vertexIds), c.numVertices, "linear");
        const MemoryIndexedIOPtr store = savedStore(bad.get());
        EXPECT_EQ(thrownMessage<Exception>([&] { loadSaved(store); }), c.message);
    }

    // Faces too small for a polygon do not make later code read out of range: they load, and the
    // face-size queries report them.
    const MeshPrimitivePtr degenerate = new MeshPrimitive;
    degenerate->setTopologyUnchecked(ints({2}), ints({0, 1}), 2, "linear");
    const MeshPrimitivePtr loaded = roundTrip(degenerate.get());
    EXPECT_EQ(thrownMessage<Exception>([&] { loaded->maxVerticesPerFace(); }),
              "Bad topology - number of vertices per face less than 3.");

    // A stored topology array of another type.
    const MemoryIndexedIOPtr store = savedStore(triangleAndQuad().get());
    const FloatVectorDataPtr wrongType = floats({3, 4});
    // Overwrites one entry inside a store that was valid until now, so the type mismatch is the
    // only thing the loader can object to.
    wrongType->Object::save(savedContainer(store, "MeshPrimitive").get(), "vertexIds");
    EXPECT_EQ(thrownMessage<Exception>([&] { loadSaved(store); }).rfind("MeshPrimitive::load : ", 0), 0u);
}

TEST(MeshPrimitiveTest, LoadRefusesBadCornersAndCreases)
{
    // Each case replaces members of a valid saved mesh (5 vertices, a corner and a crease).
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, DataPtr>> replacements;
    };
    // The untouched store has corner 1 with sharpness 2, and one crease of length 2 over ids 3 and
    // 4 with sharpness 1. Most rows break one array so that it disagrees with those values; for
    // instance a crease length of 3 runs past the two ids. The row with lengths {1, 2} replaces
    // all three crease arrays to keep the counts consistent, 1 + 2 = 3 ids and two sharpnesses,
    // leaving the length of 1 as the only error.
    const Case cases[] = {
        {"corner id past the vertices", {{"cornerIds", ints({1000})}}},
        {"negative corner id", {{"cornerIds", ints({-1})}}},
        {"more corner sharpnesses than ids", {{"cornerSharpnesses", floats({1.0f, 2.0f})}}},
        {"corner sharpnesses of another type", {{"cornerSharpnesses", ints({2})}}},
        {"corner ids of another type", {{"cornerIds", floats({1.0f})}}},
        {"crease lengths past the ids", {{"creaseLengths", ints({3})}}},
        {"crease length below 2 summing right",
         {{"creaseLengths", ints({1, 2})},
          {"creaseIds", ints({3, 4, 0})},
          {"creaseSharpnesses", floats({1, 1})}}},
        {"crease id past the vertices", {{"creaseIds", ints({3, 9})}}},
        {"fewer crease sharpnesses than lengths", {{"creaseSharpnesses", floats({})}}},
        {"crease ids of another type", {{"creaseIds", floats({3.0f, 4.0f})}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const MeshPrimitivePtr mesh = triangleAndQuad();
        mesh->setCorners(ints({1}).get(), floats({2.0f}).get());
        mesh->setCreases(ints({2}).get(), ints({3, 4}).get(), floats({1.0f}).get());
        // A new store for each row, so replacements from one case cannot carry over into the next.
        const MemoryIndexedIOPtr store = savedStore(mesh.get());
        const IndexedIOPtr container = savedContainer(store, "MeshPrimitive");
        for (const auto& [entry, value] : c.replacements)
        {
            value->Object::save(container.get(), entry);
        }
        EXPECT_EQ(thrownMessage<Exception>([&] { loadSaved(store); }).rfind("MeshPrimitive::load : ", 0), 0u);
    }
}

// Copies of a mesh without corners or creases must not all count references on the same
// process-wide arrays: from many threads that one cache line is the bottleneck.
TEST(MeshPrimitiveTest, MeshesWithoutCornersShareNoArrays)
{
    const MeshPrimitivePtr source = triangleAndQuad();
    const IntVectorData* empty = source->cornerIds();
    EXPECT_TRUE(empty->readable().empty());
    // The count is read after the source exists, so any increase comes from the meshes made below.
    // Eight copies, eight new meshes and one loaded mesh leave it unchanged, although the
    // accessors return the same address. Meshes must therefore refer to the empty arrays without
    // counting a reference.
    const int before = empty->refCount();
    std::vector<MeshPrimitivePtr> copies;
    for (int i = 0; i < 8; ++i)
    {
        copies.push_back(source->copy());
        copies.push_back(new MeshPrimitive);
    }
    copies.push_back(roundTrip(source.get()));
    EXPECT_EQ(empty->refCount(), before);
    EXPECT_EQ(copies.back()->creaseSharpnesses(), source->creaseSharpnesses());
    EXPECT_TRUE(copies.back()->isEqualTo(source.get()));
}

TEST(MeshPrimitiveTest, SavingTooManyVerticesThrows)
{
    const MeshPrimitivePtr mesh = new MeshPrimitive;
    // The stored count is 32-bit and 1 << 32 is 4294967296, one more than fits. Truncating it
    // would store 0 vertices, so saving has to throw. Without faces or ids, such a count needs no
    // large arrays.
    mesh->setTopologyUnchecked(ints({}), ints({}), size_t(1) << 32, "linear");
    const MemoryIndexedIOPtr store = new MemoryIndexedIO();
    EXPECT_EQ(thrownMessage<IOException>([&] { mesh->save(store.get(), "object"); })
                  .rfind("MeshPrimitive::save : ", 0),
              0u);

    // The largest count that fits. It must come back unchanged and not be mistaken for a negative
    // number.
    mesh->setTopologyUnchecked(ints({}), ints({}), 4294967295u, "linear");
    EXPECT_EQ(roundTrip(mesh.get())->variableSize(PrimitiveVariable::Vertex), 4294967295u);
}

TEST(MeshPrimitiveTest, RendersOneMeshCall)
{
    const MeshPrimitivePtr mesh = triangleAndQuad();
    mesh->setInterpolation("catmullClark");
    mesh->setCorners(ints({1}).get(), floats({1.0f}).get());
    mesh->variables["Cs"] =
        PrimitiveVariable(PrimitiveVariable::Constant, new Color3fData(Imath::Color3f(1, 0, 0)));

    const RecordingRendererPtr renderer = new RecordingRenderer;
    mesh->render(renderer.get());
    ASSERT_EQ(renderer->names(), std::vector<std::string>({"mesh"}));
    const RecordingRenderer::Call& call = renderer->calls[0];
    EXPECT_EQ(call.arguments, std::vector<std::string>({"catmullClark"}));
    // Address comparisons: the renderer is handed the mesh's own topology arrays, not copies of
    // them. The corner set above adds no further call.
    EXPECT_EQ(call.ints0.get(), mesh->verticesPerFace());
    EXPECT_EQ(call.ints1.get(), mesh->vertexIds());
    EXPECT_EQ(call.variables, mesh->variables);
}

TEST(MeshPrimitiveTest, TypeAndRegistration)
{
    const MeshPrimitivePtr mesh = new MeshPrimitive;
    for (int id : {108003, 108001, 108018, 108000, 52, 1})
    {
        EXPECT_TRUE(mesh->isInstanceOf(Zedra::TypeId(id))) << id;
    }
    // Lookup by name has to follow the same chain of base types as lookup by id.
    for (const char* name :
         {"MeshPrimitive", "Primitive", "VisibleRenderable", "Renderable", "BlindDataHolder", "Object"})
    {
        EXPECT_TRUE(mesh->isInstanceOf(name)) << name;
    }
    EXPECT_FALSE(mesh->isInstanceOf(Zedra::TypeId(108019)));
    // Checks the direct base recorded at registration, which is separate from what isInstanceOf
    // reports.
    EXPECT_EQ(RunTimeTyped::registeredBaseTypeId(MeshPrimitive::staticTypeId()), Zedra::TypeId(108001));
    EXPECT_FALSE(Object::isAbstractType("MeshPrimitive"));
}

// Many threads ask a fresh copy for its face sizes at once; each must see the whole answer.
TEST(MeshPrimitiveTest, FaceSizeCacheUnderConcurrentQueries)
{
    // A full sphere has triangles at its poles and quads between them, so the right answer is 3
    // and 4. The source itself is never asked for its face sizes, so the copies cannot inherit a
    // computed answer from it.
    const MeshPrimitivePtr source = MeshPrimitive::createSphere(1.0f, -1.0f, 1.0f, 360.0f, Imath::V2i(8, 16));
    for (int round = 0; round < 20; ++round)
    {
        const MeshPrimitivePtr mesh = source->copy();
        // Sized before the threads start and never resized, so each thread writes its own element
        // and no lock is needed around the results.
        std::vector<std::pair<int, int>> results(8);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < results.size(); ++i)
        {
            // The index is captured by value because the loop changes it while threads are still
            // starting. Asking for the maximum first and the minimum second checks that a thread
            // that sees one cached value also sees the other.
            threads.emplace_back(
                [&, i]
                {
                    const int maximum = mesh->maxVerticesPerFace();
                    results[i] = {mesh->minVerticesPerFace(), maximum};
                });
        }
        for (std::thread& t : threads)
        {
            // Joining comes before reading: it makes the threads' writes visible here and keeps
            // the captured locals alive for as long as they are used.
            t.join();
        }
        for (const auto& r : results)
        {
            EXPECT_EQ(r, std::make_pair(3, 4));
        }
    }
}

TEST(MeshPrimitiveFactoriesTest, Box)
{
    const MeshPrimitivePtr box = MeshPrimitive::createBox(Imath::Box3f(Imath::V3f(0), Imath::V3f(1, 2, 3)));
    // Points are shared between faces, giving 8 corners, while face-varying data has 6 faces times
    // 4 entries.
    EXPECT_EQ(box->variableSize(PrimitiveVariable::Vertex), 8u);
    EXPECT_EQ(box->variableSize(PrimitiveVariable::FaceVarying), 24u);
    EXPECT_EQ(box->verticesPerFace()->readable(), std::vector<int>(6, 4));
    EXPECT_EQ(box->interpolation(), "linear");
    EXPECT_TRUE(box->arePrimitiveVariablesValid());
    EXPECT_EQ(box->bound(), Imath::Box3f(Imath::V3f(0), Imath::V3f(1, 2, 3)));

    const auto p = box->variableIndexedView<V3fVectorData>("P", PrimitiveVariable::Vertex, true);
    EXPECT_EQ((*p)[5], Imath::V3f(1, 2, 3));
    EXPECT_EQ((*p)[6], Imath::V3f(0, 0, 3));

    // The views look through a variable's indices, so position i is a face-vertex and not an
    // element of the stored data. Each face takes four consecutive positions: 4 to 7 belong to
    // face 1, and 16 is the first of face 4.
    const auto n = box->variableIndexedView<V3fVectorData>("N", PrimitiveVariable::FaceVarying, true);
    const auto uv = box->variableIndexedView<V2fVectorData>("uv", PrimitiveVariable::FaceVarying, true);
    // Face 1 is the x = max.x face; face 4 is y = max.y.
    for (int i = 4; i < 8; ++i)
    {
        EXPECT_EQ((*n)[i], Imath::V3f(1, 0, 0));
    }
    EXPECT_EQ((*n)[16], Imath::V3f(0, 1, 0));
    EXPECT_EQ((*uv)[4], Imath::V2f(0.875f, 0.0f));
    EXPECT_EQ((*uv)[0], Imath::V2f(0.375f, 0.5f));
    EXPECT_EQ(static_cast<const V2fVectorData*>(box->variables.at("uv").data.get())->getInterpretation(),
              GeometricData::UV);
    EXPECT_EQ(static_cast<const V3fVectorData*>(box->variables.at("N").data.get())->getInterpretation(),
              GeometricData::Normal);

    // Every face's normal points away from the box's centre.
    const std::vector<int>& ids = box->vertexIds()->readable();
    for (int face = 0; face < 6; ++face)
    {
        // The midpoint of two opposite corners is the centre of the face. For face 1 that is (1,
        // 1, 1.5); subtracting the box's centre gives (0.5, 0, 0), and its dot product with the
        // normal (1, 0, 0) is 0.5, which is positive as required.
        const Imath::V3f centre = ((*p)[ids[face * 4]] + (*p)[ids[face * 4 + 2]]) * 0.5f;
        EXPECT_GT((centre - Imath::V3f(0.5f, 1.0f, 1.5f)).dot((*n)[face * 4]), 0.0f) << face;
    }
}

TEST(MeshPrimitiveFactoriesTest, SphereCounts)
{
    struct Case
    {
        float zMin, zMax, thetaMax;
        Imath::V2i divisions;
        size_t points, triangles, quads, uvs;
    };
    // A closed ring reuses its first point, so 41 columns need 40 points, but uvs need both ends
    // of the seam. In the first case that gives 2 + 19 * 40 = 762 points and 19 * 41 = 779 ring
    // uvs. Each pole adds one uv per triangle, 40 at either end, for 859 in total. Triangles are 2
    // * 40 and quads 18 * 40. The half sweep stays open, so points and uvs agree at 8 * 21 = 168,
    // with 7 * 20 quads.
    const Case cases[] = {
        // 21 rows and 41 columns: 2 poles and 19 rings of 40 points.
        {-1, 1, 360, {20, 40}, 762, 80, 720, 859},
        // 8 rows and 21 columns, no poles, an open ring.
        {-0.5f, 0.5f, 180, {20, 40}, 168, 0, 140, 168},
        // Small counts are raised to 4 rows and 7 columns.
        {-1, 1, 360, {1, 1}, 2 + 2 * 6, 12, 6, 6 + 6 + 2 * 7},
        // A pole at the top only.
        {0, 1, 360, {20, 40}, 1 + 10 * 40, 40, 9 * 40, 40 + 10 * 41},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.zMin << " " << c.zMax << " " << c.thetaMax);
        const MeshPrimitivePtr sphere =
            MeshPrimitive::createSphere(2.0f, c.zMin, c.zMax, c.thetaMax, c.divisions);
        EXPECT_EQ(sphere->variableSize(PrimitiveVariable::Vertex), c.points);
        size_t triangles = 0, quads = 0;
        for (int n : sphere->verticesPerFace()->readable())
        {
            (n == 3 ? triangles : quads)++;
        }
        EXPECT_EQ(triangles, c.triangles);
        EXPECT_EQ(quads, c.quads);
        // Confirms the type before the unchecked cast on the next statement relies on it.
        EXPECT_EQ(sphere->variables.at("uv").data->isInstanceOf(V2fVectorData::staticTypeId()), true);
        EXPECT_EQ(static_cast<const V2fVectorData*>(sphere->variables.at("uv").data.get())->readable().size(),
                  c.uvs);
        EXPECT_TRUE(sphere->arePrimitiveVariablesValid());
        EXPECT_EQ(sphere->variables.at("N").interpolation, PrimitiveVariable::Vertex);

        // The normals are the points, of length `radius`, and every face winds outwards.
        const auto p = sphere->variableIndexedView<V3fVectorData>("P", PrimitiveVariable::Vertex, true);
        EXPECT_EQ(static_cast<const V3fVectorData*>(sphere->variables.at("N").data.get())->readable(),
                  p->data());
        for (const Imath::V3f& point : p->data())
        {
            EXPECT_NEAR(point.length(), 2.0f, 1e-5f);
        }
        for (auto it = sphere->faceBegin(); it != sphere->faceEnd(); ++it)
        {
            // First, second and last vertex, so the same code serves triangles and quads. The
            // cross product of the edges leaving the first vertex gives the facing direction. The
            // sphere is centred on the origin, so a + b + c2 points outwards and a positive dot
            // product means outward winding.
            const Imath::V3f a = (*p)[it.vertexIds()[0]], b = (*p)[it.vertexIds()[1]],
                             c2 = (*p)[it.vertexIds()[it.numVertices() - 1]];
            EXPECT_GT((b - a).cross(c2 - a).dot(a + b + c2), 0.0f);
        }
    }
}

TEST(MeshPrimitiveFactoriesTest, Plane)
{
    const MeshPrimitivePtr plane =
        MeshPrimitive::createPlane(Imath::Box2f(Imath::V2f(0), Imath::V2f(2, 1)), Imath::V2i(2, 1));
    EXPECT_EQ(plane->variableSize(PrimitiveVariable::Vertex), 6u);
    // Two by one divisions give three columns and two rows of points, numbered along x first. The
    // first face goes 0, 1, 4, 3, which is (0, 0), (1, 0), (1, 1), (0, 1): anticlockwise seen from
    // +z, in agreement with the normals.
    EXPECT_EQ(plane->vertexIds()->readable(), std::vector<int>({0, 1, 4, 3, 1, 2, 5, 4}));
    const auto p = plane->variableIndexedView<V3fVectorData>("P", PrimitiveVariable::Vertex, true);
    EXPECT_EQ((*p)[4], Imath::V3f(1, 1, 0));
    EXPECT_EQ(static_cast<const V3fVectorData*>(plane->variables.at("N").data.get())->readable(),
              std::vector<Imath::V3f>(6, Imath::V3f(0, 0, 1)));
    const PrimitiveVariable& uv = plane->variables.at("uv");
    EXPECT_EQ(uv.interpolation, PrimitiveVariable::FaceVarying);
    EXPECT_EQ(uv.indices->readable(), plane->vertexIds()->readable());
    // The uv indices hold the same numbers as the vertex ids but in a separate object, so changing
    // one does not alter the other.
    EXPECT_NE(uv.indices.get(), plane->vertexIds());
    EXPECT_EQ(static_cast<const V2fVectorData*>(uv.data.get())->readable()[5], Imath::V2f(1, 1));
    EXPECT_TRUE(plane->arePrimitiveVariablesValid());

    // An empty bound puts every point at the corner it would start from.
    const MeshPrimitivePtr flat = MeshPrimitive::createPlane(Imath::Box2f(), Imath::V2i(1, 1));
    EXPECT_EQ(flat->numFaces(), 1u);
}

TEST(MeshPrimitiveFactoriesTest, CancelledFactoriesThrow)
{
    Canceller canceller;
    // Cancelled before the factories are called, so the throw does not depend on timing. The
    // second canceller is never triggered and shows that merely passing one does not stop the
    // work.
    canceller.cancel();
    EXPECT_THROW(MeshPrimitive::createSphere(1, -1, 1, 360, Imath::V2i(10, 10), &canceller), Cancelled);
    EXPECT_THROW(
        MeshPrimitive::createPlane(Imath::Box2f(Imath::V2f(0), Imath::V2f(1)), Imath::V2i(3, 3), &canceller),
        Cancelled);
    Canceller idle;
    EXPECT_NO_THROW(MeshPrimitive::createSphere(1, -1, 1, 360, Imath::V2i(10, 10), &idle));
}

} // namespace
