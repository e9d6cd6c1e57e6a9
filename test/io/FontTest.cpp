/*
 * Checks how `Font` turns a font file into glyph meshes, advances, bounds and laid-out text. Most
 * tests take a fresh font from the fixture and compare its results with design values in font
 * units divided by 2048, or with the outlines read directly through FreeType. Helpers measure
 * triangle areas and check what must hold for a sound glyph, and the text tests build on the
 * single-glyph results by adding pen positions. The last tests share a font between threads and
 * open damaged copies of the file, which must either be refused or still give valid meshes.
 */
#include "support/TemporaryFiles.h"

#include "ZedraScene/Font.h"
#include "ZedraScene/Group.h"
#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/Transform.h"

#include "Zedra/Exception.h"
#include "Zedra/MessageHandler.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace ZedraScene;
using Imath::Box2f;
using Imath::V2f;
using Imath::V3f;
using ZedraTestSupport::fileBytes;
using ZedraTestSupport::TemporaryDirectory;
using ZedraTestSupport::writeFileBytes;
using ZedraTestSupport::writeFileText;

namespace
{

// DejaVu Sans (Debian's fonts-dejavu-core), found when the tests are configured: 2048 units per
// em, with a "kern" table.
#ifdef ZEDRA_TEST_FONT
const char* const testFontPath = ZEDRA_TEST_FONT;
#else
// With no font configured, the fixture skips its tests instead of failing them.
const char* const testFontPath = nullptr;
#endif
constexpr float unitsPerEm = 2048.0f;
// Design values of DejaVu Sans 2.37.
constexpr float advanceOfA = 1401.0f;
// Negative, so it pulls the V towards the A: the pen moves 1401 - 131 = 1270 units instead of
// 1401.
constexpr float kerningOfAV = -131.0f;

// Every test gets its own `Font`, so a changed kerning, spacing or tolerance and the glyphs cached
// under it do not reach the next test.
class FontTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!testFontPath)
        {
            // A skip in `SetUp` also keeps the test body from running, so no test sees the null
            // `m_font`.
            GTEST_SKIP() << "DejaVuSans.ttf (fonts-dejavu-core) was not found when configuring";
        }
        m_font = new Font(testFontPath);
    }

    FontPtr m_font;
};

// The reference points into the mesh's own data, so it is good only while the mesh lives and its
// "P" is left alone. The mesh must have a "P", as the result is dereferenced unchecked.
const std::vector<V3f>& pointsOf(const MeshPrimitive* mesh)
{
    return mesh->variableData<Zedra::V3fVectorData>("P")->readable();
}

// Sums signed areas, so a clockwise triangle counts against the others. Coordinates are widened to
// double before they are subtracted, which keeps the rounding of float differences out of the sum.
double meshArea(const MeshPrimitive* mesh)
{
    const std::vector<V3f>& p = pointsOf(mesh);
    const std::vector<int>& ids = mesh->vertexIds()->readable();
    double area = 0.0;
    for (size_t i = 0; i + 2 < ids.size(); i += 3)
    {
        const V3f& a = p[ids[i]];
        const V3f& b = p[ids[i + 1]];
        const V3f& c = p[ids[i + 2]];
        area += 0.5 * ((double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x));
    }
    return area;
}

