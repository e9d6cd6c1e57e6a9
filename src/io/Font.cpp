/*
 * Turns the characters of a font file into triangle meshes and lays out text with them, measured
 * in ems. Font forwards its calls to Implementation, which owns the FreeType face and builds a
 * glyph the first time it is asked for: FreeType walks the outline into a Mesher, and the
 * triangulated result is scaled and cached. The text methods share layout, which moves a pen and
 * calls back for each placed character. One process-wide lock guards the cache look-ups and glyph
 * building; it is not recursive, so code that already holds it must not call cachedMesh.
 */
#include "ZedraScene/Font.h"

#include "Detail/FontMesher.h"

#include "ZedraScene/MatrixTransform.h"
#include "ZedraScene/MeshAlgo.h"
#include "ZedraScene/TransformOp.h"

#include "Zedra/Exception.h"
#include "Zedra/MessageHandler.h"
#include "Zedra/TypedData.h"

#include <boost/format.hpp>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <tbb/spin_mutex.h>

#include <array>
#include <exception>
#include <memory>
#include <vector>

using namespace Zedra;
using Imath::Box2f;
using Imath::Box3f;
using Imath::M44f;
using Imath::V2f;
using Imath::V3f;

namespace ZedraScene
{

/// Everything a font holds: the FreeType face, the settings and the cache of glyphs, one slot per
/// unsigned character code.
class Font::Implementation : public RefCounted
{
public:
    /// One glyph, in ems.
    struct Mesh
    {
        MeshPrimitivePtr mesh;
        Box3f bound;
        // Excludes kerning, which depends on the character that follows and is added for each pair
        // in advance().
        V2f advance;
    };
    using ConstMeshPtr = std::shared_ptr<const Mesh>;

    /// Serialises every FreeType call of the process and every look-up and filling of a cache
    /// slot. FreeType's objects are not safe to share between threads, and the library handle
    /// is shared by every face.
    static tbb::spin_mutex g_freeTypeMutex;

    // Either leaves a usable scalable face or throws. The lock is taken before library(), which
    // relies on its caller for that.
    explicit Implementation(const std::string& fontFile)
        : m_fileName(fontFile), m_face(nullptr), m_kerning(1.0f), m_lineSpacing(1.2f), m_curveTolerance(0.01f)
    {
        tbb::spin_mutex::scoped_lock lock(g_freeTypeMutex);
        FT_Library freeType = library();
        if (FT_New_Face(freeType, fontFile.c_str(), 0, &m_face))
        {
            m_face = nullptr;
            throw IOException(
                boost::str(boost::format("Error creating new FreeType face. (font file \"%s\")") % fontFile));
        }
        // Glyphs are built from outlines and scaled by 1 / units per em: a face without either
        // has nothing to build from.
        if (!FT_IS_SCALABLE(m_face) || m_face->units_per_EM == 0)
        {
            // A constructor that throws never has its destructor run, so the face must be released
            // by hand here.
            FT_Done_Face(m_face);
            m_face = nullptr;
            throw IOException(
                boost::str(boost::format("Font::Font : \"%s\" is not a scalable outline font.") % fontFile));
        }
    }

    ~Implementation() override
    {
        tbb::spin_mutex::scoped_lock lock(g_freeTypeMutex);
        // The face is never null here, because each failure in the constructor throws. Releasing
        // it is a FreeType call too, hence the lock.
        FT_Done_Face(m_face);
    }

    /// The process's FreeType library, made on first use and kept. Call with the lock held.
    static FT_Library library()
    {
        static FT_Library g_library = nullptr;
        if (!g_library)
        {
            FT_Library made = nullptr;
            // The static handle is set only after success, so a failed start is tried again by the
            // next font.
            if (FT_Init_FreeType(&made))
            {
                throw Exception("Error initialising FreeType library.");
            }
            g_library = made;
        }
        return g_library;
    }

    const std::string& fileName() const { return m_fileName; }

    // A factor on the font's own kerning, applied whenever an advance is asked for. Cached glyphs
    // do not contain it, so they can stay.
    void setKerning(float kerning) { m_kerning = kerning; }
    float getKerning() const { return m_kerning; }
    void setLineSpacing(float lineSpacing) { m_lineSpacing = lineSpacing; }
    float getLineSpacing() const { return m_lineSpacing; }

    // Cached meshes were flattened with the old tolerance, so every slot is emptied and glyphs are
    // rebuilt when next used. A record that a caller still shares lives on unchanged.
    void setCurveTolerance(float tolerance)
    {
        m_curveTolerance = tolerance;
        for (ConstMeshPtr& slot : m_cache)
        {
            slot.reset();
        }
    }
    float getCurveTolerance() const { return m_curveTolerance; }

