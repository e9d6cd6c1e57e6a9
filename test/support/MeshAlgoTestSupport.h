#pragma once

// Helpers for the mesh algorithm tests: sample values of every vector element type, the lists of
// vector data types for typed tests, and small meshes built in one call.

#include "ZedraScene/MeshPrimitive.h"

#include "Zedra/InternedString.h"
#include "Zedra/TypedData.h"

#include <Imath/ImathBox.h>
#include <Imath/ImathColor.h>
#include <Imath/ImathMatrix.h>
#include <Imath/ImathQuat.h>
#include <Imath/ImathVec.h>
#include <Imath/half.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

namespace ZedraSceneTest
{

/// A value of a vector element type built from `seed`; different seeds give different values.
template <typename E> E sampleElement(int seed)
{
    if constexpr (std::is_same_v<E, bool>)
    {
        return seed % 2 == 1;
    }
    else if constexpr (std::is_arithmetic_v<E>)
    {
        return E(seed + 2);
    }
    else if constexpr (std::is_same_v<E, Imath::half>)
    {
        return Imath::half(float(seed) + 0.5f);
    }
    else if constexpr (std::is_same_v<E, std::string>)
    {
        return "text" + std::to_string(seed);
    }
    else if constexpr (std::is_same_v<E, Zedra::InternedString>)
    {
        return Zedra::InternedString("interned" + std::to_string(seed));
    }
    else if constexpr (std::is_same_v<E, Imath::Box3f> || std::is_same_v<E, Imath::Box3d>)
    {
        using V = decltype(E().min);
        return E(V(seed), V(seed + 1));
    }
    else if constexpr (std::is_same_v<E, Imath::Quatf> || std::is_same_v<E, Imath::Quatd>)
    {
        return E(seed, 1, 2, 3);
    }
    else if constexpr (std::is_same_v<E, Imath::M33f> || std::is_same_v<E, Imath::M33d> ||
                       std::is_same_v<E, Imath::M44f> || std::is_same_v<E, Imath::M44d>)
    {
        E m;
        m[0][1] = typename E::BaseType(seed);
        return m;
    }
    else if constexpr (std::is_same_v<E, Imath::Color4f>)
    {
        return E(float(seed), 1.0f, 2.0f, 3.0f);
    }
    else
    {
        // 2- and 3-vectors and Color3f.
        return E(typename E::BaseType(seed));
    }
}

/// Vector data holding `sampleElement(seed)` for each seed.
template <typename T> boost::intrusive_ptr<T> sampleData(const std::vector<int>& seeds)
{
    boost::intrusive_ptr<T> data = new T();
    for (int seed : seeds)
    {
        data->writable().push_back(sampleElement<typename T::ValueType::value_type>(seed));
    }
    return data;
}

/// The 30 vector data types.
using AllVectorDataTypes = ::testing::Types<
    Zedra::FloatVectorData, Zedra::DoubleVectorData, Zedra::IntVectorData, Zedra::UIntVectorData,
    Zedra::CharVectorData, Zedra::UCharVectorData, Zedra::V2fVectorData, Zedra::V2dVectorData,
    Zedra::V3fVectorData, Zedra::V3dVectorData, Zedra::Box3fVectorData, Zedra::Box3dVectorData,
    Zedra::M33fVectorData, Zedra::M33dVectorData, Zedra::M44fVectorData, Zedra::M44dVectorData,
    Zedra::QuatfVectorData, Zedra::QuatdVectorData, Zedra::StringVectorData, Zedra::Color3fVectorData,
    Zedra::Color4fVectorData, Zedra::HalfVectorData, Zedra::BoolVectorData, Zedra::V2iVectorData,
    Zedra::V3iVectorData, Zedra::ShortVectorData, Zedra::UShortVectorData, Zedra::Int64VectorData,
    Zedra::UInt64VectorData, Zedra::InternedStringVectorData>;

/// A mesh of the given faces with a Vertex "P" of one position per vertex (x = the vertex number).
inline ZedraScene::MeshPrimitivePtr meshOf(const std::vector<int>& sizes, const std::vector<int>& ids)
{
    int numVertices = 0;
    for (int id : ids)
    {
        numVertices = std::max(numVertices, id + 1);
    }
    Zedra::V3fVectorDataPtr p = new Zedra::V3fVectorData();
    for (int v = 0; v < numVertices; ++v)
    {
        p->writable().emplace_back(float(v), 0.0f, 0.0f);
    }
    return new ZedraScene::MeshPrimitive(new Zedra::IntVectorData(sizes), new Zedra::IntVectorData(ids),
                                         "linear", p);
}

/// A grid of `nx` by `ny` unit quads in the plane z = 0, wound counter-clockwise, with "P".
inline ZedraScene::MeshPrimitivePtr gridMesh(int nx, int ny)
{
    std::vector<int> sizes(static_cast<size_t>(nx) * ny, 4);
    std::vector<int> ids;
    ids.reserve(sizes.size() * 4);
    for (int y = 0; y < ny; ++y)
    {
        for (int x = 0; x < nx; ++x)
        {
            const int v = y * (nx + 1) + x;
            ids.insert(ids.end(), {v, v + 1, v + nx + 2, v + nx + 1});
        }
    }
    Zedra::V3fVectorDataPtr p = new Zedra::V3fVectorData();
    for (int y = 0; y <= ny; ++y)
    {
        for (int x = 0; x <= nx; ++x)
        {
            p->writable().emplace_back(float(x), float(y), 0.0f);
        }
    }
    return new ZedraScene::MeshPrimitive(new Zedra::IntVectorData(std::move(sizes)),
                                         new Zedra::IntVectorData(std::move(ids)), "linear", p);
}

} // namespace ZedraSceneTest
