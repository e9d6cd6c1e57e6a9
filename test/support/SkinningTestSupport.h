#pragma once

// Builders for the skinning tests: skinning data from per-point entry lists, and the operators'
// parameters set by name.

#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/SmoothSkinningData.h"

#include "Zedra/ModifyOp.h"
#include "Zedra/TypedData.h"

#include <string>
#include <utility>
#include <vector>

namespace ZedraSceneTest
{

/// One (influence id, weight) entry.
using SkinEntry = std::pair<int, float>;
/// The entries of each point, in order.
using SkinPoints = std::vector<std::vector<SkinEntry>>;

/// Skinning data with the given influences (pose i a translation by (i, 0, 0)) and the entries of
/// each point laid out one point after another.
inline ZedraScene::SmoothSkinningDataPtr skinningData(const std::vector<std::string>& names,
                                                      const SkinPoints& points)
{
    std::vector<Imath::M44f> poses(names.size());
    for (std::size_t i = 0; i < poses.size(); ++i)
    {
        poses[i].setTranslation(Imath::V3f(float(i), 0.0f, 0.0f));
    }
    std::vector<int> offsets, counts, ids;
    std::vector<float> weights;
    for (const auto& entries : points)
    {
        offsets.push_back(int(ids.size()));
        counts.push_back(int(entries.size()));
        for (const SkinEntry& entry : entries)
        {
            ids.push_back(entry.first);
            weights.push_back(entry.second);
        }
    }
    return new ZedraScene::SmoothSkinningData(
        new Zedra::StringVectorData(names), new Zedra::M44fVectorData(poses),
        new Zedra::IntVectorData(offsets), new Zedra::IntVectorData(counts), new Zedra::IntVectorData(ids),
        new Zedra::FloatVectorData(weights));
}

/// The entries of each point of `data`, for comparing whole data in one expression.
inline SkinPoints skinPoints(const ZedraScene::SmoothSkinningData* data)
{
    SkinPoints points;
    const std::vector<int>& offsets = data->pointIndexOffsets()->readable();
    const std::vector<int>& counts = data->pointInfluenceCounts()->readable();
    for (std::size_t i = 0; i < offsets.size(); ++i)
    {
        std::vector<SkinEntry> entries;
        for (int k = 0; k < counts[i]; ++k)
        {
            entries.emplace_back(data->pointInfluenceIndices()->readable()[std::size_t(offsets[i] + k)],
                                 data->pointInfluenceWeights()->readable()[std::size_t(offsets[i] + k)]);
        }
        points.push_back(entries);
    }
    return points;
}

/// A strip of triangles (0, 1, 2), (1, 3, 2), (2, 3, 4), ... over `points` vertices, at least 3.
inline ZedraScene::MeshPrimitivePtr triangleStrip(int points)
{
    std::vector<int> verticesPerFace, vertexIds;
    for (int i = 0; i + 2 < points; ++i)
    {
        verticesPerFace.push_back(3);
        const std::vector<int> face =
            i % 2 ? std::vector<int>{i, i + 2, i + 1} : std::vector<int>{i, i + 1, i + 2};
        vertexIds.insert(vertexIds.end(), face.begin(), face.end());
    }
    return new ZedraScene::MeshPrimitive(new Zedra::IntVectorData(verticesPerFace),
                                         new Zedra::IntVectorData(vertexIds));
}

/// Runs `op` on `data` itself, as the operators run each other.
inline void operateInPlace(Zedra::ModifyOp* op, Zedra::Object* data)
{
    op->inputParameter()->setValidatedValue(data);
    op->copyParameter()->setTypedValue(false);
    op->operate();
}

/// Checks that `op` is registered at load under `id` and `name`, as a modify operator.
inline void expectRegisteredModifyOp(const Zedra::ModifyOp* op, int id, const char* name)
{
    EXPECT_EQ(int(op->typeId()), id);
    EXPECT_STREQ(op->typeName(), name);
    EXPECT_STREQ(Zedra::RunTimeTyped::typeNameFromTypeId(Zedra::TypeId(id)), name);
    EXPECT_EQ(Zedra::RunTimeTyped::registeredBaseTypeId(Zedra::TypeId(id)), Zedra::ModifyOpTypeId);
    EXPECT_TRUE(op->isInstanceOf("ModifyOp"));
    EXPECT_TRUE(op->isInstanceOf("Op"));
    EXPECT_TRUE(op->isInstanceOf(Zedra::ParameterisedTypeId));
}

/// The names of the parameters of `op`, in order.
inline std::vector<std::string> parameterNames(const Zedra::Parameterised* op)
{
    std::vector<std::string> names;
    for (const Zedra::ParameterPtr& parameter : op->parameters()->orderedParameters())
    {
        names.push_back(parameter->name());
    }
    return names;
}

/// Sets the parameter `name` of `op` to `value`, validated.
inline void setParameter(Zedra::Parameterised* op, const std::string& name, Zedra::ObjectPtr value)
{
    op->parameters()->setValidatedParameterValue(name, std::move(value));
}

} // namespace ZedraSceneTest