    /// The glyph of `c`, built on first use. The record stays valid while the caller holds it.
    ConstMeshPtr cachedMesh(char c) const
    {
        // Plain char may be signed: the byte 0xE9 would then be -23 and index before the array,
        // while as unsigned it is slot 233.
        const unsigned char code = static_cast<unsigned char>(c);
        tbb::spin_mutex::scoped_lock lock(g_freeTypeMutex);
        ConstMeshPtr& slot = m_cache[code];
        if (!slot)
        {
            // If building throws, the slot stays empty and the lock is released on unwinding, so a
            // later call tries again.
            slot = buildGlyph(code);
        }
        return slot;
    }

    // The step from `first` to `second`, in ems. With 1000 units per em, an advance of 600 and a
    // kerning of -50 at factor 1 give 0.6 - 0.05 = 0.55.
    V2f advance(char first, char second) const
    {
        // Has to come before the lock below: cachedMesh takes the same mutex, and a second lock on
        // one thread would spin for ever.
        V2f result = cachedMesh(first)->advance;
        if (m_kerning == 0.0f)
        {
            return result;
        }
        FT_Vector kerning;
        FT_Error error;
        {
            tbb::spin_mutex::scoped_lock lock(g_freeTypeMutex);
            const FT_UInt left = FT_Get_Char_Index(m_face, static_cast<unsigned char>(first));
            const FT_UInt right = FT_Get_Char_Index(m_face, static_cast<unsigned char>(second));
            error = FT_Get_Kerning(m_face, left, right, FT_KERNING_UNSCALED, &kerning);
        }
        // When the kerning look-up fails, `kerning` is not read and the plain advance is returned.
        if (!error)
        {
            result += V2f(float(kerning.x), float(kerning.y)) * m_kerning / unitsPerEm();
        }
        return result;
    }

    // The box FreeType reports for the whole face, brought from font units to ems; layout takes
    // its line height from it.
    Box2f bound() const
    {
        const FT_BBox& box = m_face->bbox;
        const float u = unitsPerEm();
        return Box2f(V2f(float(box.xMin), float(box.yMin)) / u, V2f(float(box.xMax), float(box.yMax)) / u);
    }

    Box2f bound(char c) const
    {
        const Box3f& box = cachedMesh(c)->bound;
        return Box2f(V2f(box.min.x, box.min.y), V2f(box.max.x, box.max.y));
    }

    Box2f bound(const std::string& text) const
    {
        // Starts as Imath's empty box, with min at the largest float and max at the lowest, so the
        // first real glyph sets all four sides. Empty text returns it still empty.
        Box2f result;
        layout(text,
               [this, &result](char c, const V2f& pen)
               {
                   const Box3f& box = cachedMesh(c)->bound;
                   // Each side is compared on its own, so an empty glyph box changes nothing: its
                   // huge min and max never win, even with the pen added.
                   result.min.x = std::min(result.min.x, box.min.x + pen.x);
                   result.max.x = std::max(result.max.x, box.max.x + pen.x);
                   result.min.y = std::min(result.min.y, box.min.y + pen.y);
                   result.max.y = std::max(result.max.y, box.max.y + pen.y);
               });
        return result;
    }

    MeshPrimitivePtr mesh(const std::string& text) const
    {
        MeshPrimitivePtr base = new MeshPrimitive;
        // Gives even the mesh of an empty text a "P" variable, holding no points.
        base->variables["P"] = PrimitiveVariable(PrimitiveVariable::Vertex,
                                                 new V3fVectorData(std::vector<V3f>(), GeometricData::Point));
        if (text.empty())
        {
            return base;
        }

        std::vector<MeshPrimitivePtr> placed;
        placed.reserve(text.size());
        TransformOpPtr transform = new TransformOp;
        // Without a copy the operation changes its input in place, which is why `placed` can
        // collect `glyph` itself after operate().
        transform->copyParameter()->setTypedValue(false);
        layout(text,
               [this, &placed, &transform](char c, const V2f& pen)
               {
                   // The copy protects the cache: moving the cached mesh would shift that
                   // character for every later use.
                   MeshPrimitivePtr glyph = cachedMesh(c)->mesh->copy();
                   transform->inputParameter()->setValue(glyph);
                   transform->matrixParameter()->setValue(
                       new M44fData(M44f().setTranslation(V3f(pen.x, pen.y, 0.0f))));
                   transform->operate();
                   placed.push_back(glyph);
               });

        std::vector<const MeshPrimitive*> meshes;
        meshes.reserve(placed.size() + 1);
        // Putting the base first keeps the list from being empty when the text holds nothing but
        // newlines, for which layout places no glyph.
        meshes.push_back(base.get());
        for (const MeshPrimitivePtr& glyph : placed)
        {
            meshes.push_back(glyph.get());
        }
        return MeshAlgo::merge(meshes);
    }

