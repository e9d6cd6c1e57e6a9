/*
 * Tests the Camera object as a holder of parameters: its registered type, typed access to the
 * compound, sharing, rendering, equality, hashing, copying and storage. Settings live as entries
 * of one compound, and a getter falls back to its default when the entry is absent or has another
 * data type, without writing anything. Setters replace the entry, the remove methods erase it, and
 * the renderer receives the compound just as it stands. Because the compound may be shared from
 * outside, several tests compare its address as well as its contents.
 */
#include "ZedraScene/Camera.h"

#include "support/RecordingRenderer.h"
#include "support/SceneTestSupport.h"

#include "Zedra/CompoundObject.h"
#include "Zedra/Exception.h"
#include "Zedra/MemoryIndexedIO.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace Zedra;
using namespace ZedraScene;
using ZedraSceneTest::expectEachChangeDiffers;
using ZedraSceneTest::RecordingRenderer;
using ZedraSceneTest::RecordingRendererPtr;
using ZedraSceneTest::roundTrip;

namespace
{

// Builds a new, equal camera on every call, so it serves both as a sample and as the factory for
// the change test. It mixes standard entries with a renderer's own entry and a blind data note,
// which lets the tests see that none of them is lost.
CameraPtr cameraWithEntries()
{
    CameraPtr camera = new Camera;
    camera->setProjection("perspective");
    camera->setFocalLength(35.0f);
    camera->setResolution(Imath::V2i(1920, 1080));
    camera->setCropWindow(Imath::Box2f(Imath::V2f(0.1f), Imath::V2f(0.9f)));
    camera->parameters()["renderer:samples"] = new IntData(16);
    camera->blindData()->writable()["note"] = new StringData("hero");
    return camera;
}

} // namespace

TEST(CameraTest, RegisteredTypeAndCreator)
{
    EXPECT_EQ(Camera::staticTypeId(), Zedra::TypeId(108036));
    EXPECT_STREQ(Camera::staticTypeName(), "Camera");
    EXPECT_EQ(Camera::baseTypeId(), Zedra::TypeId(108035));

    CameraPtr camera = runTimeCast<Camera>(Object::create("Camera"));
    ASSERT_TRUE(camera);
    // The ids here and the names below must hold for the object's own type and for its bases up to
    // Object.
    for (int id : {108036, 108035, 108000, 52, 1})
    {
        EXPECT_TRUE(camera->isInstanceOf(Zedra::TypeId(id))) << id;
    }
    for (const char* name : {"Camera", "PreWorldRenderable", "Renderable", "BlindDataHolder", "Object"})
    {
        EXPECT_TRUE(camera->isInstanceOf(name)) << name;
    }
    // An id outside that chain, so an isInstanceOf that accepts anything would fail.
    EXPECT_FALSE(camera->isInstanceOf(Zedra::TypeId(108019)));
    ASSERT_TRUE(camera->parametersData());
    EXPECT_TRUE(camera->parameters().empty());
}

TEST(CameraTest, DefaultsOfAnEmptyCamera)
{
    const CameraPtr camera = new Camera;
    EXPECT_EQ(camera->getProjection(), "orthographic");
    EXPECT_EQ(camera->getAperture(), Imath::V2f(2.0f, 2.0f));
    EXPECT_EQ(camera->getApertureOffset(), Imath::V2f(0.0f, 0.0f));
    EXPECT_EQ(camera->getFocalLength(), 1.0f);
    EXPECT_EQ(camera->getClippingPlanes(), Imath::V2f(0.01f, 100000.0f));
    EXPECT_EQ(camera->getFStop(), 0.0f);
    EXPECT_EQ(camera->getFocalLengthWorldScale(), 0.1f);
    EXPECT_EQ(camera->getFocusDistance(), 1.0f);
    EXPECT_EQ(camera->getFilmFit(), Camera::MatchWidth);
    EXPECT_EQ(camera->getResolution(), Imath::V2i(640, 480));
    EXPECT_EQ(camera->getPixelAspectRatio(), 1.0f);
    EXPECT_EQ(camera->getResolutionMultiplier(), 1.0f);
    EXPECT_FALSE(camera->getOverscan());
    EXPECT_EQ(camera->getOverscanLeft(), 0.0f);
    EXPECT_EQ(camera->getOverscanRight(), 0.0f);
    EXPECT_EQ(camera->getOverscanTop(), 0.0f);
    EXPECT_EQ(camera->getOverscanBottom(), 0.0f);
    // The default crop window is Imath's empty box, with the minimum at the largest float and the
    // maximum at its negative; both corners are spelled out.
    const Imath::Box2f crop = camera->getCropWindow();
    EXPECT_EQ(crop.min, Imath::V2f(std::numeric_limits<float>::max()));
    EXPECT_EQ(crop.max, Imath::V2f(-std::numeric_limits<float>::max()));
    EXPECT_EQ(camera->getShutter(), Imath::V2f(-0.5f, 0.5f));
    // A getter that answers with a default does not make the entry exist.
    EXPECT_FALSE(camera->hasFilmFit());
    EXPECT_FALSE(camera->hasResolution());
    EXPECT_FALSE(camera->hasCropWindow());
    EXPECT_FALSE(camera->hasShutter());
    // The defaults are never written into the compound.
    EXPECT_TRUE(camera->parameters().empty());
}

