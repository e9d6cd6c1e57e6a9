/*
 * Keeps one root location's samples in public lists that a test fills directly, and answers the
 * sampled-scene queries from them. Bound, transform, attribute and object queries share a pattern:
 * a count, a time by index, a read by index, and an interval lookup that turns a time into two
 * indices and a blend factor. At-sample reads pass through one counting helper, so a test can
 * compare the counter before and after a call. The location has no children, tags or sets, and
 * writing throws.
 */
#pragma once

// A small in-memory sampled scene for tests of the scene interfaces that need no file format:
// one location holding bound, transform, attribute and object samples at given times.

#include "ZedraScene/SampledSceneInterface.h"

#include "Zedra/Exception.h"
#include "Zedra/TypedData.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ZedraSceneTest
{

class TestSampledScene : public ZedraScene::SampledSceneInterface
{
public:
    // Each pair is (time, value). Times must ascend, because the interval search stops at the
    // first sample at or after the requested time; nothing here sorts or checks them.
    template <typename T> using Samples = std::vector<std::pair<double, T>>;

    explicit TestSampledScene(std::string fileName = "test") : m_fileName(std::move(fileName)) {}

    Samples<Imath::Box3d> bounds;
    Samples<Zedra::ConstDataPtr> transforms;
    Samples<Zedra::ConstObjectPtr> objects;
    // An entry with an empty sample list still counts as present for hasAttribute, with zero
    // samples.
    std::map<Name, Samples<Zedra::ConstObjectPtr>> attributes;

    std::string fileName() const override { return m_fileName; }
    Name name() const override { return rootName; }
    void path(Path& p) const override { p.clear(); }

    void writeBound(const Imath::Box3d&, double) override { unsupported(); }
    void writeTransform(const Zedra::Data*, double) override { unsupported(); }
    bool hasAttribute(const Name& name) const override { return attributes.count(name) != 0; }
    void attributeNames(NameList& names) const override
    {
        names.clear();
        for (const auto& entry : attributes)
        {
            names.push_back(entry.first);
        }
    }
    void writeAttribute(const Name&, const Zedra::Object*, double) override { unsupported(); }
    bool hasTag(const Name&, int) const override { return false; }
    void readTags(NameList& tags, int) const override { tags.clear(); }
    void writeTags(const NameList&) override { unsupported(); }
    NameList setNames(bool) const override { return {}; }
    Zedra::PathMatcher readSet(const Name&, bool, const Zedra::Canceller*) const override { return {}; }
    void writeSet(const Name&, const Zedra::PathMatcher&) override { unsupported(); }
    void hashSet(const Name& name, Zedra::MurmurHash& h) const override { SceneInterface::hashSet(name, h); }
    bool hasObject() const override { return !objects.empty(); }
    ZedraScene::PrimitiveVariableMap readObjectPrimitiveVariables(const NameList&, double) const override
    {
        unsupported();
    }
    void writeObject(const Zedra::Object*, double) override { unsupported(); }
    bool hasChild(const Name&) const override { return false; }
    void childNames(NameList& names) const override { names.clear(); }
    ZedraScene::SceneInterfacePtr child(const Name&, MissingBehaviour) override { return nullptr; }
    ZedraScene::ConstSceneInterfacePtr child(const Name&, MissingBehaviour) const override { return nullptr; }
    ZedraScene::SceneInterfacePtr createChild(const Name&) override { unsupported(); }
    // The empty path is the root, which is this object. A longer path gives null whatever the
    // missing behaviour asked for, as child does.
    ZedraScene::SceneInterfacePtr scene(const Path& p, MissingBehaviour) override
    {
        return p.empty() ? this : nullptr;
    }
    ZedraScene::ConstSceneInterfacePtr scene(const Path& p, MissingBehaviour) const override
    {
        return p.empty() ? this : nullptr;
    }

    std::size_t numBoundSamples() const override { return bounds.size(); }
    std::size_t numTransformSamples() const override { return transforms.size(); }
    // Throws for an unknown attribute instead of returning 0, so call hasAttribute first when the
    // name may be absent.
    std::size_t numAttributeSamples(const Name& name) const override { return attribute(name).size(); }
    std::size_t numObjectSamples() const override { return objects.size(); }
    double boundSampleTime(std::size_t i) const override { return bounds.at(i).first; }
    double transformSampleTime(std::size_t i) const override { return transforms.at(i).first; }
    double attributeSampleTime(const Name& name, std::size_t i) const override
    {
        return attribute(name).at(i).first;
    }
    double objectSampleTime(std::size_t i) const override { return objects.at(i).first; }

    Imath::Box3d readBoundAtSample(std::size_t i) const override { return record(bounds.at(i).second); }
    Zedra::ConstDataPtr readTransformAtSample(std::size_t i) const override
    {
        return record(transforms.at(i).second);
    }
    Imath::M44d readTransformAsMatrixAtSample(std::size_t i) const override
    {
        // Goes through the other read so that the counter rises once. The stored sample must be
        // M44dData, since the result of the cast is dereferenced directly.
        const Zedra::ConstDataPtr transform = readTransformAtSample(i);
        return Zedra::runTimeCast<const Zedra::M44dData>(transform.get())->readable();
    }
    Zedra::ConstObjectPtr readAttributeAtSample(const Name& name, std::size_t i) const override
    {
        return record(attribute(name).at(i).second);
    }
    Zedra::ConstObjectPtr readObjectAtSample(std::size_t i, const Zedra::Canceller* canceller) const override
    {
        // Checked before the read is recorded, so a check that throws leaves the counter
        // unchanged.
        Zedra::Canceller::check(canceller);
        return record(objects.at(i).second);
    }

    double boundSampleInterval(double t, std::size_t& f, std::size_t& c) const override
    {
        return interval(bounds, t, f, c);
    }
    double transformSampleInterval(double t, std::size_t& f, std::size_t& c) const override
    {
        return interval(transforms, t, f, c);
    }
    double attributeSampleInterval(const Name& name, double t, std::size_t& f, std::size_t& c) const override
    {
        return interval(attribute(name), t, f, c);
    }
    double objectSampleInterval(double t, std::size_t& f, std::size_t& c) const override
    {
        return interval(objects, t, f, c);
    }

    /// How many at-sample reads were made, to tell a single read from a blend.
    mutable int sampleReads = 0;

private:
    // The noreturn mark lets overrides with a return type call this without a return statement.
    [[noreturn]] static void unsupported() { throw Zedra::NotImplementedException("TestSampledScene"); }

    // The argument is evaluated first, so an index rejected by at() throws before anything is
    // counted.
    template <typename T> const T& record(const T& value) const
    {
        ++sampleReads;
        return value;
    }

    const Samples<Zedra::ConstObjectPtr>& attribute(const Name& name) const
    {
        const auto it = attributes.find(name);
        if (it == attributes.end())
        {
            throw Zedra::Exception("no attribute");
        }
        return it->second;
    }

    // Plain bracketing: the tests choose times that need no snapping.
    template <typename T>
    static double interval(const Samples<T>& samples, double t, std::size_t& f, std::size_t& c)
    {
        // An empty list also gives indices 0 and 0, so callers must check the sample count before
        // reading.
        f = c = 0;
        if (samples.empty() || t <= samples.front().first)
        {
            return 0;
        }
        for (std::size_t i = 1; i < samples.size(); ++i)
        {
            // With times 1, 2 and 4, t = 3 stops at i = 2 and gives f = 1, c = 2 and (3 - 2) / (4
            // - 2) = 0.5. An exact hit at t = 2 gives f = 0, c = 1 and factor 1, not equal
            // indices.
            if (samples[i].first >= t)
            {
                f = i - 1;
                c = i;
                // The divisor is positive even with duplicate times, because the sample before the
                // first one at or after t lies strictly before t.
                return (t - samples[f].first) / (samples[c].first - samples[f].first);
            }
        }
        // Past the last time, both indices hold the last sample.
        f = c = samples.size() - 1;
        return 0;
    }

    std::string m_fileName;
};

} // namespace ZedraSceneTest
