// Reads arbitrary bytes as a font file. Opening either throws a Zedra::Exception or gives a font
// whose glyphs and text meshes are valid meshes, each glyph's triangles covering no more than the
// box of its outline (a hole given to the wrong contour leaves triangles outside the glyph); a
// crash, a sanitizer report or another exception is a fault.
#include "FuzzSupport.h"

#include "ZedraScene/Font.h"
#include "ZedraScene/MeshPrimitive.h"

#include "Zedra/Exception.h"
#include "Zedra/MessageHandler.h"
#include "Zedra/TypedData.h"

#include <Imath/ImathBox.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

using namespace ZedraScene;

namespace
{

/// The box of the control points of the outline of `c` in ems, read with FreeType directly; false
/// when the glyph has no outline.
bool outlineBox(FT_Face face, char c, Imath::Box2d& box)
{
    if (FT_Load_Char(face, static_cast<unsigned char>(c), FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) ||
        face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || !face->units_per_EM)
    {
        return false;
    }
    FT_BBox cbox;
    FT_Outline_Get_CBox(&face->glyph->outline, &cbox);
    const double u = face->units_per_EM;
    box = Imath::Box2d(Imath::V2d(double(cbox.xMin), double(cbox.yMin)) / u,
                       Imath::V2d(double(cbox.xMax), double(cbox.yMax)) / u);
    return true;
}

/// The sum of the unsigned areas of the mesh's triangles.
double coveredArea(const MeshPrimitive* mesh)
{
    const std::vector<Imath::V3f>& p = mesh->variableData<Zedra::V3fVectorData>("P")->readable();
    const std::vector<int>& ids = mesh->vertexIds()->readable();
    double area = 0.0;
    for (std::size_t i = 0; i + 2 < ids.size(); i += 3)
    {
        const Imath::V3f& a = p[ids[i]];
        const Imath::V3f& b = p[ids[i + 1]];
        const Imath::V3f& d = p[ids[i + 2]];
        area += 0.5 * std::abs((double(b.x) - a.x) * (double(d.y) - a.y) -
                               (double(b.y) - a.y) * (double(d.x) - a.x));
    }
    return area;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const FuzzSupport::InputFile input("ttf");
    static const Zedra::MessageHandler::Scope quiet{std::make_shared<FuzzSupport::QuietHandler>()};
    if (!input.write(data, size))
    {
        return 0;
    }
    FontPtr font;
    try
    {
        font = new Font(input.path());
    }
    catch (const Zedra::Exception&)
    {
        return 0;
    }
    static FT_Library library = nullptr;
    if (!library && FT_Init_FreeType(&library))
    {
        std::abort();
    }
    FT_Face face = nullptr;
    if (FT_New_Face(library, input.path().c_str(), 0, &face))
    {
        face = nullptr;
    }
    const std::string text = "Ag@8\n\xc8 o\xae%";
    for (const char c : text)
    {
        const MeshPrimitive* glyph = font->mesh(c);
        if (!glyph || !glyph->arePrimitiveVariablesValid())
        {
            std::abort();
        }
        Imath::Box2d box;
        if (face && glyph->numFaces() && outlineBox(face, c, box))
        {
            const Imath::V2d size = box.isEmpty() ? Imath::V2d(0.0) : box.size();
            // The points are rounded to floats in ems, which the glyph's distance from the origin
            // scales.
            const double reach = std::max({std::abs(box.min.x), std::abs(box.min.y), std::abs(box.max.x),
                                           std::abs(box.max.y), size.x, size.y});
            const double slack = 1e-5 * reach * reach + 1e-12;
            if (coveredArea(glyph) > size.x * size.y + slack)
            {
                std::abort();
            }
        }
    }
    FT_Done_Face(face);
    if (!font->mesh(text)->arePrimitiveVariablesValid())
    {
        std::abort();
    }
    font->meshGroup(text);
    font->bound(text);
    font->bound();
    return 0;
}
