#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/Group.h"
#include "ZedraScene/MeshPrimitive.h"
#include "ZedraScene/TypeIds.h"

#include "Zedra/RunTimeTyped.h"

#include <Imath/ImathBox.h>
#include <Imath/ImathVec.h>

#include <string>

namespace ZedraScene
{

/// Turns text into polygon meshes through a font file read by FreeType. Each character's outline
/// is flattened, triangulated and scaled to units of one em once, on first use, and kept; text is
/// laid out along lines from these glyph meshes with the characters' advances, the font's kerning
/// and a line spacing. The baseline is y = 0 and x grows along the line.
///
/// Every call into FreeType, for every font of the process, is serialised by one lock, and so is
/// the building of glyphs. The queries may run on many threads at once; the setters must not be
/// called while another thread uses the same font. Character codes are taken as unsigned: each of
/// the 256 codes has its glyph.
class ZEDRASCENE_API Font : public Zedra::RunTimeTyped
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(Font, Zedra::RunTimeTyped)

    /// Opens face 0 of the file. Throws `Zedra::Exception` when FreeType cannot be initialised and
    /// `Zedra::IOException` when the file cannot be opened as a font or holds no scalable outlines.
    explicit Font(const std::string& fontFile);
    ~Font() override;

    const std::string& fileName() const;

    /// The factor on the font's own kerning; 0 turns kerning off. 1 by default.
    void setKerning(float kerning);
    float getKerning() const;

    /// The factor on the face's height for each new line. 1.2 by default.
    void setLineSpacing(float lineSpacing);
    float getLineSpacing() const;

    /// The flattening tolerance for curved outline pieces, in ems; 0.01 by default. It is used in
    /// whole font units, at least one. Setting it drops every glyph built so far.
    void setCurveTolerance(float tolerance);
    float getCurveTolerance() const;

    /// The glyph mesh of `c`: triangles with "P" and a zero Varying "N". The font keeps ownership;
    /// the pointer stays valid until the font is destroyed or the curve tolerance is set. A glyph
    /// that FreeType cannot load is empty, with a warning.
    const MeshPrimitive* mesh(char c) const;
    /// A new mesh of the whole text: one copy of each character's glyph at its place.
    MeshPrimitivePtr mesh(const std::string& text) const;
    /// A new group holding, for each character with faces, a group with a copy of its glyph and
    /// the translation to its place.
    GroupPtr meshGroup(const std::string& text) const;

    /// How far the pen moves after `first` when `second` follows: `first`'s advance plus the
    /// kerning of the pair times the kerning factor.
    Imath::V2f advance(char first, char second) const;

    /// The face's bounding box, in ems.
    Imath::Box2f bound() const;
    /// The box of the glyph's mesh in x and y.
    Imath::Box2f bound(char c) const;
    /// The box of the laid-out text; empty for an empty text.
    Imath::Box2f bound(const std::string& text) const;

    class ZEDRASCENE_NO_EXPORT Implementation;
    /// Converts one glyph outline into a triangle mesh.
    class Mesher;

private:
    boost::intrusive_ptr<Implementation> m_implementation;

    static const Zedra::RunTimeTyped::TypeDescription<Font> g_typeDescription;
};

ZEDRA_DECLARE_PTR(Font)

} // namespace ZedraScene