/// The filled area of the outline of `code`, in square ems, from FreeType's own outline: its
/// curves cut into 64 pieces each, the signed areas of the contours summed, so that holes count
/// against the contours that hold them.
double outlineArea(const std::string& fontFile, unsigned char code)
{
    // Adds up the cross product of each edge's end points, which gives twice the signed area. For
    // the unit square (0,0), (1,0), (1,1), (0,1) the edges add 0, 1, 1 and 0, so the sum is 2 for
    // an area of 1.
    struct Walk
    {
        double area = 0.0;
        V2f last{0.0f};
        V2f first{0.0f};
        // Adds the edge from the last point back to the first. It adds nothing when the contour
        // already ended at its start, nor before the first contour, when both points are still
        // zero.
        void close() { area += double(last.x) * first.y - double(first.x) * last.y; }
        void to(const V2f& p)
        {
            area += double(last.x) * p.y - double(p.x) * last.y;
            last = p;
        }
    };
    // Being static, it can be used in the callbacks below without a capture. A lambda with a
    // capture would not convert to the plain function pointers that FreeType takes.
    static constexpr auto walk = [](void* user) -> Walk& { return *static_cast<Walk*>(user); };
    // The empty braces also zero `shift` and `delta`, so FreeType passes the coordinates on
    // unchanged.
    FT_Outline_Funcs funcs{};
    funcs.move_to = [](const FT_Vector* to, void* user)
    {
        Walk& w = walk(user);
        // FreeType gives no call at the end of a contour, so each move closes the one before it.
        // The last contour has no move after it and is closed after the decomposition.
        w.close();
        w.first = w.last = V2f(float(to->x), float(to->y));
        // Zero tells FreeType to go on; any other value would stop the decomposition with an
        // error.
        return 0;
    };
    funcs.line_to = [](const FT_Vector* to, void* user)
    {
        walk(user).to(V2f(float(to->x), float(to->y)));
        return 0;
    };
    funcs.conic_to = [](const FT_Vector* c, const FT_Vector* to, void* user)
    {
        Walk& w = walk(user);
        // The start point is copied because `to` overwrites `w.last` at every step of the loop.
        const V2f p0 = w.last, p1(float(c->x), float(c->y)), p2(float(to->x), float(to->y));
        for (int i = 1; i <= 64; ++i)
        {
            // The loop starts at 1 because t = 0 is the point already reached. At i = 64, t is
            // exactly 1 and s exactly 0, so the last piece ends on `p2` itself and no gap opens
            // before the next segment.
            const float t = float(i) / 64.0f, s = 1.0f - t;
            w.to(p0 * (s * s) + p1 * (2.0f * s * t) + p2 * (t * t));
        }
        return 0;
    };
    funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user)
    {
        Walk& w = walk(user);
        const V2f p0 = w.last, p1(float(c1->x), float(c1->y)), p2(float(c2->x), float(c2->y)),
                  p3(float(to->x), float(to->y));
        for (int i = 1; i <= 64; ++i)
        {
            const float t = float(i) / 64.0f, s = 1.0f - t;
            // The same stepping as for the conic, with cubic weights: halfway, at t = 0.5, the
            // four points count 1/8, 3/8, 3/8 and 1/8.
            w.to(p0 * (s * s * s) + p1 * (3.0f * s * s * t) + p2 * (3.0f * s * t * t) + p3 * (t * t * t));
        }
        return 0;
    };

    FT_Library library = nullptr;
    FT_Face face = nullptr;
    EXPECT_FALSE(FT_Init_FreeType(&library));
    EXPECT_FALSE(FT_New_Face(library, fontFile.c_str(), 0, &face));
    Walk w;
    // `FT_LOAD_NO_SCALE` keeps the outline in font units, so no size has to be set first. FreeType
    // returns zero on success, hence the negation; when the load fails, the area stays 0.
    if (face && !FT_Load_Char(face, code, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP))
    {
        EXPECT_FALSE(FT_Outline_Decompose(&face->glyph->outline, &funcs, &w));
        w.close();
    }
    // Read before the face is released on the next line, and the face in turn goes before the
    // library that owns it.
    const double units = face ? double(face->units_per_EM) : 1.0;
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    // Filled TrueType contours run clockwise and sum to a negative value, so the sign is dropped.
    // Areas scale with the square of the length, hence the division by units squared.
    return std::abs(w.area) * 0.5 / (units * units);
}

// Returns the zero vector for a child that is not a `Group`, so the calling test reports the
// failure and carries on instead of dereferencing null.
V3f translationOf(const VisibleRenderable* child)
{
    const Group* group = dynamic_cast<const Group*>(child);
    EXPECT_TRUE(group);
    return group ? group->getTransform()->transform().translation() : V3f(0);
}

