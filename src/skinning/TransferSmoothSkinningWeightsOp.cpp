/*
 * Moves the weight of the named source influences onto one target influence, point by point,
 * leaving the sources at zero. All names are resolved to influence ids and checked first, so a bad
 * name throws before the data is changed. The data is then decompressed, each point's run is
 * rewritten on its own, and the result is compressed. A point's total weight stays the same, apart
 * from float rounding.
 */
#include "ZedraScene/TransferSmoothSkinningWeightsOp.h"

#include "Detail/SkinningOpSupport.h"

#include "Zedra/Exception.h"

#include <boost/format.hpp>

#include <algorithm>

namespace ZedraScene
{

const Zedra::RunTimeTyped::TypeDescription<TransferSmoothSkinningWeightsOp>
    TransferSmoothSkinningWeightsOp::g_typeDescription;

// The source list starts empty, which modify rejects, so it has to be set before the op can run.
TransferSmoothSkinningWeightsOp::TransferSmoothSkinningWeightsOp()
    : Zedra::ModifyOp(
          "The TransferSmoothSkinningWeightsOp transfers all source influence weights onto a target.",
          Detail::skinningResultParameter(), Detail::skinningInputParameter()),
      m_targetInfluenceNameParameter(
          new Zedra::StringParameter("targetInfluenceName", "The target influence name", "")),
      m_sourceInfluenceNamesParameter(new Zedra::StringVectorParameter(
          "sourceInfluenceNames", "The source influence names", std::vector<std::string>()))
{
    parameters()->addParameter(m_targetInfluenceNameParameter);
    parameters()->addParameter(m_sourceInfluenceNamesParameter);
}

TransferSmoothSkinningWeightsOp::~TransferSmoothSkinningWeightsOp() = default;

void TransferSmoothSkinningWeightsOp::modify(Zedra::Object* object, const Zedra::CompoundObject*)
{
    SmoothSkinningData* data = static_cast<SmoothSkinningData*>(object);
    const std::string target = m_targetInfluenceNameParameter->getTypedValue();
    const std::vector<std::string>& sources = m_sourceInfluenceNamesParameter->getTypedValue();
    if (sources.empty())
    {
        throw Zedra::Exception(std::string(staticTypeName()) + ": you need to specify source influences");
    }
    if (std::find(sources.begin(), sources.end(), target) != sources.end())
    {
        throw Zedra::Exception(boost::str(boost::format("%s: \"%s\" cannot be both source and target") %
                                          staticTypeName() % target));
    }
    const std::vector<std::string>& names = data->influenceNames()->readable();
    const auto targetName = std::find(names.begin(), names.end(), target);
    if (targetName == names.end())
    {
        throw Zedra::Exception(boost::str(boost::format("%s: \"%s\" is not a valid influence name") %
                                          staticTypeName() % target));
    }
    // The search takes the first match, so if influenceNames holds a name twice, only its first
    // position takes part.
    const int targetId = int(targetName - names.begin());
    // One flag per influence id makes the test in the transfer loop a plain lookup, and a source
    // named twice still counts once.
    std::vector<bool> isSource(names.size(), false);
    for (const std::string& source : sources)
    {
        const auto sourceName = std::find(names.begin(), names.end(), source);
        if (sourceName == names.end())
        {
            throw Zedra::Exception(boost::str(boost::format("%s: \"%s\" is not a valid influenceName") %
                                              staticTypeName() % source));
        }
        isSource[std::size_t(sourceName - names.begin())] = true;
    }

    // In compressed form a point weighted only by a source may have no entry for the target, and
    // so nowhere to put the sum.
    Detail::decompressInPlace(data, staticTypeName());
    const std::vector<int>& ids = data->pointInfluenceIndices()->readable();
    std::vector<float>& weights = data->pointInfluenceWeights()->writable();
    const auto transferRun = [&](std::size_t begin, std::size_t end)
    {
        float sum = 0.0f;
        // The size of the weights is no valid entry index, so it marks the target as not found
        // yet.
        std::size_t targetEntry = weights.size();
        for (std::size_t e = begin; e < end; ++e)
        {
            // The target may stand before or after the sources in the run, so its own weight joins
            // the sum and is stored only after the loop. A target of 0.2 with sources 0.3 and 0.1
            // ends at 0.6, and both sources at 0; other influences are untouched.
            if (ids[e] == targetId)
            {
                sum += weights[e];
                targetEntry = e;
            }
            else if (isSource[std::size_t(ids[e])])
            {
                sum += weights[e];
                weights[e] = 0.0f;
            }
        }
        // Decompressed, every point holds the target's entry, within its own run.
        if (targetEntry < weights.size())
        {
            weights[targetEntry] = sum;
        }
    };
    // Each call writes only to entries within the run it is given and shares no running total with
    // other calls, so the order of the points does not matter.
    Detail::forEachPointRun(data, transferRun);

    Detail::compressInPlace(data);
}

} // namespace ZedraScene
