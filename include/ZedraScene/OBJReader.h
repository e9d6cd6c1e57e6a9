#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/TypeIds.h"

#include "Zedra/Reader.h"

#include <string>

namespace ZedraScene
{

/// Reads a Wavefront OBJ file into one `MeshPrimitive`: positions ("v"), faces ("f"), and per
/// face-vertex the texture coordinates ("vt", as the FaceVarying "s" and "t", v as written) and
/// normals ("vn", as the FaceVarying "N") that the faces reference. Every other statement is
/// accepted and has no effect; all faces go into the one mesh.
///
/// Lines are tried in order: "v", "vt" and "vn" with their numbers, then any line whose first
/// character is 'f' is a face. A face reference is i, i/t, i/t/n, i//n, i/t/ or i//; references
/// count from 1, negative ones from the end of the list read so far. A reference of 0 or beyond
/// its list throws `Zedra::Exception` "invalid face specification", as does a face that gives
/// texture or normal references for some of its vertices only; a face of fewer than three
/// references, or one reaching before the start of the positions, throws the mesh's own "Bad
/// topology - ..." message. Each of these messages is followed by where the face is:
/// ` (line 12 of "mesh.obj")`.
///
/// The mesh's variables are always valid: positions after the last one a face uses (all of them
/// in a file without faces) are left out with a warning that says how many, and when some faces
/// carry texture (or normal) references and others none, "s" and "t" (or "N") are left out with a
/// warning. A malformed "v", "vt" or "vn" line is skipped, which shifts the numbers of later
/// references; the first one of a file is reported as a warning with its line. A file that cannot
/// be opened or read throws `Zedra::IOException`.
class ZEDRASCENE_API OBJReader : public Zedra::Reader
{
public:
    ZEDRA_DECLARE_RUNTIMETYPED(OBJReader, Zedra::Reader)

    explicit OBJReader(const std::string& fileName = std::string());
    ~OBJReader() override;

    /// True when the name ends in ".obj" (case-sensitive) and the file opens.
    static bool canRead(const std::string& fileName);

    Zedra::ObjectPtr doOperation(const Zedra::CompoundObject* operands) override;

private:
    static const Zedra::RunTimeTyped::TypeDescription<OBJReader> g_typeDescription;
    static const Zedra::Reader::ReaderDescription<OBJReader> g_readerDescription;
};

ZEDRA_DECLARE_PTR(OBJReader)

} // namespace ZedraScene