// For each entry with `has` and `remove`: a stored value is returned and reported, an entry of
// another data type is ignored by the getter and `has` and replaced by the setter, and removing
// brings the default back.
TEST(CameraTest, HasRemoveAndWronglyTypedEntries)
{
    struct Case
    {
        const char* entry;
        std::function<void(Camera&)> set;
        std::function<bool(const Camera&)> has;
        std::function<void(Camera&)> remove;
        // Lets one loop check getters of different return types.
        std::function<bool(const Camera&)> getterIsDefault;
    };
    // The values set here have to differ from the defaults, or the check after set could not tell
    // a stored value from a fallback: overscanTop, for instance, stores 0.1 against a default of
    // 0.
    const std::vector<Case> cases = {
        {"filmFit", [](Camera& c) { c.setFilmFit(Camera::Crop); },
         [](const Camera& c) { return c.hasFilmFit(); }, [](Camera& c) { c.removeFilmFit(); },
         [](const Camera& c) { return c.getFilmFit() == Camera::MatchWidth; }},
        {"resolution", [](Camera& c) { c.setResolution(Imath::V2i(10, 20)); },
         [](const Camera& c) { return c.hasResolution(); }, [](Camera& c) { c.removeResolution(); },
         [](const Camera& c) { return c.getResolution() == Imath::V2i(640, 480); }},
        {"pixelAspectRatio", [](Camera& c) { c.setPixelAspectRatio(2.0f); },
         [](const Camera& c) { return c.hasPixelAspectRatio(); },
         [](Camera& c) { c.removePixelAspectRatio(); },
         [](const Camera& c) { return c.getPixelAspectRatio() == 1.0f; }},
        {"resolutionMultiplier", [](Camera& c) { c.setResolutionMultiplier(0.5f); },
         [](const Camera& c) { return c.hasResolutionMultiplier(); },
         [](Camera& c) { c.removeResolutionMultiplier(); },
         [](const Camera& c) { return c.getResolutionMultiplier() == 1.0f; }},
        {"overscan", [](Camera& c) { c.setOverscan(true); }, [](const Camera& c) { return c.hasOverscan(); },
         [](Camera& c) { c.removeOverscan(); }, [](const Camera& c) { return !c.getOverscan(); }},
        {"overscanLeft", [](Camera& c) { c.setOverscanLeft(0.1f); },
         [](const Camera& c) { return c.hasOverscanLeft(); }, [](Camera& c) { c.removeOverscanLeft(); },
         [](const Camera& c) { return c.getOverscanLeft() == 0.0f; }},
        {"overscanRight", [](Camera& c) { c.setOverscanRight(0.1f); },
         [](const Camera& c) { return c.hasOverscanRight(); }, [](Camera& c) { c.removeOverscanRight(); },
         [](const Camera& c) { return c.getOverscanRight() == 0.0f; }},
        {"overscanTop", [](Camera& c) { c.setOverscanTop(0.1f); },
         [](const Camera& c) { return c.hasOverscanTop(); }, [](Camera& c) { c.removeOverscanTop(); },
         [](const Camera& c) { return c.getOverscanTop() == 0.0f; }},
        {"overscanBottom", [](Camera& c) { c.setOverscanBottom(0.1f); },
         [](const Camera& c) { return c.hasOverscanBottom(); }, [](Camera& c) { c.removeOverscanBottom(); },
         [](const Camera& c) { return c.getOverscanBottom() == 0.0f; }},
        {"cropWindow", [](Camera& c) { c.setCropWindow(Imath::Box2f(Imath::V2f(0.0f), Imath::V2f(0.5f))); },
         [](const Camera& c) { return c.hasCropWindow(); }, [](Camera& c) { c.removeCropWindow(); },
         [](const Camera& c) { return c.getCropWindow().isEmpty(); }},
        {"shutter", [](Camera& c) { c.setShutter(Imath::V2f(0.0f, 1.0f)); },
         [](const Camera& c) { return c.hasShutter(); }, [](Camera& c) { c.removeShutter(); },
         [](const Camera& c) { return c.getShutter() == Imath::V2f(-0.5f, 0.5f); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.entry);
        CameraPtr camera = new Camera;
        // Removing an absent entry changes nothing.
        c.remove(*camera);
        EXPECT_TRUE(camera->parameters().empty());

        c.set(*camera);
        EXPECT_TRUE(c.has(*camera));
        EXPECT_FALSE(c.getterIsDefault(*camera));
        c.remove(*camera);
        EXPECT_FALSE(c.has(*camera));
        EXPECT_TRUE(c.getterIsDefault(*camera));
        // Removing erases the entry; storing the default in its place would leave the map
        // non-empty.
        EXPECT_TRUE(camera->parameters().empty());

        // No standard entry holds a string, so a StringData is always of the wrong type.
        camera->parameters()[c.entry] = new StringData("wrong");
        EXPECT_FALSE(c.has(*camera));
        EXPECT_TRUE(c.getterIsDefault(*camera));
        // The setter has to put a new object in place of the StringData, since the old one cannot
        // hold the value.
        c.set(*camera);
        EXPECT_TRUE(c.has(*camera));
        EXPECT_FALSE(runTimeCast<StringData>(camera->parameters()[c.entry]));
    }
}

TEST(CameraTest, GettersReadOnlyTheListedDataType)
{
    CameraPtr camera = new Camera;
    // A reference to the camera's live map, so what is written here is seen by the getters at once
    // and the setters' results can be read back.
    CompoundDataMap& map = camera->parameters();
    // 2 is the number of Enclose, yet it is not read from a FloatData and the getter answers
    // MatchWidth.
    map["filmFit"] = new FloatData(2.0f);
    map["resolution"] = new V2fData(Imath::V2f(100.0f, 100.0f));
    map["focalLength"] = new DoubleData(35.0);
    // The right text in a data type the getter does not read, so the projection stays
    // orthographic.
    map["projection"] = new InternedStringData("perspective");
    map["cropWindow"] = new V2fData(Imath::V2f(0.5f));
    EXPECT_EQ(camera->getFilmFit(), Camera::MatchWidth);
    EXPECT_FALSE(camera->hasFilmFit());
    EXPECT_EQ(camera->getResolution(), Imath::V2i(640, 480));
    EXPECT_EQ(camera->getFocalLength(), 1.0f);
    EXPECT_EQ(camera->getProjection(), "orthographic");
    EXPECT_FALSE(camera->hasCropWindow());

    camera->setFilmFit(Camera::Enclose);
    // Looks past the getter at the stored object: the setter replaced the FloatData with an
    // IntData holding 2.
    const IntData* filmFit = runTimeCast<IntData>(map["filmFit"].get());
    ASSERT_TRUE(filmFit);
    EXPECT_EQ(filmFit->readable(), 2);
    EXPECT_EQ(camera->getFilmFit(), Camera::Enclose);

    // Values written straight into the map are read like those of the setters.
    map["focalLength"] = new FloatData(50.0f);
    map["aperture"] = new V2fData(Imath::V2f(36.0f, 24.0f));
    EXPECT_EQ(camera->getFocalLength(), 50.0f);
    EXPECT_EQ(camera->getAperture(), Imath::V2f(36.0f, 24.0f));

    // The setters of 2-vectors give no geometric interpretation.
    camera->setShutter(Imath::V2f(0.0f, 0.5f));
    EXPECT_EQ(runTimeCast<V2fData>(map["shutter"].get())->getInterpretation(), GeometricData::None);
}

TEST(CameraTest, SharesTheCompoundItIsGiven)
{
    CompoundDataPtr parameters = new CompoundData;
    CameraPtr camera = new Camera(parameters);
    EXPECT_EQ(camera->parametersData(), parameters.get());
    // Written from outside after construction; the camera sees it because it holds this compound
    // and not a copy.
    parameters->writable()["focalLength"] = new FloatData(80.0f);
    EXPECT_EQ(camera->getFocalLength(), 80.0f);

    // A null compound is never held.
    CameraPtr fromNull = new Camera(CompoundDataPtr());
    ASSERT_TRUE(fromNull->parametersData());
    EXPECT_TRUE(fromNull->parameters().empty());
}

TEST(CameraTest, RendersTheWholeCompoundAsStored)
{
    RecordingRendererPtr renderer = new RecordingRenderer;
    CameraPtr(new Camera)->render(renderer.get());
    ASSERT_EQ(renderer->names(), std::vector<std::string>{"camera"});
    EXPECT_EQ(renderer->calls[0].arguments, std::vector<std::string>{""});
    EXPECT_TRUE(renderer->calls[0].parameters.empty());

    renderer->calls.clear();
    CameraPtr camera = cameraWithEntries();
    // getFilmFit would ignore this entry, but rendering must still pass it on.
    camera->parameters()["filmFit"] = new StringData("not a fit");
    camera->render(renderer.get());
    ASSERT_EQ(renderer->calls.size(), 1u);
    // Nothing filled in, dropped or converted; the blind data is not sent.
    EXPECT_EQ(renderer->calls[0].parameters, camera->parameters());
    EXPECT_EQ(renderer->calls[0].parameters.count("note"), 0u);
}

TEST(CameraTest, EqualityHashAndCopyCoverEveryEntry)
{
    CameraPtr a = cameraWithEntries();
    CameraPtr b = cameraWithEntries();
    EXPECT_TRUE(a->isEqualTo(b.get()));
    EXPECT_EQ(a->hash(), b->hash());

    // Rebuilds the hash by hand: type id first, then the blind data, then the parameters. The
    // order counts, since appending the same parts in another order gives another hash.
    MurmurHash expected;
    expected.append(int(CameraTypeId));
    a->blindData()->hash(expected);
    a->parametersData()->hash(expected);
    EXPECT_EQ(a->hash(), expected);

    // One change at a time must be noticed: a standard value, a renderer value, an added entry, an
    // entry of the wrong type that the getter ignores, a removed entry and the blind data.
    const std::vector<std::function<void(Camera&)>> changes = {
        [](Camera& c) { c.setFocalLength(36.0f); },
        [](Camera& c) { c.parameters()["renderer:samples"] = new IntData(17); },
        [](Camera& c) { c.parameters()["renderer:extra"] = new BoolData(true); },
        [](Camera& c) { c.parameters()["filmFit"] = new FloatData(1.0f); },
        [](Camera& c) { c.removeResolution(); },
        [](Camera& c) { c.blindData()->writable().clear(); },
    };
    expectEachChangeDiffers(a.get(), cameraWithEntries, changes);

    CameraPtr copy = a->copy();
    EXPECT_TRUE(copy->isEqualTo(a.get()));
    EXPECT_NE(copy->parametersData(), a->parametersData());
    // The copy has a compound of its own, so the original keeps 35.
    copy->setFocalLength(1.0f);
    EXPECT_EQ(a->getFocalLength(), 35.0f);
    // Entries count toward the size, so a filled camera reports more than an empty one.
    EXPECT_GT(a->memoryUsage(), CameraPtr(new Camera)->memoryUsage());
}

TEST(CameraTest, SaveAndLoad)
{
    CameraPtr camera = cameraWithEntries();
    CameraPtr loaded = roundTrip(camera.get());
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->isEqualTo(camera.get()));
    EXPECT_EQ(loaded->getFocalLength(), 35.0f);
    EXPECT_TRUE(loaded->parameters().count("renderer:samples"));

    // A camera without entries has to survive storage too and come back with an empty compound.
    CameraPtr empty = roundTrip(CameraPtr(new Camera).get());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->parameters().empty());

    // The layout: the "Camera" container with its version and the compound under "parameters",
    // and no container for the renderable bases.
    MemoryIndexedIOPtr store = new MemoryIndexedIO();
    // Saved directly instead of through the helper, because the raw containers are inspected
    // below.
    camera->save(store, "camera");
    ConstIndexedIOPtr data = store->reopen(IndexedIO::Read)->openChild("camera")->openChild("data");
    for (const char* base : {"Renderable", "PreWorldRenderable"})
    {
        EXPECT_FALSE(data->containsEntry(base)) << base;
    }
    ConstIndexedIOPtr container = data->openChild("Camera");
    // Starts at 99 so that a read which leaves it untouched cannot pass for version 0.
    unsigned int version = 99;
    container->readValue("ioVersion", version);
    EXPECT_EQ(version, 0u);
    EXPECT_TRUE(container->containsEntry("parameters"));
}

