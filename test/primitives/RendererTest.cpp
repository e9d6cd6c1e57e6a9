/*
 * Tests the scope guards that pair begin and end calls on a renderer, then the hashing of external
 * procedurals and the registration of Renderer itself. A guard makes its begin call in its
 * constructor and its end call in its destructor, so the tests open a block, let it close and
 * compare the recorded names. Reference counts are checked beside the calls, because all guards
 * but the edit guard keep the renderer alive while they are active.
 */
#include "ZedraScene/Renderer.h"

#include "support/RecordingRenderer.h"

#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>

using namespace ZedraScene;
using ZedraSceneTest::RecordingRenderer;
using ZedraSceneTest::RecordingRendererPtr;
using Names = std::vector<std::string>;

namespace
{

// A renderer whose begin operations fail.
class FailingRenderer : public RecordingRenderer
{
public:
    // Throws without recording anything, so after a failed begin any entry in calls could only
    // come from an end call that should not have been made.
    void attributeBegin() override { throw Zedra::Exception("attributeBegin failed"); }
    void motionBegin(const std::set<float>&) override { throw Zedra::Exception("motionBegin failed"); }
};

} // namespace

TEST(RendererTest, CountedGuardsBracketOnlyWhenActive)
{
    using Guard = std::function<void(RendererPtr, bool)>;
    // Each function builds its guard as a local and returns at once, so both the begin and the end
    // call have been made by the time it comes back.
    const std::tuple<const char*, Guard, const char*, const char*> guards[] = {
        {"attribute", [](RendererPtr r, bool a) { AttributeBlock b(r, a); }, "attributeBegin",
         "attributeEnd"},
        {"transform", [](RendererPtr r, bool a) { TransformBlock b(r, a); }, "transformBegin",
         "transformEnd"},
        {"world", [](RendererPtr r, bool a) { WorldBlock b(r, a); }, "worldBegin", "worldEnd"},
        {"motion",
         [](RendererPtr r, bool a) {
             // Two times are needed here, because a motion block with fewer stays inactive
             // whatever its flag says.
             MotionBlock b(r, {0.0f, 1.0f}, a);
         },
         "motionBegin", "motionEnd"},
    };
    for (const auto& [what, guard, begin, end] : guards)
    {
        RecordingRendererPtr r = new RecordingRenderer;
        guard(r, true);
        EXPECT_EQ(r->names(), (Names{begin, end})) << what;
        // Back to the reference held by r alone: neither the guard nor the function's parameter
        // may leave one behind.
        EXPECT_EQ(r->refCount(), 1) << what;

        // Without this the calls of the active run would hide whether the inactive guard made any.
        r->calls.clear();
        guard(r, false);
        EXPECT_TRUE(r->calls.empty()) << what;
        guard(nullptr, true); // must not fail
    }
}

TEST(RendererTest, GuardsHoldAReferenceAndNestInReverse)
{
    RecordingRendererPtr r = new RecordingRenderer;
    {
        WorldBlock world(r.get(), true);
        EXPECT_EQ(r->refCount(), 2);
        AttributeBlock attribute(r.get(), true);
        TransformBlock transform(r.get(), true);
        // One reference from r and one from each of the three guards, 1 + 3 = 4.
        EXPECT_EQ(r->refCount(), 4);
        EditBlock edit(r.get(), "edit", {});
        EXPECT_EQ(r->refCount(), 4); // the edit guard keeps a plain pointer
    }
    // Locals are destroyed in the reverse of their declaration order, so the guard declared last
    // ends first and the blocks nest properly.
    EXPECT_EQ(r->names(), (Names{"worldBegin", "attributeBegin", "transformBegin", "editBegin", "editEnd",
                                 "transformEnd", "attributeEnd", "worldEnd"}));
    EXPECT_EQ(r->refCount(), 1);
}

TEST(RendererTest, MotionBlockNeedsMoreThanOneTime)
{
    // The flag is true in both rounds, so it is the size of the set, 0 or 1, that keeps the block
    // inactive. An inactive block takes no reference either, hence the count of 1 inside the
    // scope.
    for (const std::set<float>& times : {std::set<float>{}, std::set<float>{1.0f}})
    {
        RecordingRendererPtr r = new RecordingRenderer;
        {
            MotionBlock block(r, times, true);
            EXPECT_EQ(r->refCount(), 1);
        }
        EXPECT_TRUE(r->calls.empty()) << times.size();
    }
    RecordingRendererPtr r = new RecordingRenderer;
    {
        // Given out of order on purpose; the std::set sorts them, so the renderer receives 0.5
        // before 1.
        MotionBlock block(r, {1.0f, 0.5f}, true);
    }
    ASSERT_EQ(r->names(), (Names{"motionBegin", "motionEnd"}));
    EXPECT_EQ(r->calls[0].times, (std::set<float>{0.5f, 1.0f}));
}

