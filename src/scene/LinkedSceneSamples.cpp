/*
 * Routes each sample query through one of four templates, for counts, times, intervals and reads,
 * so that the choice of source is made there and the public methods supply just the call to make
 * on it. Each method passes a flag saying whether the link answers at the link location itself,
 * its own name for the lookup helpers, and one or two lambdas. The templates choose by the same
 * conditions, so an index obtained from a count or an interval fits the matching time and read
 * methods. The choice rests on the link state of the location, which these methods read and do not
 * change.
 */
#include "LinkedSceneImplementation.h"

// Sample forwarding: each sample operation answered by the main scene, the link's time attribute
// or the link.

namespace ZedraScene
{

// Samples
//
// Bounds and objects are answered by the link from the link location down, transforms and
// attributes only below it. Where the link answers with remapped times, the samples are those of
// the link's time attribute, each read from the linked scene at its remapped time.

template <typename CountFn>
std::size_t LinkedScene::Implementation::sampleCount(bool fromLinkLocation, const char* operation,
                                                     CountFn count) const
{
    // A main scene that is not sampled has a count of 0 here, where the other templates go through
    // mainSampled instead.
    if (!linkAnswers(fromLinkLocation))
    {
        const auto* mainScene = Zedra::runTimeCast<const SampledSceneInterface>(main.get());
        return mainScene ? count(mainScene) : 0;
    }
    // A linked scene without samples also counts 0, even when the link is remapped and its time
    // attribute does have samples.
    if (!sampled)
    {
        return 0;
    }
    // For a remapped link the linked scene's own count plays no part: if it has 10 samples but the
    // link was written at 3 times, the answer is 3.
    return timeRemapped ? mainSampled(operation)->numAttributeSamples(LinkedSceneEntries::timeLink)
                        : count(sampledOrThrow(operation));
}

template <typename TimeFn>
double LinkedScene::Implementation::sampleTime(bool fromLinkLocation, const char* operation, std::size_t i,
                                               TimeFn time) const
{
    if (!linkAnswers(fromLinkLocation))
    {
        return time(mainSampled(operation));
    }
    // Looked up before the remapping is considered, so the linked scene has to pass this step even
    // when the time then comes from the main scene.
    const SampledSceneInterface* linkedScene = sampledOrThrow(operation);
    // The time given is the one in the main file. A link written at time 1 to read its target at 5
    // has its sample at 1, not at 5.
    return timeRemapped ? mainSampled(operation)->attributeSampleTime(LinkedSceneEntries::timeLink, i)
                        : time(linkedScene);
}

template <typename IntervalFn>
double LinkedScene::Implementation::sampleInterval(bool fromLinkLocation, const char* operation, double t,
                                                   std::size_t& f, std::size_t& c, IntervalFn interval) const
{
    // The interval lambdas hold f and c by reference and fill them themselves; the template passes
    // the two on directly just for the link's time attribute.
    if (!linkAnswers(fromLinkLocation))
    {
        return interval(mainSampled(operation));
    }
    const SampledSceneInterface* linkedScene = sampledOrThrow(operation);
    // Here t is a main-file time and is not remapped, and f and c come back as indices into the
    // link's time samples, not into those of the linked scene.
    return timeRemapped
               ? mainSampled(operation)->attributeSampleInterval(LinkedSceneEntries::timeLink, t, f, c)
               : interval(linkedScene);
}

// The deduced return type needs atSample and atTime to return the same type, and needs this
// definition to stand before the methods that use it.
template <typename AtSample, typename AtTime>
auto LinkedScene::Implementation::sampleRead(bool fromLinkLocation, const char* operation, std::size_t i,
                                             AtSample atSample, AtTime atTime) const
{
    if (!linkAnswers(fromLinkLocation))
    {
        return atSample(mainSampled(operation));
    }
    const SampledSceneInterface* linkedScene = sampledOrThrow(operation);
    // With remapping, i numbers the link's time samples, so it cannot be used on the linked scene.
    // If sample 2 of the link holds time 7.25, the linked scene is read at 7.25, which may fall
    // between two of its own samples.
    return timeRemapped ? atTime(linkedScene, remappedLinkTimeAtSample(i)) : atSample(linkedScene);
}

std::size_t LinkedScene::numBoundSamples() const
{
    return m_implementation->sampleCount(true, "numBoundSamples",
                                         [](const SampledSceneInterface* s) { return s->numBoundSamples(); });
}

std::size_t LinkedScene::numTransformSamples() const
{
    return m_implementation->sampleCount(false, "numTransformSamples",
                                         [](const SampledSceneInterface* s)
                                         { return s->numTransformSamples(); });
}

// Below a remapped link the name has no influence: every attribute reports the sample count of the
// link's time attribute.
std::size_t LinkedScene::numAttributeSamples(const Name& name) const
{
    return m_implementation->sampleCount(false, "numAttributeSamples",
                                         [&](const SampledSceneInterface* s)
                                         { return s->numAttributeSamples(name); });
}

std::size_t LinkedScene::numObjectSamples() const
{
    return m_implementation->sampleCount(
        true, "numObjectSamples", [](const SampledSceneInterface* s) { return s->numObjectSamples(); });
}

double LinkedScene::boundSampleTime(std::size_t i) const
{
    return m_implementation->sampleTime(
        true, "boundSampleTime", i, [&](const SampledSceneInterface* s) { return s->boundSampleTime(i); });
}

double LinkedScene::transformSampleTime(std::size_t i) const
{
    return m_implementation->sampleTime(false, "transformSampleTime", i,
                                        [&](const SampledSceneInterface* s)
                                        { return s->transformSampleTime(i); });
}

// As with the count, a remapped link gives the same time for every attribute name.
double LinkedScene::attributeSampleTime(const Name& name, std::size_t i) const
{
    return m_implementation->sampleTime(false, "attributeSampleTime", i,
                                        [&](const SampledSceneInterface* s)
                                        { return s->attributeSampleTime(name, i); });
}

double LinkedScene::objectSampleTime(std::size_t i) const
{
    return m_implementation->sampleTime(
        true, "objectSampleTime", i, [&](const SampledSceneInterface* s) { return s->objectSampleTime(i); });
}

// The result is the blend weight between samples f and c, as the reads at a time in
// SampledSceneInterface use it.
double LinkedScene::boundSampleInterval(double t, std::size_t& f, std::size_t& c) const
{
    return m_implementation->sampleInterval(true, "boundSampleInterval", t, f, c,
                                            [&](const SampledSceneInterface* s)
                                            { return s->boundSampleInterval(t, f, c); });
}

double LinkedScene::transformSampleInterval(double t, std::size_t& f, std::size_t& c) const
{
    return m_implementation->sampleInterval(false, "transformSampleInterval", t, f, c,
                                            [&](const SampledSceneInterface* s)
                                            { return s->transformSampleInterval(t, f, c); });
}

// The name matters just when the main scene or an unremapped link answers.
double LinkedScene::attributeSampleInterval(const Name& name, double t, std::size_t& f, std::size_t& c) const
{
    return m_implementation->sampleInterval(false, "attributeSampleInterval", t, f, c,
                                            [&](const SampledSceneInterface* s)
                                            { return s->attributeSampleInterval(name, t, f, c); });
}

double LinkedScene::objectSampleInterval(double t, std::size_t& f, std::size_t& c) const
{
    return m_implementation->sampleInterval(true, "objectSampleInterval", t, f, c,
                                            [&](const SampledSceneInterface* s)
                                            { return s->objectSampleInterval(t, f, c); });
}

// The second lambda captures nothing: it gets the remapped time as its argument, and i would mean
// nothing to the linked scene.
Imath::Box3d LinkedScene::readBoundAtSample(std::size_t i) const
{
    return m_implementation->sampleRead(
        true, "readBoundAtSample", i, [&](const SampledSceneInterface* s) { return s->readBoundAtSample(i); },
        [](const SampledSceneInterface* s, double t) { return s->readBound(t); });
}

Zedra::ConstDataPtr LinkedScene::readTransformAtSample(std::size_t i) const
{
    return m_implementation->sampleRead(
        false, "readTransformAtSample", i,
        [&](const SampledSceneInterface* s) { return s->readTransformAtSample(i); },
        [](const SampledSceneInterface* s, double t) { return s->readTransform(t); });
}

// The matrix is made by whichever scene answers, so no transform data is converted here.
Imath::M44d LinkedScene::readTransformAsMatrixAtSample(std::size_t i) const
{
    return m_implementation->sampleRead(
        false, "readTransformAsMatrixAtSample", i,
        [&](const SampledSceneInterface* s) { return s->readTransformAsMatrixAtSample(i); },
        [](const SampledSceneInterface* s, double t) { return s->readTransformAsMatrix(t); });
}

// Both lambdas need the name, since a remapped read still asks the linked scene for this
// attribute, only by time instead of by index.
Zedra::ConstObjectPtr LinkedScene::readAttributeAtSample(const Name& name, std::size_t i) const
{
    return m_implementation->sampleRead(
        false, "readAttributeAtSample", i,
        [&](const SampledSceneInterface* s) { return s->readAttributeAtSample(name, i); },
        [&](const SampledSceneInterface* s, double t) { return s->readAttribute(name, t); });
}

// The canceller is handed on in both lambdas, so a remapped read receives it as well.
Zedra::ConstObjectPtr LinkedScene::readObjectAtSample(std::size_t i, const Zedra::Canceller* canceller) const
{
    return m_implementation->sampleRead(
        true, "readObjectAtSample", i,
        [&](const SampledSceneInterface* s) { return s->readObjectAtSample(i, canceller); },
        [&](const SampledSceneInterface* s, double t) { return s->readObject(t, canceller); });
}

} // namespace ZedraScene