TEST(CameraTest, CamerasSharingACompoundSaveItOnceAndLoadItShared)
{
    // One compound held by two cameras inside one saved object. Equal contents after loading are
    // not enough; the pointer comparison near the end shows that the two loaded cameras hold a
    // single compound again.
    CompoundDataPtr shared = new CompoundData;
    shared->writable()["focalLength"] = new FloatData(20.0f);
    CompoundObjectPtr holder = new CompoundObject;
    holder->members()["a"] = new Camera(shared);
    holder->members()["b"] = new Camera(shared);
    MemoryIndexedIOPtr store = new MemoryIndexedIO();
    holder->save(store, "holder");
    CompoundObjectPtr loaded =
        runTimeCast<CompoundObject>(Object::load(store->reopen(IndexedIO::Read), "holder"));
    ASSERT_TRUE(loaded);
    const Camera* a = runTimeCast<Camera>(loaded->members()["a"].get());
    const Camera* b = runTimeCast<Camera>(loaded->members()["b"].get());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->parametersData(), b->parametersData());
    EXPECT_EQ(a->getFocalLength(), 20.0f);
}

TEST(CameraTest, LoadRefusesParametersThatAreNotACompound)
{
    MemoryIndexedIOPtr store = new MemoryIndexedIO();
    cameraWithEntries()->save(store, "camera");
    // Opens the saved data again for writing, down to the camera's own container, to swap its
    // parameters for an integer.
    IndexedIOPtr container =
        store->reopen(IndexedIO::Write)->openChild("camera")->openChild("data")->openChild("Camera");
    IntDataPtr(new IntData(3))->save(container, "parameters");

    EXPECT_THROW(Object::load(store->reopen(IndexedIO::Read), "camera"), Zedra::Exception);

    // Loaded into an existing camera, the failure leaves its compound in place.
    CameraPtr camera = new Camera;
    camera->setFocalLength(12.0f);
    // The address is kept to show that a failed load changes neither the compound nor its values:
    // the loaded object's type has to be checked before the camera takes it.
    CompoundData* before = camera->parametersData();
    // Built directly on the data container, since Object::load returns an object of its own and
    // could not load into this one.
    Object::LoadContextPtr context =
        new Object::LoadContext(store->reopen(IndexedIO::Read)->openChild("camera")->openChild("data"));
    EXPECT_THROW(camera->load(context), Zedra::Exception);
    EXPECT_EQ(camera->parametersData(), before);
    EXPECT_EQ(camera->getFocalLength(), 12.0f);

    // A missing container is the load context's error.
    MemoryIndexedIOPtr bare = new MemoryIndexedIO();
    // An entry with a type name and an empty data container, enough to name the class but with no
    // Camera container for its load to open.
    IndexedIOPtr entry = bare->makeChild("camera");
    entry->writeValue("type", std::string("Camera"));
    entry->makeChild("data");
    EXPECT_THROW(Object::load(bare->reopen(IndexedIO::Read), "camera"), Zedra::IOException);
}
