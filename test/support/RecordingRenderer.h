/*
 * Turns each renderer call into a Call appended to one list, which a test reads back through calls
 * or names(). The overrides share record(), which stores the name and the plain arguments as text
 * and returns the new entry, so that the override can add maps, pointers or matrices to it.
 * Nothing is drawn, and no state is tracked: a begin without its end is recorded like any other
 * call.
 */
#pragma once

// A renderer for tests: records every call it receives, with its arguments, in order.

#include "ZedraScene/Renderer.h"

#include <sstream>
#include <string>
#include <vector>

namespace ZedraSceneTest
{

class RecordingRenderer : public ZedraScene::Renderer
{
public:
    // One record shape serves every call. A field that the call does not use keeps its default, so
    // a null pointer or an empty map can also mean that the call has no such argument.
    struct Call
    {
        std::string name;
        /// The plain arguments as text, in order (numbers as `operator<<` prints them).
        std::vector<std::string> arguments;
        ZedraScene::PrimitiveVariableMap variables;
        Zedra::CompoundDataMap parameters;
        // Holds the caller's pointer, not a copy of the data, so a test can check that the very
        // same object arrived.
        Zedra::ConstDataPtr value;
        Zedra::ConstIntVectorDataPtr ints0, ints1;
        Zedra::ConstFloatVectorDataPtr floats0, floats1;
        // The transform of concatenateTransform, or the basis matrix of curves and patchMesh. It
        // is the identity for other calls, as Imath's default constructor sets it.
        Imath::M44f matrix;
        std::set<float> times;
        ProceduralPtr procedural;
    };

    // Grows with each call and is never cleared here. A reference to an element may dangle once
    // another call is recorded.
    std::vector<Call> calls;
    /// Returned by `command`.
    Zedra::DataPtr commandResult;

    /// The names of the calls, in order.
    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        for (const Call& c : calls)
        {
            result.push_back(c.name);
        }
        return result;
    }

