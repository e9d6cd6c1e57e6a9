/*
 * Instantiates the shared suite for the vector types, then tests behaviour that belongs to
 * particular types: defaults, NaN, hashing, bit vectors, raw components, geometric interpretation,
 * sharing between threads and damaged stores. A saved object lies under its entry name, then
 * "data", then its type name, and the tests open that path to inspect or damage what was written.
 * The tests of malformed stores share corruptions(), whose entries pair a valid object with one
 * change to its saved container; each test saves the object, applies the change and expects the
 * load to throw IOException.
 */
#include "TypedDataTestSuite.h"

#include "support/TemporaryFiles.h"

#include "Zedra/FileIndexedIO.h"

namespace
{

// The suite in the header is only a pattern until it is instantiated. "Vector" becomes the prefix
// of the test names, and TypeNames puts the data type's name in them where GoogleTest would
// otherwise use an index.
INSTANTIATE_TYPED_TEST_SUITE_P(Vector, TypedDataTest, VectorDataTypes, TypeNames);

// --- Behaviour of particular types. -------------------------------------------------------------

TEST(TypedDataValues, DefaultsAreZeroIdentityOrEmpty)
{
    EXPECT_EQ(FloatData().readable(), 0.0f);
    EXPECT_EQ(IntData().readable(), 0);
    EXPECT_FALSE(BoolData().readable());
    EXPECT_EQ(StringData().readable(), "");
    EXPECT_EQ(InternedStringData().readable(), InternedString());
    EXPECT_EQ(V3fData().readable(), Imath::V3f(0));
    EXPECT_EQ(V2iData().readable(), Imath::V2i(0));
    EXPECT_EQ(Color4fData().readable(), Imath::Color4f(0, 0, 0, 0));
    EXPECT_EQ(M44fData().readable(), Imath::M44f());
    // The first argument of an Imath quaternion is its real part, so this is the identity rotation
    // and not a zero quaternion.
    EXPECT_EQ(QuatdData().readable(), Imath::Quatd(1, 0, 0, 0));
    // A default Imath box has its minimum above its maximum, which makes it empty rather than a
    // single point at the origin.
    EXPECT_TRUE(Box3fData().readable().isEmpty());
    EXPECT_TRUE(DateTimeData().readable().is_not_a_date_time());
    EXPECT_TRUE(FloatVectorData().readable().empty());
    EXPECT_EQ(V3fVectorData().getInterpretation(), GeometricData::None);
    EXPECT_EQ(V3fData().getInterpretation(), GeometricData::None);
}

TEST(TypedDataValues, ResizingZeroFillsImathVectors)
{
    std::vector<Imath::V3f> points = {Imath::V3f(1, 2, 3)};
    // Imath's default constructor leaves the components of a V3f unset, so a plain
    // std::vector::resize would add elements with indeterminate values. The elements already
    // present must be kept.
    resizeZeroFilled(points, 4);
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(points[0], Imath::V3f(1, 2, 3));
    for (std::size_t i = 1; i < 4; ++i)
    {
        EXPECT_EQ(points[i], Imath::V3f(0));
    }
    std::vector<Imath::Color3f> colours;
    resizeZeroFilled(colours, 2);
    EXPECT_EQ(colours[1], Imath::Color3f(0));
}

TEST(TypedDataValues, NaNIsNeverEqualEvenToASharedCopy)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const FloatDataPtr a = new FloatData(nan);
    // The copy shares its value with the original, so taking a shared value as a proof of equality
    // would give the wrong answer for floating point types.
    EXPECT_FALSE(a->isEqualTo(a->copy().get()));
    const V3fVectorDataPtr v = new V3fVectorData({Imath::V3f(0, nan, 0)});
    EXPECT_FALSE(v->isEqualTo(v->copy().get()));

    const IntVectorDataPtr integers = new IntVectorData({1, 2});
    // Integers have no value that differs from itself, so a shared copy is equal here.
    EXPECT_TRUE(integers->isEqualTo(integers->copy().get()));
}

