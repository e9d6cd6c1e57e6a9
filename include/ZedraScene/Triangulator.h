#pragma once

#include "ZedraScene/Export.h"

#include "Zedra/Exception.h"
#include "Zedra/RefCounted.h"

#include <Imath/ImathVec.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <list>
#include <utility>
#include <vector>

namespace ZedraScene
{

/// Cuts a planar polygon with holes into triangles and feeds them to a mesh builder. Holes are
/// first joined to the outer loop by bridge edges, in order of decreasing rightmost x, giving one
/// loop that touches itself only at the bridge ends; that loop is then cut up by ear clipping.
///
/// A loop is a pair (begin, end) of point iterators; its closing edge is implied. The outer loop
/// runs counter-clockwise seen from +z and holes clockwise; triangles follow the loop's direction.
/// The builder needs `addVertex(point, normal)` and `addTriangle(a, b, c)`. Vertex numbers continue
/// from the vertices this triangulator added before, so the builder must start empty and receive
/// vertices only through it.
template <typename PointIterator, typename MeshBuilder>
class ZEDRASCENE_API Triangulator : public Zedra::RefCounted
{
public:
    using Ptr = boost::intrusive_ptr<Triangulator>;
    using MeshBuilderPtr = boost::intrusive_ptr<MeshBuilder>;
    using Point = typename std::iterator_traits<PointIterator>::value_type;
    using VertexIndex = std::uint32_t;
    using Loop = std::pair<PointIterator, PointIterator>;

    /// One node of the working polygon. After bridging, one vertex index can stand in two nodes.
    struct Vertex
    {
        VertexIndex index;
        PointIterator point;
    };
    /// The working polygon: circular, the last node followed by the first.
    using VertexList = std::list<Vertex>;

    explicit Triangulator(MeshBuilderPtr builder) : m_builder(std::move(builder)), m_baseVertexIndex(0) {}
    ~Triangulator() override = default;

    /// The first loop is the outer boundary, every further one a hole. Every point of every loop
    /// is added to the builder once, then the triangles.
    template <typename LoopIterator> void triangulate(LoopIterator loopsBegin, LoopIterator loopsEnd)
    {
        if (loopsBegin == loopsEnd)
        {
            return;
        }

        VertexIndex nextIndex = m_baseVertexIndex;
        VertexList vertices;
        for (PointIterator it = loopsBegin->first; it != loopsBegin->second; ++it)
        {
            addVertex(it);
            vertices.push_back(Vertex{nextIndex++, it});
        }

        for (const HoleKey& hole : sortedHoles(std::next(loopsBegin), loopsEnd))
        {
            bridgeHole(vertices, hole, nextIndex);
        }

        m_baseVertexIndex = nextIndex;
        triangulate(vertices, vertices.size());
    }

    /// Ear clipping of a prepared working polygon of `n` nodes; `n` must be the list's size. A
    /// polygon of n nodes always yields n - 2 triangles: after a whole lap without an ear a cut is
    /// forced.
    void triangulate(VertexList& vertexList, std::size_t n)
    {
        if (n != vertexList.size())
        {
            throw Zedra::InvalidArgumentException(
                "Triangulator::triangulate : node count does not match the vertex list");
        }
        if (n < 3)
        {
            return;
        }

        typename VertexList::iterator mark = vertexList.begin();
        typename VertexList::iterator current = successor(vertexList, mark);
        while (n > 2)
        {
            const typename VertexList::iterator p0 = current;
            const typename VertexList::iterator p1 = successor(vertexList, p0);
            const typename VertexList::iterator p2 = successor(vertexList, p1);

            if (current == mark || isEar(vertexList, p0, p1, p2))
            {
                m_builder->addTriangle(int(p0->index), int(p1->index), int(p2->index));
                vertexList.erase(p1);
                --n;
                mark = p0;
                current = successor(vertexList, p0);
            }
            else
            {
                current = p1;
            }
        }
    }

private:
    struct HoleKey
    {
        PointIterator begin;
        PointIterator end;
        PointIterator keyVertex;
    };

    void addVertex(PointIterator point) { m_builder->addVertex(*point, Point(0)); }

    /// The node after `it` in the circular working polygon.
    template <typename List, typename Iterator> static Iterator successor(List& vertices, Iterator it)
    {
        ++it;
        return it == vertices.end() ? Iterator(vertices.begin()) : it;
    }

    /// Non-empty holes by decreasing rightmost x; equal keys keep their order. The key vertex is
    /// the first point with the largest x. A NaN key sorts last, so that the order stays strict.
    template <typename LoopIterator>
    static std::vector<HoleKey> sortedHoles(LoopIterator begin, LoopIterator end)
    {
        std::vector<HoleKey> holes;
        for (LoopIterator loop = begin; loop != end; ++loop)
        {
            if (loop->first == loop->second)
            {
                continue;
            }
            PointIterator key = loop->first;
            for (PointIterator it = std::next(loop->first); it != loop->second; ++it)
            {
                if ((*it).x > (*key).x)
                {
                    key = it;
                }
            }
            holes.push_back(HoleKey{loop->first, loop->second, key});
        }
        auto sortKey = [](const HoleKey& hole)
        {
            const auto x = (*hole.keyVertex).x;
            return std::isnan(x) ? -std::numeric_limits<decltype(x)>::infinity() : x;
        };
        std::stable_sort(holes.begin(), holes.end(),
                         [&sortKey](const HoleKey& a, const HoleKey& b) { return sortKey(a) > sortKey(b); });
        return holes;
    }

