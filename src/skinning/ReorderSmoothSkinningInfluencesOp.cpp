/*
 * Puts the influences into a given order without changing what any weight means. The new name list
 * is first proved to be a permutation of the old one while a table from old to new ids is built.
 * Only then are the entry ids rewritten through the table and the names and poses swapped in;
 * weights, offsets and counts stay as they are.
 */
#include "ZedraScene/ReorderSmoothSkinningInfluencesOp.h"

#include "Detail/SkinningOpSupport.h"

#include "Zedra/Exception.h"

#include <boost/format.hpp>

#include <algorithm>

namespace ZedraScene
{

const Zedra::RunTimeTyped::TypeDescription<ReorderSmoothSkinningInfluencesOp>
    ReorderSmoothSkinningInfluencesOp::g_typeDescription;

ReorderSmoothSkinningInfluencesOp::ReorderSmoothSkinningInfluencesOp()
    : Zedra::ModifyOp(
          "The ReorderSmoothSkinningInfluencesOp changes the order of the influences in SmoothSkinningData.",
          Detail::skinningResultParameter(), Detail::skinningInputParameter()),
      m_reorderedInfluenceNamesParameter(new Zedra::StringVectorParameter(
          "reorderedInfluenceNames", "The influenceNames in a new order", std::vector<std::string>()))
{
    parameters()->addParameter(m_reorderedInfluenceNamesParameter);
}

ReorderSmoothSkinningInfluencesOp::~ReorderSmoothSkinningInfluencesOp() = default;

void ReorderSmoothSkinningInfluencesOp::modify(Zedra::Object* object, const Zedra::CompoundObject*)
{
    SmoothSkinningData* data = static_cast<SmoothSkinningData*>(object);
    Detail::checkEntries(data, staticTypeName(), Detail::InfluenceIds | Detail::InfluencePoses);

    const std::vector<std::string>& reordered = m_reorderedInfluenceNamesParameter->getTypedValue();
    const std::vector<std::string>& names = data->influenceNames()->readable();
    const std::vector<Imath::M44f>& poses = data->influencePose()->readable();
    const std::string sameNames =
        std::string(staticTypeName()) +
        ": reorderedInfluenceNames and input.influenceNames must contain the same names";
    // Equal lengths, each name being found and no name being taken twice together make the new
    // list a permutation.
    if (reordered.size() != names.size())
    {
        throw Zedra::Exception(sameNames);
    }

    std::vector<int> newIds(names.size(), 0);
    std::vector<bool> taken(names.size(), false);
    std::vector<std::string> newNames;
    std::vector<Imath::M44f> newPoses;
    newNames.reserve(names.size());
    newPoses.reserve(names.size());
    for (std::size_t i = 0; i < reordered.size(); ++i)
    {
        const auto found = std::find(names.begin(), names.end(), reordered[i]);
        if (found == names.end())
        {
            throw Zedra::Exception(boost::str(boost::format("%s: \"%s\" is not an original influenceName") %
                                              staticTypeName() % reordered[i]));
        }
        const std::size_t p = std::size_t(found - names.begin());
        // A name given twice would leave another influence out, its entries landing on id 0.
        if (taken[p])
        {
            throw Zedra::Exception(sameNames);
        }
        taken[p] = true;
        // The table is indexed by old position. Reordering A, B, C to C, A, B gives 1, 2, 0, so an
        // entry with id 2, which meant C, becomes 0.
        newIds[p] = int(i);
        newNames.push_back(reordered[i]);
        newPoses.push_back(poses[p]);
    }

    // Each id is translated exactly once. The entries are not sorted again, so the ids within a
    // point's run may no longer ascend.
    for (int& id : data->pointInfluenceIndices()->writable())
    {
        id = newIds[std::size_t(id)];
    }
    // The swaps come last because the loop above searches the old names and copies the old poses.
    data->influenceNames()->writable().swap(newNames);
    data->influencePose()->writable().swap(newPoses);
}

} // namespace ZedraScene