    GroupPtr meshGroup(const std::string& text) const
    {
        GroupPtr result = new Group;
        layout(text,
               [this, &result](char c, const V2f& pen)
               {
                   const ConstMeshPtr glyph = cachedMesh(c);
                   // The uniform size is the number of faces. A glyph with none, such as a space,
                   // gets no child, but layout still moves the pen past it.
                   if (!glyph->mesh->variableSize(PrimitiveVariable::Uniform))
                   {
                       return;
                   }
                   GroupPtr child = new Group;
                   // A copy again, so that edits to the group do not reach the cached glyph. The
                   // position goes into the child's transform and the points stay at the glyph's
                   // origin.
                   child->addChild(glyph->mesh->copy());
                   child->setTransform(new MatrixTransform(M44f().setTranslation(V3f(pen.x, pen.y, 0.0f))));
                   result->addChild(child);
               });
        return result;
    }

private:
    float unitsPerEm() const { return float(m_face->units_per_EM); }

    /// Calls `place(character, pen)` for every character but newlines, with the pen where the
    /// character goes. The pen moves by the kerned advance after every character but the last,
    /// and a newline takes it back to x = 0, one line spacing lower.
    template <typename Place> void layout(const std::string& text, Place&& place) const
    {
        const Box2f faceBound = bound();
        // The line height comes from the whole face and not from the glyphs used, so lines are
        // evenly spaced. With a face from -0.2 to 0.8 and a spacing of 1.2, the second line starts
        // at y = -1.2.
        const float height = faceBound.isEmpty() ? 0.0f : faceBound.max.y - faceBound.min.y;
        V2f pen(0.0f);
        for (size_t i = 0; i < text.size(); ++i)
        {
            if (text[i] == '\n')
            {
                pen.x = 0.0f;
                pen.y -= height * m_lineSpacing;
                continue;
            }
            place(text[i], pen);
            if (i + 1 < text.size())
            {
                // Before a newline this pairs the character with '\n'; the x it adds is dropped
                // when the newline resets the pen.
                pen += advance(text[i], text[i + 1]);
            }
        }
    }

    /// The decomposition's view of the mesher. Exceptions must not unwind through FreeType's C
    /// frames, so they are kept here and the walk is stopped.
    struct Decomposition
    {
        Mesher* mesher;
        std::exception_ptr error;
    };

    static V3f point(const FT_Vector* v) { return V3f(float(v->x), float(v->y), 0.0f); }

    // Runs one path operation and returns FreeType's convention: 0 to go on, anything else to end
    // the walk. The stored exception is thrown again in buildGlyph, once FreeType has returned.
    template <typename Step> static int decompositionStep(void* user, Step&& step)
    {
        Decomposition* decomposition = static_cast<Decomposition*>(user);
        try
        {
            step(*decomposition->mesher);
            return 0;
        }
        catch (...)
        {
            decomposition->error = std::current_exception();
            return 1;
        }
    }

    static int moveTo(const FT_Vector* to, void* user)
    {
        return decompositionStep(user, [to](Mesher& mesher) { mesher.moveTo(point(to)); });
    }
    static int lineTo(const FT_Vector* to, void* user)
    {
        return decompositionStep(user, [to](Mesher& mesher) { mesher.lineTo(point(to)); });
    }
    static int conicTo(const FT_Vector* control, const FT_Vector* to, void* user)
    {
        return decompositionStep(user, [=](Mesher& mesher) { mesher.conicTo(point(control), point(to)); });
    }
    static int cubicTo(const FT_Vector* control1, const FT_Vector* control2, const FT_Vector* to, void* user)
    {
        return decompositionStep(user, [=](Mesher& mesher)
                                 { mesher.cubicTo(point(control1), point(control2), point(to)); });
    }