TEST(RendererTest, EditBlockPassesItsArgumentsAndToleratesNull)
{
    const Zedra::CompoundDataMap parameters{{"p", new Zedra::IntData(3)}};
    RecordingRendererPtr r = new RecordingRenderer;
    {
        EditBlock block(r.get(), "myEdit", parameters);
    }
    ASSERT_EQ(r->names(), (Names{"editBegin", "editEnd"}));
    EXPECT_EQ(r->calls[0].arguments, (Names{"myEdit"}));
    EXPECT_EQ(r->calls[0].parameters, parameters);
    // Covers the destructor too, which runs at the end of the test and must also cope with the
    // null pointer.
    EditBlock none(nullptr, "x", parameters);
}

TEST(RendererTest, AFailingBeginReleasesTheRendererAndEndsNothing)
{
    RecordingRendererPtr r = new FailingRenderer;
    // C++ does not run the destructor of an object whose constructor throws, so no end call
    // follows a failed begin. The reference the guard took must still be released, which the final
    // count of 1 confirms.
    EXPECT_THROW(AttributeBlock(r, true), Zedra::Exception);
    EXPECT_THROW(MotionBlock(r, {0.0f, 1.0f}, true), Zedra::Exception);
    EXPECT_TRUE(r->calls.empty());
    EXPECT_EQ(r->refCount(), 1);
}

TEST(RendererTest, ExternalProceduralHashesFileNameAndParameters)
{
    const Zedra::DataPtr value = new Zedra::FloatData(1.5f);
    const Zedra::CompoundDataMap parameters{{"a", value}, {"b", new Zedra::StringData("text")}};
    const Imath::Box3f box({0, 0, 0}, {1, 1, 1});
    const Renderer::ExternalProceduralPtr p = new Renderer::ExternalProcedural("file.so", box, parameters);

    EXPECT_EQ(p->fileName(), "file.so");
    EXPECT_EQ(p->bound(), box);
    EXPECT_EQ(p->parameters().at("a"), value); // shared, not copied

    // Rebuilds the hash step by step: the file name, then for each parameter its name followed by
    // its value. Changing that sequence in the class changes the result and fails here.
    Zedra::MurmurHash expected;
    expected.append(std::string("file.so"));
    for (const auto& [name, data] : parameters)
    {
        // The name is hashed as its text, so the interned string is converted first.
        expected.append(name.string());
        data->hash(expected);
    }
    EXPECT_EQ(p->hash(), expected);

    // The bound is not hashed; the file name and every parameter value are.
    EXPECT_EQ(Renderer::ExternalProcedural("file.so", Imath::Box3f(), parameters).hash(), p->hash());
    // Only the pointer in this copied map is replaced; parameters keeps its 1.5 and is used again
    // below.
    Zedra::CompoundDataMap changed = parameters;
    changed["a"] = new Zedra::FloatData(2.5f);
    EXPECT_NE(Renderer::ExternalProcedural("file.so", box, changed).hash(), p->hash());
    EXPECT_NE(Renderer::ExternalProcedural("other.so", box, parameters).hash(), p->hash());
    // With no parameters nothing is added after the file name, so the hash equals that of the name
    // alone.
    EXPECT_EQ(Renderer::ExternalProcedural("file.so", box, {}).hash(),
              Zedra::MurmurHash().append(std::string("file.so")));

    RecordingRendererPtr r = new RecordingRenderer;
    // Rendering the procedural directly makes no call on the renderer.
    p->render(r.get());
    EXPECT_TRUE(r->calls.empty());
}

TEST(RendererTest, TypeAndNoBound)
{
    EXPECT_EQ(Renderer::staticTypeId(), Zedra::TypeId(108007));
    EXPECT_STREQ(Renderer::staticTypeName(), "Renderer");
    // Renderer hangs directly below RunTimeTyped in the type tree.
    EXPECT_EQ(Renderer::baseTypeId(), Zedra::RunTimeTyped::staticTypeId());
    EXPECT_EQ(Zedra::RunTimeTyped::typeIdFromTypeName("Renderer"), Zedra::TypeId(108007));
    RecordingRendererPtr r = new RecordingRenderer;
    EXPECT_TRUE(r->isInstanceOf(Zedra::TypeId(108007)));
    EXPECT_TRUE(r->isInstanceOf("Renderer"));

    const float inf = std::numeric_limits<float>::infinity();
    // The box runs from minus to plus infinity on each axis, so it holds every finite point. It is
    // the opposite of a default Box3f, which is empty.
    EXPECT_EQ(Renderer::Procedural::noBound.min, Imath::V3f(-inf));
    EXPECT_EQ(Renderer::Procedural::noBound.max, Imath::V3f(inf));
}