TEST(TypedDataValues, EqualBytesOfDifferentTypesDoNotCompareOrHashEqual)
{
    const IntVectorDataPtr integers = new IntVectorData({1, 2});
    const V2iVectorDataPtr pairs = new V2iVectorData({Imath::V2i(1, 2)});
    // Both hold the integers 1 and 2 in the same layout. Only the type tells them apart, so it has
    // to take part in the comparison and in the hash.
    EXPECT_FALSE(integers->isEqualTo(pairs.get()));
    EXPECT_NE(integers->hash(), pairs->hash());

    const V3fVectorDataPtr points = new V3fVectorData({Imath::V3f(1, 2, 3)});
    const Color3fVectorDataPtr colours = new Color3fVectorData({Imath::Color3f(1, 2, 3)});
    EXPECT_FALSE(points->isEqualTo(colours.get()));
    EXPECT_NE(points->hash(), colours->hash());

    const FloatDataPtr single = new FloatData(1.0f);
    const FloatVectorDataPtr vector = new FloatVectorData({1.0f});
    // A vector of one element holds the same float as the single value, so again the type has to
    // separate the hashes.
    EXPECT_NE(single->hash(), vector->hash());
}

TEST(TypedDataValues, AVectorIsHashedAsOneBlock)
{
    const std::vector<float> values = {1, 2, 3};
    const FloatVectorDataPtr data = new FloatVectorData(values);
    MurmurHash expected;
    expected.append(static_cast<int>(FloatVectorDataTypeId));
    // This spells out the sequence of appends that hash() must match: the type id first, then all
    // elements in one call with their count. Changing that sequence changes the hash of every such
    // object, and shows up here.
    expected.append(values.data(), values.size());
    EXPECT_EQ(data->hash(), expected);

    const StringDataPtr text = new StringData("abc");
    MurmurHash expectedText;
    expectedText.append(static_cast<int>(StringDataTypeId));
    expectedText.append(std::string("abc"));
    EXPECT_EQ(text->hash(), expectedText);
}

