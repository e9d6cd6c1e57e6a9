/*
 * Adds new influences to skinning data at chosen places in the influence list. All parameter
 * checks, and a trial run of the insertions on a copy of the names, come before the first change
 * to the data. The new names and poses are then appended at the end of the held lists, where they
 * do not shift the positions that existing entries refer to. A reorder operator, run in place on
 * the same object, finally brings the list into the order the trial run produced.
 */
#include "ZedraScene/AddSmoothSkinningInfluencesOp.h"

#include "ZedraScene/ReorderSmoothSkinningInfluencesOp.h"

#include "Detail/SkinningOpSupport.h"

#include "Zedra/Exception.h"

#include <boost/format.hpp>

#include <algorithm>

namespace ZedraScene
{

const Zedra::RunTimeTyped::TypeDescription<AddSmoothSkinningInfluencesOp>
    AddSmoothSkinningInfluencesOp::g_typeDescription;

AddSmoothSkinningInfluencesOp::AddSmoothSkinningInfluencesOp()
    : Zedra::ModifyOp(
          "The AddSmoothSkinningInfluencesOp adds zero-weighted influences to the SmoothSkinningData.",
          Detail::skinningResultParameter(), Detail::skinningInputParameter()),
      m_influenceNamesParameter(new Zedra::StringVectorParameter(
          "influenceNames", "Names of the new influences", std::vector<std::string>())),
      m_influencePoseParameter(new Zedra::M44fVectorParameter(
          "influencePose", "Pose matrices for the new influences", std::vector<Imath::M44f>())),
      m_indicesParameter(new Zedra::IntVectorParameter(
          "indices",
          "Per-new-influence indices into the running influence list at the time each new influence is added",
          std::vector<int>()))
{
    parameters()->addParameter(m_influenceNamesParameter);
    parameters()->addParameter(m_influencePoseParameter);
    parameters()->addParameter(m_indicesParameter);
}

AddSmoothSkinningInfluencesOp::~AddSmoothSkinningInfluencesOp() = default;

void AddSmoothSkinningInfluencesOp::modify(Zedra::Object* object, const Zedra::CompoundObject*)
{
    SmoothSkinningData* data = static_cast<SmoothSkinningData*>(object);
    // The inner reorder checks the same, but only after the names have been appended.
    Detail::checkEntries(data, staticTypeName(), Detail::InfluenceIds | Detail::InfluencePoses);

    const std::vector<std::string>& newNames = m_influenceNamesParameter->getTypedValue();
    const std::vector<Imath::M44f>& newPoses = m_influencePoseParameter->getTypedValue();
    const std::vector<int>& indices = m_indicesParameter->getTypedValue();
    // The three parameter lists are parallel: element k of each describes the same new influence.
    // Equal lengths are needed because the loop below walks them with one counter.
    if (newNames.size() != newPoses.size())
    {
        throw Zedra::Exception(std::string(staticTypeName()) +
                               ": the influenceNames and influencePose parameters are not the same size");
    }
    if (indices.size() != newNames.size())
    {
        throw Zedra::Exception(std::string(staticTypeName()) +
                               ": the influenceNames and indices parameters are not the same size");
    }

    const std::vector<std::string>& names = data->influenceNames()->readable();
    // The reorder at the end refuses a list that repeats a name, so a held name given twice is
    // refused here, before anything changes.
    for (auto name = names.begin(); name != names.end(); ++name)
    {
        // The search stops just before the current name, so a result equal to the iterator itself
        // means that no earlier copy exists.
        if (std::find(names.begin(), name, *name) != name)
        {
            throw Zedra::Exception(
                boost::str(boost::format("%s: \"%s\" is held twice in input.influenceNames") %
                           staticTypeName() % *name));
        }
    }
    // A separate copy, so that the trial insertions leave the held list as it was if a later name
    // or index is refused.
    std::vector<std::string> running = names;
    for (std::size_t k = 0; k < newNames.size(); ++k)
    {
        // A name given twice would be added twice and then fail the reorder half-way.
        if (std::find(names.begin(), names.end(), newNames[k]) != names.end() ||
            std::find(newNames.begin(), newNames.begin() + std::ptrdiff_t(k), newNames[k]) !=
                newNames.begin() + std::ptrdiff_t(k))
        {
            throw Zedra::Exception(boost::str(boost::format("%s: \"%s\" is already an influence") %
                                              staticTypeName() % newNames[k]));
        }
        // An index equal to the current length is valid and appends. The limit grows with each
        // insertion: with two held names the first index may be 0 to 2, the second 0 to 3.
        if (indices[k] < 0 || std::size_t(indices[k]) > running.size())
        {
            throw Zedra::Exception(
                boost::str(boost::format("%s: \"%d\" is outside the range of valid indices") %
                           staticTypeName() % indices[k]));
        }
        // Later indices count the names inserted before them. With A, B held and X, Y added at 0
        // and 1, the list becomes X, A, B and then X, Y, A, B.
        running.insert(running.begin() + indices[k], newNames[k]);
    }

    // Names and poses grow by the same number of elements, which keeps the equal lengths checked
    // at the start. In the example above the held names are now A, B, X, Y.
    std::vector<std::string>& heldNames = data->influenceNames()->writable();
    heldNames.insert(heldNames.end(), newNames.begin(), newNames.end());
    std::vector<Imath::M44f>& heldPoses = data->influencePose()->writable();
    heldPoses.insert(heldPoses.end(), newPoses.begin(), newPoses.end());

    ReorderSmoothSkinningInfluencesOpPtr reorder = new ReorderSmoothSkinningInfluencesOp;
    // The reorder receives the full target list, old and new names together, rather than the new
    // ones alone.
    reorder->parameters()->setParameterValue("reorderedInfluenceNames", new Zedra::StringVectorData(running));
    Detail::runInPlace(reorder.get(), data);
}

} // namespace ZedraScene
