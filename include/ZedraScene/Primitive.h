#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/PrimitiveVariable.h"
#include "ZedraScene/VisibleRenderable.h"

#include "Zedra/Canceller.h"
#include "Zedra/IndexedIO.h"
#include "Zedra/InternedString.h"
#include "Zedra/MurmurHash.h"

#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace ZedraScene
{

/// The abstract base of every geometric primitive. It owns the named variables and answers, through
/// the concrete primitive's `variableSize`, how many values each interpolation must hold. The
/// concrete classes add their topology.
///
/// Saved as the container "Primitive" (version 2) holding a directory "variables" with one
/// directory per variable: "interpolation" (an int), the object "data" and, for indexed variables,
/// the object "indices". Versions 0 and 1 are read too: they kept texture coordinates as separate
/// float variables and indices as separate int variables, which loading merges.
class ZEDRASCENE_API Primitive : public VisibleRenderable
{
public:
    ZEDRA_DECLARE_OBJECT(Primitive, VisibleRenderable)

    Primitive();
    ~Primitive() override;

    /// The variables by name. Iteration, saving and hashing follow this name order.
    PrimitiveVariableMap variables;

    /// The number of values a variable of `interpolation` must hold on this primitive.
    virtual size_t variableSize(PrimitiveVariable::Interpolation interpolation) const = 0;

    /// Appends the topology, and nothing of the variables, to `h`. `hash` calls it last.
    virtual void topologyHash(Zedra::MurmurHash& h) const = 0;

    /// The box around the elements of "P" when that is V3f vector data (whatever its interpolation
    /// or indices); otherwise the empty box.
    Imath::Box3f bound() const override;

    /// Whether `variable` has data of the right length for its interpolation and, when indexed,
    /// the right number of indices all within the data. Throws `Zedra::InvalidArgumentException`
    /// for data of an unknown type, except on unindexed Constant variables, which are not tested.
    bool isPrimitiveVariableValid(const PrimitiveVariable& variable) const;
    /// True when every variable is valid, tested in name order up to the first invalid one.
    bool arePrimitiveVariablesValid() const;

    /// The first of Constant, Uniform, Vertex, Varying and FaceVarying whose size is
    /// `numElements`, or Invalid.
    PrimitiveVariable::Interpolation inferInterpolation(size_t numElements) const;
    /// As above, with the element count of `data` (a single value counts one). Data of an unknown
    /// type throws `Zedra::InvalidArgumentException`.
    PrimitiveVariable::Interpolation inferInterpolation(const Zedra::Data* data) const;

    /// The data of the unindexed variable `name` as a `T`, or null when there is no such variable,
    /// its interpolation is not `requiredInterpolation` (Invalid accepts any) or its data is not a
    /// `T`. Throws `Zedra::Exception` for an indexed variable.
    template <typename T>
    T* variableData(const std::string& name,
                    PrimitiveVariable::Interpolation requiredInterpolation = PrimitiveVariable::Invalid);
    template <typename T>
    const T*
    variableData(const std::string& name,
                 PrimitiveVariable::Interpolation requiredInterpolation = PrimitiveVariable::Invalid) const;

    /// A view of the variable `name` through its indices, when it exists, has the required
    /// interpolation (Invalid accepts any) and holds a `T`. Otherwise empty, or with
    /// `throwIfInvalid` a `Zedra::InvalidArgumentException` saying which test failed.
    template <typename T>
    std::optional<PrimitiveVariable::IndexedView<typename T::ValueType::value_type>>
    variableIndexedView(const std::string& name,
                        PrimitiveVariable::Interpolation requiredInterpolation = PrimitiveVariable::Invalid,
                        bool throwIfInvalid = false) const;

    /// Reads only the variables `names` of the primitive saved as the entry `name` of `directory`,
    /// without creating the primitive. Names the file lacks are left out of the result. Older
    /// stored versions are converted as `load` converts them, so "uv" finds stored "s" and "t".
    static PrimitiveVariableMap loadPrimitiveVariables(const Zedra::IndexedIO* directory,
                                                       const Zedra::InternedString& name,
                                                       const std::vector<Zedra::InternedString>& names,
                                                       const Zedra::Canceller* canceller = nullptr);

    static const unsigned int m_ioVersion = 2;

private:
    // Out of line so that the templates need not format messages.
    const PrimitiveVariable* findVariable(const std::string& name,
                                          PrimitiveVariable::Interpolation requiredInterpolation) const;
    const PrimitiveVariable* findViewVariable(const std::string& name,
                                              PrimitiveVariable::Interpolation requiredInterpolation,
                                              bool throwIfInvalid) const;
    [[noreturn]] static void throwViewTypeMismatch(const std::string& name, const char* requestedType,
                                                   const Zedra::Data* data);
};

ZEDRA_DECLARE_PTR(Primitive)

template <typename T>
T* Primitive::variableData(const std::string& name, PrimitiveVariable::Interpolation requiredInterpolation)
{
    return const_cast<T*>(static_cast<const Primitive*>(this)->variableData<T>(name, requiredInterpolation));
}

template <typename T>
const T* Primitive::variableData(const std::string& name,
                                 PrimitiveVariable::Interpolation requiredInterpolation) const
{
    static_assert(std::is_base_of_v<Zedra::Data, T>, "Primitive::variableData gives Data");
    const PrimitiveVariable* variable = findVariable(name, requiredInterpolation);
    if (!variable || !variable->data || !variable->data->isInstanceOf(T::staticTypeId()))
    {
        return nullptr;
    }
    return static_cast<const T*>(variable->data.get());
}

template <typename T>
std::optional<PrimitiveVariable::IndexedView<typename T::ValueType::value_type>>
Primitive::variableIndexedView(const std::string& name,
                               PrimitiveVariable::Interpolation requiredInterpolation,
                               bool throwIfInvalid) const
{
    using View = PrimitiveVariable::IndexedView<typename T::ValueType::value_type>;
    const PrimitiveVariable* variable = findViewVariable(name, requiredInterpolation, throwIfInvalid);
    if (!variable)
    {
        return std::nullopt;
    }
    if (!variable->data || !variable->data->isInstanceOf(T::staticTypeId()))
    {
        if (throwIfInvalid)
        {
            throwViewTypeMismatch(name, T::baseTypeName(), variable->data.get());
        }
        return std::nullopt;
    }
    return View(*variable);
}

} // namespace ZedraScene