TEST(TypedDataValues, BoolVectorsCountBits)
{
    const BoolVectorDataPtr bits = new BoolVectorData(std::vector<bool>(13, true));
    // One cleared bit in the middle checks that loading restores positions as well as the number
    // of bits.
    bits->writable()[3] = false;
    const IndexedIOPtr store = new MemoryIndexedIO;
    bits->save(store, "bits");
    ConstIndexedIOPtr container = store->openChild("bits")->openChild("data")->openChild("BoolVectorData");
    // The length is the 13 bits themselves, neither the 2 bytes they would fill nor the 16 bits in
    // those bytes.
    EXPECT_EQ(container->entryInfo("value").arrayLength(), 13u);
    const auto loaded = runTimeCast<BoolVectorData>(Object::load(store, "bits"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->readable(), bits->readable());
}

TEST(TypedDataValues, RawComponentsCoverEveryElement)
{
    const V3fVectorDataPtr points = new V3fVectorData({Imath::V3f(1, 2, 3), Imath::V3f(4, 5, 6)});
    ASSERT_EQ(points->baseSize(), 6u);
    // Components run through the elements in order, so index 4 is 1 * 3 + 1, the y of the second
    // point.
    EXPECT_EQ(points->baseReadable()[4], 5.0f);
    const V3fVectorDataPtr copy = points->copy();
    // The copy still shares its value at this point, so baseWritable has to detach it just as
    // writable does; otherwise the original's x would become 10 too.
    copy->baseWritable()[0] = 10;
    EXPECT_EQ(copy->readable()[0].x, 10.0f);
    EXPECT_EQ(points->readable()[0].x, 1.0f);

    const M44dDataPtr matrix = new M44dData;
    EXPECT_EQ(matrix->baseSize(), 16u);
    // Index 15 is row 3, column 3 of the matrix, which is 1 in the identity.
    EXPECT_EQ(matrix->baseReadable()[15], 1.0);
    const QuatfDataPtr quat = new QuatfData(Imath::Quatf(1, 2, 3, 4));
    // The real part comes first among the components of a quaternion, followed by x, y and z.
    EXPECT_EQ(quat->baseReadable()[0], 1.0f);
    EXPECT_EQ(quat->baseReadable()[3], 4.0f);
    const Box2iDataPtr box = new Box2iData(Imath::Box2i(Imath::V2i(1, 2), Imath::V2i(3, 4)));
    EXPECT_EQ(box->baseSize(), 4u);
    // A box lists its minimum before its maximum, so index 2 is the x of the maximum.
    EXPECT_EQ(box->baseReadable()[2], 3);
}

// --- Geometric interpretation. ------------------------------------------------------------------

TEST(GeometricTypedData, InterpretationTakesPartInCopyEqualityHashAndStorage)
{
    const V3fVectorDataPtr normals = new V3fVectorData({Imath::V3f(0, 1, 0)}, GeometricData::Normal);
    const V3fVectorDataPtr points = new V3fVectorData({Imath::V3f(0, 1, 0)}, GeometricData::Point);
    EXPECT_EQ(normals->getInterpretation(), GeometricData::Normal);
    EXPECT_FALSE(normals->isEqualTo(points.get()));
    EXPECT_NE(normals->hash(), points->hash());

    const V3fVectorDataPtr copy = normals->copy();
    EXPECT_EQ(copy->getInterpretation(), GeometricData::Normal);
    EXPECT_TRUE(copy->isEqualTo(normals.get()));
    // The interpretation belongs to each object, not to the value they share: changing it on the
    // copy must leave the original a Normal.
    copy->setInterpretation(GeometricData::Vector);
    EXPECT_EQ(normals->getInterpretation(), GeometricData::Normal);
    EXPECT_FALSE(copy->isEqualTo(normals.get()));

    const IndexedIOPtr store = new MemoryIndexedIO;
    for (GeometricData::Interpretation interpretation :
         {GeometricData::None, GeometricData::Point, GeometricData::Normal, GeometricData::Vector,
          GeometricData::Color, GeometricData::UV})
    {
        const V2fDataPtr uv = new V2fData(Imath::V2f(0.25f, 0.5f), interpretation);
        // Each pass saves over the same entry, so once the loop ends the store holds the last
        // interpretation, UV.
        uv->save(store, "uv");
        const auto loaded = runTimeCast<V2fData>(Object::load(store, "uv"));
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->getInterpretation(), interpretation);
        EXPECT_TRUE(loaded->isEqualTo(uv.get()));
    }
    ConstIndexedIOPtr container = store->openChild("uv")->openChild("data")->openChild("V2fData");
    unsigned int stored = 0;
    container->readValue("interpretation", stored);
    // The interpretation is stored as a number, so the enumeration's numbering is part of the
    // storage format. Renumbering it would change the meaning of data already saved.
    EXPECT_EQ(stored, 5u);
}

TEST(GeometricTypedData, GeometricDataIsAnInstanceOfItsTypedDataBase)
{
    const V3fVectorDataPtr points = new V3fVectorData;
    // Going through the base pointer makes the casts below depend on the run-time type instead of
    // the static one.
    const Data* data = points.get();
    EXPECT_TRUE(runTimeCast<const TypedData<std::vector<Imath::V3f>>>(data));
    EXPECT_TRUE(runTimeCast<const V3fVectorData>(data));
    EXPECT_FALSE(runTimeCast<const V3dVectorData>(data));

    // The geometric element types are only held by GeometricTypedData, which the dispatch relies on.
    static_assert(!std::is_default_constructible_v<TypedData<std::vector<Imath::V3f>>>);
    // These traits are false for a deleted constructor and for an inaccessible one alike, so the
    // checks hold whichever way construction is prevented.
    static_assert(!std::is_constructible_v<TypedData<Imath::V2i>, const Imath::V2i&>);
    static_assert(!std::is_copy_constructible_v<V3fVectorData>);
}