    /// Loads, flattens, triangulates and scales the glyph of `code`. Call with the lock held.
    /// A glyph that FreeType cannot load or walk is empty: no faces and no advance.
    ConstMeshPtr buildGlyph(unsigned char code) const
    {
        const float u = unitsPerEm();
        // The tolerance is set in ems but the outline is walked in font units: 2048 units per em
        // at 0.01 is 20.48, truncated to 20.
        Mesher mesher(Mesher::toleranceInFontUnits(m_face->units_per_EM, m_curveTolerance));
        bool reverseFill = false;
        V2f advance(0.0f);

        // FreeType returns 0 for success, hence the negation. Unscaled loading keeps points and
        // advance in font units, which the division by `u` relies on.
        bool loaded = !FT_Load_Char(m_face, code, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP);
        // A glyph in another format skips the walk but still counts as loaded, so it keeps its
        // advance and gets no faces.
        if (loaded && m_face->glyph->format == FT_GLYPH_FORMAT_OUTLINE)
        {
            // The two zeros are the shift and delta that FreeType would apply to coordinates, so
            // points arrive unaltered.
            static const FT_Outline_Funcs funcs = {&moveTo, &lineTo, &conicTo, &cubicTo, 0, 0};
            FT_Outline& outline = m_face->glyph->outline;
            Decomposition decomposition{&mesher, nullptr};
            const FT_Error error = FT_Outline_Decompose(&outline, &funcs, &decomposition);
            // Tested before `error`, because a stopped walk also returns an error: a C++ exception
            // must reach the caller and not be cached as an empty glyph.
            if (decomposition.error)
            {
                std::rethrow_exception(decomposition.error);
            }
            loaded = !error;
            reverseFill = outline.flags & FT_OUTLINE_REVERSE_FILL;
        }
        if (loaded)
        {
            advance = V2f(float(m_face->glyph->advance.x), float(m_face->glyph->advance.y)) / u;
        }
        else
        {
            // A walk that failed midway may have left contours behind; a fresh mesher drops them,
            // so the glyph is empty and not half drawn.
            mesher = Mesher(mesher.tolerance());
            msg(MessageHandler::Warning, "Font",
                boost::format("Cannot load the glyph of character %d from \"%s\"; it is left empty.") %
                    int(code) % m_fileName);
        }

        MeshPrimitivePtr mesh = mesher.mesh(reverseFill);
        M44f toEms;
        // The matrix starts as identity, so only the scale is set: with 1000 units per em, x = 500
        // becomes 0.5.
        toEms[0][0] = toEms[1][1] = toEms[2][2] = 1.0f / u;
        TransformOpPtr transform = new TransformOp;
        transform->inputParameter()->setValue(mesh);
        transform->matrixParameter()->setValue(new M44fData(toEms));
        // The mesh was just made and nobody else holds it, so it can be scaled in place. The
        // record below depends on that, as it stores this same mesh and takes its bound after
        // scaling.
        transform->copyParameter()->setTypedValue(false);
        transform->operate();

        return std::make_shared<const Mesh>(Mesh{mesh, mesh->bound(), advance});
    }

    std::string m_fileName;
    FT_Face m_face;
    float m_kerning;
    float m_lineSpacing;
    float m_curveTolerance;
    // One slot for each value of an unsigned char; null means not built yet. Mutable because const
    // queries fill it.
    mutable std::array<ConstMeshPtr, 256> m_cache;
};

tbb::spin_mutex Font::Implementation::g_freeTypeMutex;

const RunTimeTyped::TypeDescription<Font> Font::g_typeDescription;

Font::Font(const std::string& fontFile) : m_implementation(new Implementation(fontFile)) {}

Font::~Font() = default;

const std::string& Font::fileName() const
{
    return m_implementation->fileName();
}

void Font::setKerning(float kerning)
{
    m_implementation->setKerning(kerning);
}

float Font::getKerning() const
{
    return m_implementation->getKerning();
}

void Font::setLineSpacing(float lineSpacing)
{
    m_implementation->setLineSpacing(lineSpacing);
}

float Font::getLineSpacing() const
{
    return m_implementation->getLineSpacing();
}

void Font::setCurveTolerance(float tolerance)
{
    m_implementation->setCurveTolerance(tolerance);
}

float Font::getCurveTolerance() const
{
    return m_implementation->getCurveTolerance();
}

// The pointer carries no ownership. Changing the curve tolerance empties the slot, so a caller
// that keeps the mesh beyond that needs a reference of its own.
const MeshPrimitive* Font::mesh(char c) const
{
    // The slot keeps the record, so the mesh outlives this reference.
    return m_implementation->cachedMesh(c)->mesh.get();
}

MeshPrimitivePtr Font::mesh(const std::string& text) const
{
    return m_implementation->mesh(text);
}

GroupPtr Font::meshGroup(const std::string& text) const
{
    return m_implementation->meshGroup(text);
}

V2f Font::advance(char first, char second) const
{
    return m_implementation->advance(first, second);
}

Box2f Font::bound() const
{
    return m_implementation->bound();
}

Box2f Font::bound(char c) const
{
    return m_implementation->bound(c);
}

Box2f Font::bound(const std::string& text) const
{
    return m_implementation->bound(text);
}

} // namespace ZedraScene