    /// Distance between the segment from h to c and the edge from a to b, with the two segment
    /// parameters clamped on their own.
    static auto bridgeDistance(const Point& h, const Point& c, const Point& a, const Point& b)
    {
        const Point d = c - h;
        const Point e = b - a;
        const Point cross = d.cross(e);
        const auto cross2 = cross.dot(cross);
        if (cross2 < 1e-6)
        {
            return (h - a).length();
        }
        const Point w = a - h;
        using Scalar = decltype(cross2);
        const Scalar s = std::clamp<Scalar>(w.cross(e).dot(cross) / cross2, 0, 1);
        const Scalar t = std::clamp<Scalar>(w.cross(d).dot(cross) / cross2, 0, 1);
        return ((h + d * s) - (a + e * t)).length();
    }

    /// Whether no edge of the working polygon, except the two that meet at `c`, passes within
    /// 0.001 of the bridge from `h` to `c`.
    static bool bridgeIsClear(const VertexList& vertices, typename VertexList::const_iterator c,
                              const Point& h)
    {
        for (auto a = successor(vertices, c); successor(vertices, a) != c; a = successor(vertices, a))
        {
            if (bridgeDistance(h, *c->point, *a->point, *successor(vertices, a)->point) < 0.001)
            {
                return false;
            }
        }
        return true;
    }

    /// The first node strictly to the right of `h` whose bridge is clear. Failing that, the
    /// nearest node in any direction whose bridge is clear; `end()` when there is none.
    static typename VertexList::iterator bridgeVertex(VertexList& vertices, const Point& h)
    {
        for (auto c = vertices.begin(); c != vertices.end(); ++c)
        {
            if ((*c->point).x > h.x && bridgeIsClear(vertices, c, h))
            {
                return c;
            }
        }
        auto nearest = vertices.end();
        for (auto c = vertices.begin(); c != vertices.end(); ++c)
        {
            const auto distance2 = (*c->point - h).length2();
            if ((nearest == vertices.end() || distance2 < (*nearest->point - h).length2()) &&
                bridgeIsClear(vertices, c, h))
            {
                nearest = c;
            }
        }
        return nearest;
    }

    /// Splices the hole in after its bridge vertex C: C, H, H+1, ..., H-1, H, C, (C's old
    /// successor). A hole that cannot be joined still has its points added, but no nodes.
    void bridgeHole(VertexList& vertices, const HoleKey& hole, VertexIndex& nextIndex)
    {
        const auto c = bridgeVertex(vertices, *hole.keyVertex);
        const VertexIndex keyIndex = nextIndex;

        VertexList spliced;
        PointIterator it = hole.keyVertex;
        do
        {
            addVertex(it);
            spliced.push_back(Vertex{nextIndex++, it});
            if (++it == hole.end)
            {
                it = hole.begin;
            }
        } while (it != hole.keyVertex);

        if (c == vertices.end())
        {
            return;
        }
        spliced.push_back(Vertex{keyIndex, hole.keyVertex});
        spliced.push_back(*c);
        vertices.splice(std::next(c), spliced);
    }

    /// A convex corner at p1 (counter-clockwise in x and y) with no other node inside the
    /// triangle (p0, p1, p2). Nodes that share a vertex index with a corner are bridge
    /// duplicates and are not tested.
    static bool isEar(const VertexList& vertices, typename VertexList::const_iterator p0,
                      typename VertexList::const_iterator p1, typename VertexList::const_iterator p2)
    {
        const Point& a = *p0->point;
        const Point& b = *p1->point;
        const Point& c = *p2->point;
        if (!((a.x - b.x) * (c.y - b.y) - (a.y - b.y) * (c.x - b.x) < 0))
        {
            return false;
        }

        const Point e = c - a;
        const Point g = b - a;
        const auto ee = e.dot(e);
        const auto eg = e.dot(g);
        const auto gg = g.dot(g);
        const auto denominator = ee * gg - eg * eg;
        for (auto q = successor(vertices, p2); q != p0; q = successor(vertices, q))
        {
            if (q->index == p0->index || q->index == p1->index || q->index == p2->index)
            {
                continue;
            }
            const Point w = *q->point - a;
            const auto ew = e.dot(w);
            const auto gw = g.dot(w);
            const auto u = (gg * ew - eg * gw) / denominator;
            const auto v = (ee * gw - eg * ew) / denominator;
            if (u >= 0 && u <= 1 && v >= 0 && u + v <= 1)
            {
                return false;
            }
        }
        return true;
    }

    MeshBuilderPtr m_builder;
    VertexIndex m_baseVertexIndex;
};

} // namespace ZedraScene