    void setOption(const std::string& name, Zedra::ConstDataPtr value) override
    {
        // The reference returned by record() is used at once, before another call can move the
        // entry.
        record("setOption", {name}).value = value;
    }
    void reserved2() override { record("reserved2"); }
    void camera(const std::string& name, const Zedra::CompoundDataMap& parameters) override
    {
        record("camera", {name}).parameters = parameters;
    }
    void output(const std::string& name, const std::string& type, const std::string& data,
                const Zedra::CompoundDataMap& parameters) override
    {
        record("output", {name, type, data}).parameters = parameters;
    }
    void worldBegin() override { record("worldBegin"); }
    void worldEnd() override { record("worldEnd"); }
    void transformBegin() override { record("transformBegin"); }
    void transformEnd() override { record("transformEnd"); }
    void reserved9() override { record("reserved9"); }
    void reserved10() override { record("reserved10"); }
    void reserved11() override { record("reserved11"); }
    void reserved12() override { record("reserved12"); }
    void concatenateTransform(const Imath::M44f& matrix) override
    {
        record("concatenateTransform").matrix = matrix;
    }
    void coordinateSystem(const std::string& name) override { record("coordinateSystem", {name}); }
    void attributeBegin() override { record("attributeBegin"); }
    void attributeEnd() override { record("attributeEnd"); }
    void setAttribute(const std::string& name, Zedra::ConstDataPtr value) override
    {
        record("setAttribute", {name}).value = value;
    }
    void reserved18() override { record("reserved18"); }
    void shader(const std::string& type, const std::string& name,
                const Zedra::CompoundDataMap& parameters) override
    {
        // The type comes first, so the shader's name is arguments[1], whereas output and light put
        // the name at arguments[0].
        record("shader", {type, name}).parameters = parameters;
    }
    void light(const std::string& name, const std::string& handle,
               const Zedra::CompoundDataMap& parameters) override
    {
        record("light", {name, handle}).parameters = parameters;
    }
    void reserved21() override { record("reserved21"); }
    void motionBegin(const std::set<float>& times) override { record("motionBegin").times = times; }
    void motionEnd() override { record("motionEnd"); }
    void points(size_t numPoints, const ZedraScene::PrimitiveVariableMap& variables) override
    {
        record("points", {text(numPoints)}).variables = variables;
    }
    void disk(float radius, float z, float thetaMax,
              const ZedraScene::PrimitiveVariableMap& variables) override
    {
        record("disk", {text(radius), text(z), text(thetaMax)}).variables = variables;
    }
    void curves(const Zedra::CubicBasisf& basis, bool periodic, Zedra::ConstIntVectorDataPtr numVertices,
                const ZedraScene::PrimitiveVariableMap& variables) override
    {
        // A bool prints as 0 or 1, so a periodic curve with a basis step of 3 is recorded as "3",
        // "1".
        Call& c = record("curves", {text(basis.step), text(periodic)});
        c.matrix = basis.matrix;
        c.ints0 = numVertices;
        c.variables = variables;
    }
    void reserved27() override { record("reserved27"); }
    void sphere(float radius, float zMin, float zMax, float thetaMax,
                const ZedraScene::PrimitiveVariableMap& variables) override
    {
        record("sphere", {text(radius), text(zMin), text(zMax), text(thetaMax)}).variables = variables;
    }
    void reserved29() override { record("reserved29"); }
    void mesh(Zedra::ConstIntVectorDataPtr verticesPerFace, Zedra::ConstIntVectorDataPtr vertexIds,
              const std::string& interpolation, const ZedraScene::PrimitiveVariableMap& variables) override
    {
        Call& c = record("mesh", {interpolation});
        // ints0 holds the face sizes and ints1 the vertex ids; for curves, ints0 holds the vertex
        // counts instead.
        c.ints0 = verticesPerFace;
        c.ints1 = vertexIds;
        c.variables = variables;
    }
    void nurbs(int uOrder, Zedra::ConstFloatVectorDataPtr uKnot, float uMin, float uMax, int vOrder,
               Zedra::ConstFloatVectorDataPtr vKnot, float vMin, float vMax,
               const ZedraScene::PrimitiveVariableMap& variables) override
    {
        // The knot vectors are left out of the text, so the v values follow directly: vOrder is
        // arguments[3], with uKnot in floats0 and vKnot in floats1.
        Call& c =
            record("nurbs", {text(uOrder), text(uMin), text(uMax), text(vOrder), text(vMin), text(vMax)});
        c.floats0 = uKnot;
        c.floats1 = vKnot;
        c.variables = variables;
    }
    void patchMesh(const Zedra::CubicBasisf& uBasis, const Zedra::CubicBasisf& vBasis, int uPoints,
                   bool uPeriodic, int vPoints, bool vPeriodic,
                   const ZedraScene::PrimitiveVariableMap& variables) override
    {
        Call& c = record("patchMesh", {text(uBasis.step), text(vBasis.step), text(uPoints), text(uPeriodic),
                                       text(vPoints), text(vPeriodic)});
        // The matrix field holds the u basis. Of the v basis, the record has the step, in
        // arguments[1].
        c.matrix = uBasis.matrix;
        c.variables = variables;
    }
    void reserved33() override { record("reserved33"); }
    // The procedural is kept but not run, so calls it would make do not appear in the list.
    void procedural(ProceduralPtr procedural) override { record("procedural").procedural = procedural; }
    void reserved35() override { record("reserved35"); }
    void reserved36() override { record("reserved36"); }
    void reserved37() override { record("reserved37"); }
    Zedra::DataPtr command(const std::string& name, const Zedra::CompoundDataMap& parameters) override
    {
        record("command", {name}).parameters = parameters;
        // Null unless the test has set commandResult beforehand; the same object is returned for
        // every command, whatever its name.
        return commandResult;
    }
    void editBegin(const std::string& name, const Zedra::CompoundDataMap& parameters) override
    {
        record("editBegin", {name}).parameters = parameters;
    }
    void editEnd() override { record("editEnd"); }

private:
    // Uses the stream's default format of six significant digits: 1.0f gives "1", 0.5f gives "0.5"
    // and a third gives "0.333333". Expected strings in tests must be written that way, and values
    // that differ only beyond those digits look equal.
    template <typename T> static std::string text(const T& value)
    {
        std::ostringstream stream;
        stream << value;
        return stream.str();
    }

    // Appends the entry first and fills it in place, so the list order is the order of the calls.
    // The returned reference is good only until the next record(), because push_back may
    // reallocate the vector.
    Call& record(const std::string& name, std::vector<std::string> arguments = {})
    {
        calls.push_back(Call());
        calls.back().name = name;
        calls.back().arguments = std::move(arguments);
        return calls.back();
    }
};

ZEDRA_DECLARE_PTR(RecordingRenderer)

} // namespace ZedraSceneTest