/// A glyph as a glyph must be: triangles with "P" and a zero Varying "N", all counter-clockwise
/// or degenerate, inside the face's box.
void expectSoundGlyph(const MeshPrimitive* mesh, const Box2f& faceBound)
{
    // An `ASSERT_` here leaves only this helper; the calling test goes on with its next line.
    ASSERT_TRUE(mesh);
    EXPECT_TRUE(mesh->arePrimitiveVariablesValid());
    EXPECT_EQ(mesh->interpolation(), "linear");
    // A glyph without faces, such as the space, has no face size to check.
    if (mesh->numFaces())
    {
        EXPECT_EQ(mesh->minVerticesPerFace(), 3);
        EXPECT_EQ(mesh->maxVerticesPerFace(), 3);
    }
    const auto* p = mesh->variableData<Zedra::V3fVectorData>("P");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->getInterpretation(), Zedra::GeometricData::Point);
    const auto n = mesh->variables.find("N");
    ASSERT_NE(n, mesh->variables.end());
    EXPECT_EQ(n->second.interpolation, PrimitiveVariable::Varying);
    const auto* normals = static_cast<const Zedra::V3fVectorData*>(n->second.data.get());
    EXPECT_EQ(normals->getInterpretation(), Zedra::GeometricData::Normal);
    // The expected vector takes its length from the normals themselves, so this checks only the
    // values. Whether there are enough of them is covered by `arePrimitiveVariablesValid` above.
    EXPECT_EQ(normals->readable(), std::vector<V3f>(normals->readable().size(), V3f(0)));

    const std::vector<int>& ids = mesh->vertexIds()->readable();
    for (size_t i = 0; i + 2 < ids.size(); i += 3)
    {
        const V3f& a = p->readable()[ids[i]];
        const V3f& b = p->readable()[ids[i + 1]];
        const V3f& c = p->readable()[ids[i + 2]];
        // Twice the signed area in square ems, with a little room for rounding: 1e-6 is about 4
        // square font units at 2048 units per em.
        EXPECT_GE((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x), -1e-6f) << "face " << i / 3;
    }
    for (const V3f& point : p->readable())
    {
        // Points on the edge of the box count as inside.
        EXPECT_TRUE(faceBound.intersects(V2f(point.x, point.y)));
        EXPECT_EQ(point.z, 0.0f);
    }
}

TEST_F(FontTest, OpensWithItsTypeAndDefaults)
{
    EXPECT_EQ(m_font->typeId(), Zedra::TypeId(108053));
    EXPECT_STREQ(m_font->typeName(), "Font");
    EXPECT_TRUE(m_font->isInstanceOf("Font"));
    EXPECT_TRUE(m_font->isInstanceOf(Zedra::RunTimeTypedTypeId));
    EXPECT_EQ(Zedra::RunTimeTyped::typeIdFromTypeName("Font"), Zedra::TypeId(108053));
    EXPECT_EQ(m_font->fileName(), testFontPath);
    EXPECT_EQ(m_font->getKerning(), 1.0f);
    EXPECT_EQ(m_font->getLineSpacing(), 1.2f);
    EXPECT_EQ(m_font->getCurveTolerance(), 0.01f);
    // The box is given in font units and divided into ems: it is (2524 + 948) / 2048, about 1.695
    // ems high, and this height sets the distance between lines of text.
    EXPECT_EQ(m_font->bound(), Box2f(V2f(-2090, -948) / unitsPerEm, V2f(3673, 2524) / unitsPerEm));
}

