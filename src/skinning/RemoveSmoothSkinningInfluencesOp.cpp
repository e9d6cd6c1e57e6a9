/*
 * Deletes chosen influences together with all entries that refer to them. The mode decides which
 * influences are marked in removed; the marks become a table from old to new ids, and that table
 * drives the rebuilding of the entry arrays. Everything is built in new vectors and swapped in at
 * the end, because the old arrays are read until then. The weights that remain are not normalized.
 */
#include "ZedraScene/RemoveSmoothSkinningInfluencesOp.h"

#include "Detail/SkinningOpSupport.h"

#include "Zedra/Exception.h"

#include <boost/format.hpp>

#include <algorithm>

namespace ZedraScene
{

const Zedra::RunTimeTyped::TypeDescription<RemoveSmoothSkinningInfluencesOp>
    RemoveSmoothSkinningInfluencesOp::g_typeDescription;

RemoveSmoothSkinningInfluencesOp::RemoveSmoothSkinningInfluencesOp()
    : Zedra::ModifyOp("The RemoveSmoothSkinningInfluencesOp removes influences from the SmoothSkinningData, "
                      "regardless of existing weights.",
                      Detail::skinningResultParameter(), Detail::skinningInputParameter()),
      m_modeParameter(new Zedra::IntParameter(
          "mode",
          "The mode of influence removal. Options are to remove by name, index, or to remove influences with "
          "no "
          "weights",
          Named, Named, Weightless, {{"Named", Named}, {"Indexed", Indexed}, {"Weightless", Weightless}},
          true)),
      m_influenceNamesParameter(new Zedra::StringVectorParameter(
          "influenceNames", "Names of the influences to remove. This parameter is only used in Named mode.",
          std::vector<std::string>())),
      m_indicesParameter(new Zedra::IntVectorParameter(
          "indices", "Indices of the influences to remove. This parameter is only used in Indexed mode.",
          std::vector<int>()))
{
    parameters()->addParameter(m_modeParameter);
    parameters()->addParameter(m_influenceNamesParameter);
    parameters()->addParameter(m_indicesParameter);
}

RemoveSmoothSkinningInfluencesOp::~RemoveSmoothSkinningInfluencesOp() = default;

void RemoveSmoothSkinningInfluencesOp::modify(Zedra::Object* object, const Zedra::CompoundObject*)
{
    SmoothSkinningData* data = static_cast<SmoothSkinningData*>(object);
    // The ids later index per-influence tables and poses is read at each name's index, so both
    // extra checks are needed.
    Detail::checkEntries(data, staticTypeName(), Detail::InfluenceIds | Detail::InfluencePoses);

    const std::vector<std::string>& names = data->influenceNames()->readable();
    const std::vector<Imath::M44f>& poses = data->influencePose()->readable();
    const std::vector<int>& offsets = data->pointIndexOffsets()->readable();
    const std::vector<int>& counts = data->pointInfluenceCounts()->readable();
    const std::vector<int>& ids = data->pointInfluenceIndices()->readable();
    const std::vector<float>& weights = data->pointInfluenceWeights()->readable();
    const std::size_t influences = names.size();

    // The only result the three modes hand on. Marking an influence twice has no further effect,
    // so repeated indices are harmless.
    std::vector<bool> removed(influences, false);
    const int mode = m_modeParameter->getNumericValue();
    switch (mode)
    {
    case Named:
        for (const std::string& name : m_influenceNamesParameter->getTypedValue())
        {
            const auto found = std::find(names.begin(), names.end(), name);
            if (found == names.end())
            {
                throw Zedra::Exception(boost::str(boost::format("%s: \"%d\" is not a valid influence name") %
                                                  staticTypeName() % name));
            }
            removed[std::size_t(found - names.begin())] = true;
        }
        break;
    case Indexed:
        for (int index : m_indicesParameter->getTypedValue())
        {
            // A negative index has to be caught before the cast to an unsigned type.
            if (index < 0 || std::size_t(index) >= influences)
            {
                throw Zedra::Exception(
                    boost::str(boost::format("%s: \"%d\" is not a valid index") % staticTypeName() % index));
            }
            removed[std::size_t(index)] = true;
        }
        break;
    case Weightless:
    {
        std::vector<bool> weighted(influences, false);
        std::size_t seen = 0;
        // The search can stop as soon as each influence has been found with a weight.
        for (std::size_t i = 0; i < offsets.size() && seen < influences; ++i)
        {
            for (int k = 0; k < counts[i]; ++k)
            {
                const std::size_t entry = std::size_t(offsets[i]) + std::size_t(k);
                // The second test makes seen count distinct influences. Without it, three entries
                // of influence 0 among three influences would end the search early and mark the
                // other two as weightless. A weight of zero or below does not count as a weight.
                if (weights[entry] > 0.0f && !weighted[std::size_t(ids[entry])])
                {
                    weighted[std::size_t(ids[entry])] = true;
                    ++seen;
                }
            }
        }
        for (std::size_t i = 0; i < influences; ++i)
        {
            // An influence that no point refers to is removed too, and with no points at all every
            // influence goes.
            removed[i] = !weighted[i];
        }
        break;
    }
    default:
        throw Zedra::Exception(
            boost::str(boost::format("%s: \"%d\" is not a recognized mode") % staticTypeName() % mode));
    }

    // Maps old ids to new ones, with -1 for a removed influence. If B is removed from A, B, C, D
    // the table is 0, -1, 1, 2; the survivors keep their relative order.
    std::vector<int> newIds(influences, -1);
    std::vector<std::string> newNames;
    std::vector<Imath::M44f> newPoses;
    for (std::size_t i = 0; i < influences; ++i)
    {
        if (!removed[i])
        {
            newIds[i] = int(newNames.size());
            newNames.push_back(names[i]);
            newPoses.push_back(poses[i]);
        }
    }

    // The runs are written one after another in point order, so the new arrays have no gaps and
    // entries outside every run are dropped, whatever the old offsets were.
    std::vector<int> newOffsets;
    std::vector<int> newCounts;
    std::vector<int> newEntryIds;
    std::vector<float> newWeights;
    newOffsets.reserve(offsets.size());
    newCounts.reserve(offsets.size());
    for (std::size_t i = 0; i < offsets.size(); ++i)
    {
        // The start is taken before any entry is added, and the count follows from how far the
        // array has grown. With the table above, a point with ids 0, 1, 3 and weights 0.5, 0.3,
        // 0.2 keeps ids 0, 2 and weights 0.5, 0.2, with a count of 2.
        const int first = int(newEntryIds.size());
        for (int k = 0; k < counts[i]; ++k)
        {
            const std::size_t entry = std::size_t(offsets[i]) + std::size_t(k);
            const int id = newIds[std::size_t(ids[entry])];
            if (id >= 0)
            {
                newEntryIds.push_back(id);
                newWeights.push_back(weights[entry]);
            }
        }
        // A point that loses all its entries still gets an offset and a count of 0, so the number
        // of points does not change.
        newOffsets.push_back(first);
        newCounts.push_back(int(newEntryIds.size()) - first);
    }

    // names, poses and the other references above look into these same arrays, so nothing may read
    // them as the old data after this. An exception thrown for a bad name, index or mode comes
    // earlier and leaves the data unchanged.
    data->influenceNames()->writable().swap(newNames);
    data->influencePose()->writable().swap(newPoses);
    data->pointIndexOffsets()->writable().swap(newOffsets);
    data->pointInfluenceCounts()->writable().swap(newCounts);
    data->pointInfluenceIndices()->writable().swap(newEntryIds);
    data->pointInfluenceWeights()->writable().swap(newWeights);
}

} // namespace ZedraScene
