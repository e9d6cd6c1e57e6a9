/*
 * Applies a matrix to the named variables of a primitive by running an inner MatrixMultiplyOp on a
 * copy of each one. The matrix parameter belongs to that inner operator and is also listed among
 * this operator's own, so a value set here needs no forwarding. Results gather in a map and are
 * written to the primitive after the last name has been done.
 */
#include "ZedraScene/TransformOp.h"

#include "Zedra/CompoundParameter.h"
#include "Zedra/GeometricTypedData.h"
#include "Zedra/MessageHandler.h"
#include "Zedra/TypedData.h"

#include <map>

using namespace Zedra;

namespace ZedraScene
{

const RunTimeTyped::TypeDescription<TransformOp> TransformOp::g_typeDescription;

TransformOp::TransformOp()
    : PrimitiveOp("Applies a matrix transformation to primitive variables."),
      m_multiplyOp(new MatrixMultiplyOp),
      m_primVarsParameter(new StringVectorParameter(
          "primVarsToModify",
          "The names of primitive variables which should be transformed according to their Geometric "
          "Interpretation.",
          std::vector<std::string>{"P", "N"}))
{
    // With its copy parameter off, the inner operator works on the object it is given.
    // modifyPrimitive relies on this: it keeps its own pointer to the input and never reads a
    // result back.
    m_multiplyOp->copyParameter()->setTypedValue(false);
    parameters()->addParameter(m_multiplyOp->matrixParameter());
    parameters()->addParameter(m_primVarsParameter);
}

TransformOp::~TransformOp() = default;

ObjectParameter* TransformOp::matrixParameter()
{
    return m_multiplyOp->matrixParameter();
}

const ObjectParameter* TransformOp::matrixParameter() const
{
    return m_multiplyOp->matrixParameter();
}

void TransformOp::modifyPrimitive(Primitive* primitive, const CompoundObject*)
{
    // Transformed copies by name, put in place only once every listed variable has been done, so
    // that a refusal of the inner operator leaves the primitive as it was. A name listed again
    // transforms its previous result.
    std::map<std::string, DataPtr> transformed;
    for (const std::string& name : m_primVarsParameter->getTypedValue())
    {
        const auto it = primitive->variables.find(name);
        if (it == primitive->variables.end())
        {
            // A listed name that the primitive lacks is skipped without an error, so the default
            // of P and N also suits a primitive without normals.
            continue;
        }
        const auto previous = transformed.find(name);
        const DataPtr source = previous != transformed.end() ? previous->second : it->second.data;
        if (!source)
        {
            continue;
        }
        // The multiplication overwrites its input, so it gets a copy and the primitive's own array
        // stays untouched until the final loop.
        DataPtr copy = runTimeCast<Data>(source->copy());
        // Null for data of another type, which then goes to the inner operator with its
        // interpretation unexamined.
        V3fVectorData* v3f = runTimeCast<V3fVectorData>(copy.get());
        if (v3f && v3f->getInterpretation() == GeometricData::None)
        {
            if (name == "P")
            {
                msg(MessageHandler::Warning, "TransformOp",
                    "Primitive contains data named P with no interpretation. Converting to Point data.");
                // Must be set before operate() runs, since the interpretation decides how the
                // values are transformed. It is set on the copy, so it reaches the primitive
                // together with the result.
                v3f->setInterpretation(GeometricData::Point);
            }
            else if (name == "N")
            {
                msg(MessageHandler::Warning, "TransformOp",
                    "Primitive contains data named N with no interpretation. Converting to Normal data.");
                v3f->setInterpretation(GeometricData::Normal);
            }
        }
        m_multiplyOp->inputParameter()->setValue(copy);
        m_multiplyOp->operate();
        transformed[name] = copy;
    }
    for (const auto& [name, data] : transformed)
    {
        // Only the data pointer is replaced, so the variable keeps its interpolation. The name was
        // found in the primitive earlier, so the subscript adds no new entry.
        primitive->variables[name].data = data;
    }
}

} // namespace ZedraScene