// Uses no fixture because the files are written here, so it runs even when no test font was found.
TEST(FontFileTest, FilesThatAreNotScalableFontsAreRefused)
{
    TemporaryDirectory directory;
    const std::string text = directory.file("text.ttf");
    writeFileText(text, "not a font at all");
    // A bitmap font: FreeType opens it, but it has no outlines to build glyphs from.
    const std::string bitmap = directory.file("bitmap.bdf");
    writeFileText(bitmap, "STARTFONT 2.1\n"
                          "FONT -zedra-test-medium-r-normal--8-80-75-75-c-80-iso10646-1\n"
                          "SIZE 8 75 75\n"
                          "FONTBOUNDINGBOX 8 8 0 0\n"
                          "STARTPROPERTIES 2\n"
                          "FONT_ASCENT 8\n"
                          "FONT_DESCENT 0\n"
                          "ENDPROPERTIES\n"
                          "CHARS 1\n"
                          "STARTCHAR A\n"
                          "ENCODING 65\n"
                          "SWIDTH 500 0\n"
                          "DWIDTH 8 0\n"
                          "BBX 8 8 0 0\n"
                          "BITMAP\n"
                          "18\n24\n42\n42\n7E\n42\n42\n00\n"
                          "ENDCHAR\n"
                          "ENDFONT\n");

    // The first two files fail when FreeType opens them and share its message. The bitmap font
    // gets past that point and is refused by the constructor's own check, with a different
    // message.
    const struct
    {
        std::string path;
        std::string message;
    } cases[] = {
        {directory.file("missing.ttf"),
         "Error creating new FreeType face. (font file \"" + directory.file("missing.ttf") + "\")"},
        {text, "Error creating new FreeType face. (font file \"" + text + "\")"},
        {bitmap, "Font::Font : \"" + bitmap + "\" is not a scalable outline font."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        try
        {
            Font font(c.path);
            // Reached only when the constructor did not throw, which would otherwise pass
            // unnoticed.
            ADD_FAILURE() << "no exception";
        }
        catch (const Zedra::IOException& e)
        {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST_F(FontTest, GlyphsAreCachedTrianglesInEms)
{
    const MeshPrimitive* a = m_font->mesh('A');
    // The same pointer for the same code shows that the glyph was built once and kept.
    EXPECT_EQ(m_font->mesh('A'), a);
    expectSoundGlyph(a, m_font->bound());
    EXPECT_GT(a->numFaces(), 0u);
    // 1401 / 2048 is about 0.684 ems. The expected value has no kerning part, as the pair A and B
    // is not kerned.
    EXPECT_EQ(m_font->advance('A', 'B'), V2f(advanceOfA / unitsPerEm, 0));
    const Imath::Box3f box = a->bound();
    EXPECT_EQ(m_font->bound('A'), Box2f(V2f(box.min.x, box.min.y), V2f(box.max.x, box.max.y)));

    // Glyphs with holes and curves, and a code above 127 (E with grave accent in Latin-1).
    for (const char c : {'B', 'o', '@', '8', char(200)})
    {
        // Where `char` is signed, `char(200)` is -56; going through `unsigned char` makes the
        // trace show 200.
        SCOPED_TRACE(int(static_cast<unsigned char>(c)));
        expectSoundGlyph(m_font->mesh(c), m_font->bound());
        EXPECT_GT(m_font->mesh(c)->numFaces(), 0u);
    }
    // The accented letter must be a glyph of its own, and its accent adds faces to those of the
    // plain E.
    EXPECT_NE(m_font->mesh(char(200)), m_font->mesh('E'));
    EXPECT_GT(m_font->mesh(char(200))->numFaces(), m_font->mesh('E')->numFaces());

    // Glyphs that are rectangles are covered exactly once.
    for (const char c : {'l', 'I', '-', '_', '.'})
    {
        SCOPED_TRACE(c);
        const Box2f box = m_font->bound(c);
        EXPECT_EQ(m_font->mesh(c)->numFaces(), 2u);
        // Two triangles whose signed areas sum to the area of the bounding box leave no room for a
        // gap or an overlap.
        EXPECT_NEAR(meshArea(m_font->mesh(c)), double(box.size().x) * box.size().y, 1e-7);
    }

    // The space has no outline, so it gives an empty mesh and an empty bound, but its advance
    // still moves the pen.
    const MeshPrimitive* space = m_font->mesh(' ');
    EXPECT_EQ(space->numFaces(), 0u);
    EXPECT_TRUE(m_font->bound(' ').isEmpty());
    EXPECT_GT(m_font->advance(' ', 'A').x, 0.0f);
}

TEST_F(FontTest, GlyphsCoverTheFilledAreaOfTheirOutlines)
{
    // Holes that lie in more than one outer contour: the counter of the R lies in the ring of
    // the registered sign too, and the slanted rings of an italic '%' or of the fractions reach into the box
    // of the slash. Each hole belongs to the innermost outer contour around it, and a hole given
    // to another contour leaves triangles outside the glyph, so the unsigned area of the
    // triangles is compared with the outline's.
    struct Case
    {
        const char* font;
        unsigned char code;
    };
    // The other fonts are looked for beside the configured one.
    const std::filesystem::path directory = std::filesystem::path(testFontPath).parent_path();
    for (const Case& c :
         {Case{"DejaVuSans.ttf", 174}, Case{"DejaVuSerif-Italic.ttf", '%'},
          Case{"DejaVuSans-BoldOblique.ttf", 188}, Case{"DejaVuSans-BoldOblique.ttf", 190},
          Case{"DejaVuSans.ttf", '%'}, Case{"DejaVuSans.ttf", 'B'}, Case{"DejaVuSans.ttf", '8'}})
    {
        const std::string path = (directory / c.font).string();
        SCOPED_TRACE(path + " " + std::to_string(int(c.code)));
        if (!std::filesystem::exists(path))
        {
            // A missing font fails the test, but the remaining cases still run.
            ADD_FAILURE() << path << " is missing (fonts-dejavu-core, fonts-dejavu-extra)";
            continue;
        }
        FontPtr font = new Font(path);
        // Fine enough that the flattening leaves the area within a tenth of a percent.
        font->setCurveTolerance(0.0005f);
        // At 2048 units per em that tolerance comes to 1.024 units, so the curves are cut to one
        // whole unit; the default of 0.01 would allow 20.
        const MeshPrimitive* mesh = font->mesh(char(c.code));
        expectSoundGlyph(mesh, font->bound());
        double covered = 0.0;
        const std::vector<V3f>& p = pointsOf(mesh);
        const std::vector<int>& ids = mesh->vertexIds()->readable();
        for (size_t i = 0; i + 2 < ids.size(); i += 3)
        {
            const V3f& a = p[ids[i]];
            const V3f& b = p[ids[i + 1]];
            const V3f& d = p[ids[i + 2]];
            // Unlike `meshArea`, this takes each triangle without its sign. A flipped triangle
            // outside the glyph would cancel out in a signed sum, but here it makes the covered
            // area too large.
            covered += 0.5 * std::abs((double(b.x) - a.x) * (double(d.y) - a.y) -
                                      (double(b.y) - a.y) * (double(d.x) - a.x));
        }
        const double outline = outlineArea(path, c.code);
        // `outlineArea` gives 0 when the glyph could not be loaded. The tolerance below is a share
        // of this value, so a zero would leave nothing to compare with.
        ASSERT_GT(outline, 0.0);
        EXPECT_NEAR(covered, outline, outline * 2e-3);
    }
}

TEST_F(FontTest, CurveToleranceRebuildsGlyphsInWholeFontUnits)
{
    // Only the count is kept, since changing the tolerance makes the font build the glyph again.
    const size_t defaultPoints = pointsOf(m_font->mesh('o')).size();
    m_font->setCurveTolerance(0.001f); // 2 font units rather than 20
    EXPECT_EQ(m_font->getCurveTolerance(), 0.001f);
    const size_t finerPoints = pointsOf(m_font->mesh('o')).size();
    EXPECT_GT(finerPoints, defaultPoints);

    // Any tolerance below one font unit flattens with one unit, and still ends.
    m_font->setCurveTolerance(1.0f / unitsPerEm);
    // Copied rather than held by reference, because the loop below changes the tolerance and with
    // it the cached mesh.
    const std::vector<V3f> oneUnit = pointsOf(m_font->mesh('o'));
    EXPECT_GT(oneUnit.size(), finerPoints);
    // Zero, a negative value and one far below a unit must all give exactly the points of the
    // one-unit tolerance.
    for (const float tolerance : {0.0f, -1.0f, 1e-9f})
    {
        m_font->setCurveTolerance(tolerance);
        EXPECT_EQ(pointsOf(m_font->mesh('o')), oneUnit);
    }
    expectSoundGlyph(m_font->mesh('o'), m_font->bound());
}

TEST_F(FontTest, AdvancesAreKernedByTheKerningFactor)
{
    // (1401 - 131) / 2048 is about 0.620 ems. A factor of 2 subtracts 262 units instead, for about
    // 0.556, and a factor of 0 leaves the plain 1401.
    EXPECT_EQ(m_font->advance('A', 'V'), V2f((advanceOfA + kerningOfAV) / unitsPerEm, 0));
    m_font->setKerning(2.0f);
    EXPECT_EQ(m_font->advance('A', 'V'), V2f(advanceOfA / unitsPerEm + 2.0f * kerningOfAV / unitsPerEm, 0));
    m_font->setKerning(0.0f);
    EXPECT_EQ(m_font->advance('A', 'V'), V2f(advanceOfA / unitsPerEm, 0));
}

TEST_F(FontTest, EmptyTextGivesEmptyResults)
{
    const MeshPrimitivePtr mesh = m_font->mesh("");
    EXPECT_EQ(mesh->numFaces(), 0u);
    // "P" has to be there even without points, or `pointsOf` below would dereference null.
    ASSERT_TRUE(mesh->variableData<Zedra::V3fVectorData>("P"));
    EXPECT_TRUE(pointsOf(mesh.get()).empty());
    EXPECT_TRUE(m_font->meshGroup("")->children().empty());
    const Box2f empty = m_font->bound("");
    // An empty text encloses nothing, so the bound stays the default, empty box.
    EXPECT_EQ(empty, Box2f());
}

TEST_F(FontTest, GroupsPlaceOneChildPerGlyphWithFaces)
{
    const GroupPtr spaceA = m_font->meshGroup(" A");
    // The space has no faces and gets no child, so the only child is the A, placed after the
    // advance of the space.
    ASSERT_EQ(spaceA->children().size(), 1u);
    const V2f spaceAdvance = m_font->advance(' ', 'A');
    EXPECT_EQ(translationOf(spaceA->children().front().get()), V3f(spaceAdvance.x, spaceAdvance.y, 0));
    const Group* child = static_cast<const Group*>(spaceA->children().front().get());
    ASSERT_EQ(child->children().size(), 1u);
    const MeshPrimitive* copy = dynamic_cast<const MeshPrimitive*>(child->children().front().get());
    ASSERT_TRUE(copy);
    // The child holds an equal copy rather than the cached glyph, so editing the group leaves the
    // font's own mesh alone.
    EXPECT_NE(copy, m_font->mesh('A'));
    EXPECT_TRUE(copy->isEqualTo(m_font->mesh('A')));

    // A newline takes the pen back to x = 0, one line lower; the advance before it still counts.
    const GroupPtr lines = m_font->meshGroup("A\nB");
    ASSERT_EQ(lines->children().size(), 2u);
    // Line height comes from the box of the whole face, not from the letters in the text: about
    // 1.695 × 1.2 = 2.03 ems at the default spacing.
    const float height = m_font->bound().size().y;
    const V2f beforeNewline = m_font->advance('A', '\n');
    EXPECT_EQ(translationOf(lines->children().back().get()),
              V3f(0, beforeNewline.y - height * m_font->getLineSpacing(), 0));
    // Spacing is applied when a group is built, so the group from before keeps its layout and a
    // new one is made for the check.
    m_font->setLineSpacing(2.0f);
    EXPECT_EQ(translationOf(m_font->meshGroup("A\nB")->children().back().get()),
              V3f(0, beforeNewline.y - height * 2.0f, 0));
}

TEST_F(FontTest, TextMeshesMergeTranslatedGlyphCopies)
{
    const MeshPrimitive* a = m_font->mesh('A');
    const MeshPrimitive* v = m_font->mesh('V');
    // The string overload merges the glyphs into one mesh, whereas `mesh('A')` above returns the
    // cached glyph itself.
    const MeshPrimitivePtr text = m_font->mesh("AV");
    EXPECT_TRUE(text->arePrimitiveVariablesValid());
    EXPECT_EQ(text->numFaces(), a->numFaces() + v->numFaces());

    const std::vector<V3f>& p = pointsOf(text.get());
    const std::vector<V3f>& pa = pointsOf(a);
    const std::vector<V3f>& pv = pointsOf(v);
    // The loops below index `p` by the sizes of both glyphs, so a wrong total has to stop the test
    // here.
    ASSERT_EQ(p.size(), pa.size() + pv.size());
    // This is the kerned advance, 1270 / 2048 ems, so the V's points also show that merging
    // applies kerning.
    const V2f pen = m_font->advance('A', 'V');
    for (size_t i = 0; i < pa.size(); ++i)
    {
        EXPECT_EQ(p[i], pa[i]);
    }
    for (size_t i = 0; i < pv.size(); ++i)
    {
        // The V's points follow all of the A's, moved by the pen position and otherwise the same,
        // down to exact float equality.
        EXPECT_EQ(p[pa.size() + i], pv[i] + V3f(pen.x, pen.y, 0));
    }
    const auto* normals = text->variableData<Zedra::V3fVectorData>("N");
    ASSERT_TRUE(normals);
    EXPECT_EQ(normals->readable(), std::vector<V3f>(p.size(), V3f(0)));

    // The cached glyphs are left as they were.
    EXPECT_EQ(pointsOf(m_font->mesh('V')), pv);

    const Box2f bound = m_font->bound("AV");
    const Box2f boundA = m_font->bound('A');
    const Box2f boundV = m_font->bound('V');
    // The text's box is the union of both glyph boxes with the V's moved in x only, as the advance
    // has no y part.
    EXPECT_EQ(bound.min,
              V2f(std::min(boundA.min.x, boundV.min.x + pen.x), std::min(boundA.min.y, boundV.min.y)));
    EXPECT_EQ(bound.max,
              V2f(std::max(boundA.max.x, boundV.max.x + pen.x), std::max(boundA.max.y, boundV.max.y)));
}

TEST_F(FontTest, ManyThreadsGiveTheResultsOfOneThread)
{
    const std::vector<std::string> texts = {"The quick brown fox", "jumps over\nthe lazy dog", "@#%&8B0",
                                            "AVATAR WAVY"};
    struct Results
    {
        std::vector<MeshPrimitivePtr> meshes;
        std::vector<Box2f> bounds;
        std::vector<V2f> advances;
    };
    // Takes the font as const, so the threads below use only its const methods on the shared
    // object.
    auto compute = [&texts](const Font& font)
    {
        Results results;
        for (const std::string& text : texts)
        {
            results.meshes.push_back(font.mesh(text));
            results.bounds.push_back(font.bound(text));
            // Every text must have at least two characters for this pair.
            results.advances.push_back(font.advance(text[0], text[1]));
        }
        return results;
    };
    const Results serial = compute(*m_font);

    // Half the threads share one fresh font, the others each open their own.
    const FontPtr shared = new Font(testFontPath);
    constexpr int threadCount = 8;
    // Sized before the threads start, so each writes to its own element and nothing is moved under
    // the others.
    std::vector<Results> results(threadCount);
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i)
    {
        threads.emplace_back(
            [&, i]
            {
                // Odd threads take the shared font and even ones open their own. The shared font
                // is new and has built no glyph yet, so its four threads meet while the glyphs are
                // still being built.
                const FontPtr font = i % 2 ? shared : FontPtr(new Font(testFontPath));
                results[i] = compute(*font);
            });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    for (const Results& r : results)
    {
        ASSERT_EQ(r.meshes.size(), texts.size());
        for (size_t t = 0; t < texts.size(); ++t)
        {
            // The meshes are separate objects, so they are compared by content with the
            // single-threaded ones.
            EXPECT_TRUE(r.meshes[t]->isEqualTo(serial.meshes[t].get())) << texts[t];
            EXPECT_EQ(r.bounds[t], serial.bounds[t]);
            EXPECT_EQ(r.advances[t], serial.advances[t]);
        }
    }
}

/// The offset and length of a table of a TrueType file.
std::pair<size_t, size_t> findTable(const std::vector<unsigned char>& bytes, const char* tag)
{
    // TrueType files store numbers with the highest byte first, so the bytes are put together by
    // shifts, whatever the byte order of the machine.
    auto read32 = [&bytes](size_t at)
    {
        return size_t(bytes[at]) << 24 | size_t(bytes[at + 1]) << 16 | size_t(bytes[at + 2]) << 8 |
               bytes[at + 3];
    };
    const size_t tables = size_t(bytes[4]) << 8 | bytes[5];
    for (size_t i = 0; i < tables; ++i)
    {
        // The table records follow a 12-byte header and take 16 bytes each, so the third one
        // starts at 12 + 32 = 44. A record holds the tag, a checksum, the offset and the length,
        // in that order.
        const size_t record = 12 + 16 * i;
        // The tag in the file has four bytes and no terminating zero, so string comparison would
        // not do.
        if (!std::memcmp(&bytes[record], tag, 4))
        {
            return {read32(record + 8), read32(record + 12)};
        }
    }
    // A length of 0 stands for a table that was not found, and the tests assert that the length is
    // greater than 0.
    return {0, 0};
}

TEST_F(FontTest, GlyphsThatCannotBeLoadedAreEmptyWithAWarning)
{
    // Every glyph's data shrunk to 4 bytes, too short for a glyph header: the face opens, and
    // every glyph load fails.
    std::vector<unsigned char> bytes = fileBytes(testFontPath);
    const auto [locaOffset, locaLength] = findTable(bytes, "loca");
    ASSERT_GT(locaLength, 0u);
    // Each "loca" entry is a four-byte offset into the glyph data, and a glyph ends where the next
    // entry begins. Writing 4 × i to entry i therefore leaves every glyph exactly 4 bytes.
    for (size_t i = 0; i < locaLength / 4; ++i)
    {
        const std::uint32_t offset = std::uint32_t(4 * i);
        for (int b = 0; b < 4; ++b)
        {
            // Written highest byte first: for i = 100 the offset is 400, stored as 0, 0, 1, 144.
            bytes[locaOffset + 4 * i + b] = static_cast<unsigned char>(offset >> (24 - 8 * b));
        }
    }
    TemporaryDirectory directory;
    const std::string path = directory.file("damaged.ttf");
    writeFileBytes(path, bytes);

    auto messages = std::make_shared<Zedra::CapturingMessageHandler>();
    // Messages go to the capturing handler for as long as `scope` lives, so it has to be set
    // before the font is opened.
    Zedra::MessageHandler::Scope scope(messages);
    const FontPtr font = new Font(path);
    const MeshPrimitive* a = font->mesh('A');
    EXPECT_EQ(a->numFaces(), 0u);
    EXPECT_TRUE(a->arePrimitiveVariablesValid());
    EXPECT_EQ(font->advance('A', 'B'), V2f(0));
    EXPECT_TRUE(font->bound('A').isEmpty());
    // The mesh, the advance and the bound all ask for the A, yet there is one warning: the failed
    // glyph is kept like any other and not loaded again. The assertion also guards the access to
    // the first message below.
    ASSERT_EQ(messages->count(Zedra::MessageHandler::Warning), 1u);
    EXPECT_EQ(messages->messages()[0].context, "Font");
    // The glyph after it is not built from what the failed load left behind.
    EXPECT_EQ(font->mesh('B')->numFaces(), 0u);
    EXPECT_EQ(font->mesh("AB")->numFaces(), 0u);
}

TEST_F(FontTest, TruncatedAndCorruptedFontsFailOrGiveSoundGlyphs)
{
    const std::vector<unsigned char> original = fileBytes(testFontPath);
    std::vector<std::vector<unsigned char>> damaged;
    // Cuts the file at lengths from nothing at all up to a single missing byte, so that the data
    // ends in different places.
    for (const size_t length : {size_t(0), size_t(4), size_t(12), size_t(200), size_t(48900), size_t(620000),
                                size_t(680700), size_t(700000), original.size() - 1})
    {
        // The `min` keeps the range inside the data if the installed font is shorter than one of
        // the lengths.
        damaged.emplace_back(original.begin(), original.begin() + std::min(length, original.size()));
    }
    // Bytes overwritten through the glyph data and the tables after it.
    const auto [glyfOffset, glyfLength] = findTable(original, "glyf");
    for (unsigned seed = 1; seed <= 4; ++seed)
    {
        std::vector<unsigned char> bytes = original;
        // A small generator with a fixed seed, so every run damages the same bytes. The arithmetic
        // is unsigned, where overflow wraps around by definition.
        unsigned state = seed;
        for (int i = 0; i < 2000; ++i)
        {
            state = state * 1103515245u + 12345u;
            // The remainder keeps the position between the start of "glyf" and the end of the
            // file. The shift drops the lowest bits, which repeat after few steps in a generator
            // of this kind.
            const size_t at = glyfOffset + (state >> 8) % (bytes.size() - glyfOffset);
            bytes[at] = static_cast<unsigned char>(state >> 3);
        }
        damaged.push_back(bytes);
    }
    ASSERT_GT(glyfLength, 0u);

    TemporaryDirectory directory;
    auto messages = std::make_shared<Zedra::CapturingMessageHandler>();
    Zedra::MessageHandler::Scope scope(messages);
    for (size_t i = 0; i < damaged.size(); ++i)
    {
        SCOPED_TRACE(i);
        const std::string path = directory.file("damaged" + std::to_string(i) + ".ttf");
        writeFileBytes(path, damaged[i]);
        FontPtr font;
        try
        {
            font = new Font(path);
        }
        catch (const Zedra::Exception& e)
        {
            // Both FreeType's refusal and the constructor's own are accepted. Any other text fails
            // here, and an exception of another type fails the test by leaving it.
            EXPECT_TRUE(std::string(e.what()) ==
                            "Error creating new FreeType face. (font file \"" + path + "\")" ||
                        std::string(e.what()).find("Font::Font : ") == 0)
                << e.what();
            // A refused file leaves no font to try glyphs on.
            continue;
        }
        for (const char c : std::string("AaBb@8o&%"))
        {
            const MeshPrimitive* glyph = font->mesh(c);
            ASSERT_TRUE(glyph);
            // Only validity is asked for, not the shape: overwritten glyph data may describe
            // almost any outline, so `expectSoundGlyph` would be too strict.
            EXPECT_TRUE(glyph->arePrimitiveVariablesValid());
        }
        EXPECT_TRUE(font->mesh("AaBb@\n8o&%")->arePrimitiveVariablesValid());
        // The results of these two calls are not looked at; they only have to return without
        // throwing or crashing.
        font->meshGroup("AaBb@8o&%");
        font->bound("AaBb@8o&%");
    }
}

} // namespace