TEST(TypedDataValues, CopiesDetachWhileOthersReadTheSharedValue)
{
    // The many elements make each hash and each detaching copy take a while, which gives the
    // reading threads and the writing loop more chance to overlap.
    const FloatVectorDataPtr original = new FloatVectorData(std::vector<float>(10000, 1.0f));
    const MurmurHash expected = original->hash();
    std::vector<std::thread> readers;
    std::atomic<int> mismatches(0);
    for (int i = 0; i < 4; ++i)
    {
        readers.emplace_back(
            [&]
            {
                for (int j = 0; j < 50; ++j)
                {
                    // A mismatch adds 1. The counter is atomic because all four readers may add to
                    // it at once.
                    mismatches += original->hash() != expected;
                }
            });
    }
    for (int j = 0; j < 50; ++j)
    {
        const FloatVectorDataPtr copy = original->copy();
        // writable() has to give the copy its own value before the write. Were the write to reach
        // the shared one, element 0 would become 0 on the first pass and the readers would see
        // another hash.
        copy->writable()[0] = float(j);
    }
    for (std::thread& reader : readers)
    {
        reader.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

// Data made without a value share their thread's default holder until written. Made on a thread
// after that holder was let go (by a thread-local destructor that runs later), they hold their
// own, and writing them touches nothing freed.
TEST(TypedDataValues, DataMadeAsAThreadEndsHoldTheirOwnValue)
{
    // Static, because a local class cannot use the automatic variables of the function around it.
    // It is atomic as it is written on the ending thread and read on the test's own.
    static std::atomic<std::size_t> madeAtExit{0};
    struct MakesDataAtExit
    {
        ~MakesDataAtExit()
        {
            // This body runs while the thread's local objects are being destroyed, after the
            // default holders are gone, so both objects must be made without them.
            const IntVectorDataPtr late = new IntVectorData;
            late->writable().assign(3, 7);
            const V3fVectorDataPtr points = new V3fVectorData;
            points->writable().resize(2);
            // Three integers and two points make the 5 checked after the join.
            madeAtExit = late->readable().size() + points->readable().size();
        }
    };
    IntVectorDataPtr survivor;
    std::thread(
        [&]
        {
            // Made first, so that it is destroyed after the holders the data below arm.
            thread_local MakesDataAtExit maker;
            // Thread-local objects are destroyed in the reverse of the order in which they were
            // built, so moving this below the data would lose the case under test. The cast only
            // marks the variable as used.
            static_cast<void>(maker);
            survivor = new IntVectorData;
            const V3fVectorDataPtr early = new V3fVectorData;
            // Two objects made without a value on the same thread must point at one holder;
            // otherwise the rest of the test would not exercise sharing.
            EXPECT_EQ(survivor->valueHolder(), IntVectorDataPtr(new IntVectorData)->valueHolder());
        })
        .join();
    // The join has to come first: the destructor that sets the count runs as the thread ends.
    EXPECT_EQ(madeAtExit.load(), 5u);
    // Still readable and writable after its thread let go of the holder it shares.
    EXPECT_TRUE(survivor->readable().empty());
    survivor->writable().push_back(1);
    EXPECT_EQ(survivor->readable(), std::vector<int>{1});
}

// --- Malformed stores. --------------------------------------------------------------------------

struct Corruption
{
    // Shown by SCOPED_TRACE when a check fails, to tell which entry of the table was being tried.
    const char* description;
    DataPtr data;
    // Receives the container named after the data's type, in which save() has already written
    // valid entries.
    std::function<void(IndexedIO* container)> corrupt;
};

// Builds a fresh list on each call. Every entry damages one thing in an otherwise valid container,
// so that the load has a single reason to fail. The wrong lengths are chosen close to the right
// ones: 7 floats are not a multiple of the 3 in a V3f, 17 are one more than a 4 by 4 matrix holds,
// and 28 are one short of the 29 in a transformation.
std::vector<Corruption> corruptions()
{
    // The changes that use this helper capture it by value, since it is a local that is gone by
    // the time they run.
    auto floats = [](std::size_t count) { return std::vector<float>(count, 1.0f); };
    return {
        {"vector components not a multiple", new V3fVectorData({Imath::V3f(1)}),
         [=](IndexedIO* c) { c->writeArray("value", floats(7)); }},
        {"vector components of the wrong type", new V3fVectorData({Imath::V3f(1)}),
         [](IndexedIO* c) { c->writeArray("value", std::vector<double>(3, 1.0)); }},
        {"vector stored as a scalar", new FloatVectorData({1.0f}),
         [](IndexedIO* c) { c->writeValue("value", 1.0f); }},
        {"single value with too few components", new V3fData(Imath::V3f(1)),
         [=](IndexedIO* c) { c->writeArray("value", floats(2)); }},
        {"matrix with too many components", new M44fData,
         [=](IndexedIO* c) { c->writeArray("value", floats(17)); }},
        {"scalar of the wrong type", new FloatData(1),
         [](IndexedIO* c) { c->writeValue("value", std::string("x")); }},
        {"scalar stored as an array", new IntData(1),
         [](IndexedIO* c) { c->writeArray("value", std::vector<int>(1, 1)); }},
        {"bool neither 0 nor 1", new BoolData(true),
         [](IndexedIO* c) { c->writeValue("value", static_cast<unsigned char>(2)); }},
        {"strings stored as interned strings", new StringVectorData({"a"}),
         [](IndexedIO* c) { c->writeArray("value", std::vector<InternedString>(1, "a")); }},
        {"missing value", new IntVectorData({1}), [](IndexedIO* c) { c->remove("value"); }},
        {"newer version", new IntData(1), [](IndexedIO* c) { c->writeValue("ioVersion", 1u); }},
        {"transformation with too few components", new TransformationMatrixfData,
         [=](IndexedIO* c) { c->writeArray("value", floats(28)); }},
        {"transformation with an invalid rotation order", new TransformationMatrixdData,
         [](IndexedIO* c) { c->writeArray("value", std::vector<double>(29, 0.5)); }},
        {"spline points not a multiple", new SplinefColor3fData,
         [=](IndexedIO* c) { c->writeArray("value", floats(6)); }},
        {"spline basis too short", new SplineffData,
         [=](IndexedIO* c) { c->writeArray("basis", floats(15)); }},
        {"date that is no date", new DateTimeData, [](IndexedIO* c) { c->writeValue("value", "yesterday"); }},
        {"unknown interpretation", new V3fVectorData,
         [](IndexedIO* c) { c->writeValue("interpretation", 9u); }},
        {"missing interpretation", new V2iData, [](IndexedIO* c) { c->remove("interpretation"); }},
    };
}

TEST(TypedDataLoad, MalformedStoredDataThrowsIOException)
{
    for (const Corruption& corruption : corruptions())
    {
        SCOPED_TRACE(corruption.description);
        const IndexedIOPtr store = new MemoryIndexedIO;
        corruption.data->save(store, "entry");
        const IndexedIOPtr container =
            store->openChild("entry")->openChild("data")->openChild(corruption.data->typeName());
        // The damage comes after the save, so it replaces or removes entries that save() wrote.
        // The new store on each pass keeps one damage from reaching the next.
        corruption.corrupt(container.get());
        EXPECT_THROW(Object::load(store, "entry"), IOException);
    }
}

TEST(TypedDataLoad, MalformedStoredDataInAFileThrowsIOException)
{
    // A file store names its payloads, which loads use in place of looking at the entry: the
    // same damage is refused with the same messages.
    const ZedraTestSupport::TemporaryDirectory directory;
    int n = 0;
    for (const Corruption& corruption : corruptions())
    {
        SCOPED_TRACE(corruption.description);
        // The counter gives each entry a file of its own within the temporary directory.
        const std::string path = directory.file("corrupt" + std::to_string(n++) + ".fio");
        const IndexedIOPtr memory = new MemoryIndexedIO;
        corruption.data->save(memory, "entry");
        corruption.corrupt(
            memory->openChild("entry")->openChild("data")->openChild(corruption.data->typeName()).get());
        // The message from the memory store serves as the reference. If that load threw nothing,
        // the string would stay empty and the comparison below would fail.
        std::string expected;
        try
        {
            Object::load(memory, "entry");
        }
        catch (const IOException& e)
        {
            expected = e.what();
        }
        {
            // The inner block lets go of the writing store, after its flush, before the same path
            // is opened for reading.
            const IndexedIOPtr file = FileIndexedIO::create(path, IndexedIO::rootPath, IndexedIO::Write);
            corruption.data->save(file, "entry");
            corruption.corrupt(
                file->openChild("entry")->openChild("data")->openChild(corruption.data->typeName()).get());
            file->flush();
        }
        const IndexedIOPtr file = FileIndexedIO::create(path, IndexedIO::rootPath, IndexedIO::Read);
        try
        {
            Object::load(file, "entry");
            // This records a failure without throwing, so the loop goes on to the remaining
            // entries.
            ADD_FAILURE() << "nothing thrown";
        }
        catch (const IOException& e)
        {
            // The stores word their own messages; those of the loader are the same for both.
            if (expected.rfind("MemoryIndexedIO::", 0) != 0)
            {
                // rfind from position 0 can match only at the start, so the condition is a test
                // for a prefix.
                EXPECT_EQ(std::string(e.what()), expected);
            }
        }
    }
}

TEST(TypedDataLoad, AFailedLoadLeavesTheDataUnchanged)
{
    const V3fVectorDataPtr original = new V3fVectorData({Imath::V3f(7)}, GeometricData::Point);
    const V3fVectorDataPtr stored = new V3fVectorData({Imath::V3f(1), Imath::V3f(2)}, GeometricData::Normal);
    const IndexedIOPtr store = new MemoryIndexedIO;
    stored->save(store, "entry");
    const IndexedIOPtr data = store->openChild("entry")->openChild("data");
    // Only the interpretation is damaged and the value stays loadable. A load that assigned the
    // value before checking the interpretation would leave the object with two points instead of
    // its own one.
    data->openChild("V3fVectorData")->writeValue("interpretation", 42u);

    // Loading into an existing object goes through a context over "data", the container that holds
    // the one named after the type.
    EXPECT_THROW(original->load(new Object::LoadContext(data)), IOException);
    EXPECT_EQ(original->readable(), std::vector<Imath::V3f>(1, Imath::V3f(7)));
    EXPECT_EQ(original->getInterpretation(), GeometricData::Point);
}

TEST(TypedDataLoad, SpecialDatesRoundTrip)
{
    const IndexedIOPtr store = new MemoryIndexedIO;
    for (const boost::posix_time::ptime& time :
         {boost::posix_time::ptime(boost::date_time::not_a_date_time),
          boost::posix_time::ptime(boost::date_time::pos_infin),
          boost::posix_time::ptime(boost::date_time::neg_infin),
          boost::posix_time::ptime(boost::gregorian::date(1999, 12, 31), boost::posix_time::microseconds(1))})
    {
        const DateTimeDataPtr data = new DateTimeData(time);
        data->save(store, "time");
        const auto loaded = runTimeCast<DateTimeData>(Object::load(store, "time"));
        ASSERT_TRUE(loaded);
        // Unlike NaN, not_a_date_time equals itself, so plain equality works for the special
        // values too. The ordinary date lies one microsecond past midnight, which shows up any
        // loss of precision.
        EXPECT_EQ(loaded->readable(), time);
    }
}

} // namespace
