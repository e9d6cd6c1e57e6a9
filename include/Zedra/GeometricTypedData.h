#pragma once

#include "Zedra/Export.h"

#include "Zedra/GeometricData.h"
#include "Zedra/TypedData.h"

namespace Zedra
{

/// Typed data of 2- and 3-vectors (V2i, V2f, V2d, V3i, V3f, V3d, single values and vectors) that
/// also says what the vectors stand for. New data is `GeometricData::None`.
///
/// The interpretation takes part in copying, equality and the hash. It is saved as the unsigned
/// value "interpretation" in the same container "<TypeName>" as "value".
template <typename T> class ZEDRA_API GeometricTypedData : public TypedData<T>
{
public:
    using Interpretation = GeometricData::Interpretation;

    GeometricTypedData() : TypedData<T>(typename TypedData<T>::GeometricConstruction()) {}
    explicit GeometricTypedData(const T& value, Interpretation interpretation = GeometricData::None)
        : TypedData<T>(typename TypedData<T>::GeometricConstruction(), value),
          m_interpretation(interpretation)
    {
    }
    explicit GeometricTypedData(T&& value, Interpretation interpretation = GeometricData::None)
        : TypedData<T>(typename TypedData<T>::GeometricConstruction(), std::move(value)),
          m_interpretation(interpretation)
    {
    }
    ~GeometricTypedData() override;

    Interpretation getInterpretation() const { return m_interpretation; }
    void setInterpretation(Interpretation interpretation) { m_interpretation = interpretation; }

    /// A copy sharing the value until one side writes, of this pointer type.
    boost::intrusive_ptr<GeometricTypedData> copy() const
    {
        return boost::static_pointer_cast<GeometricTypedData>(Object::copy());
    }

    bool isEqualTo(const Object* other) const override;
    void hash(MurmurHash& h) const override;
    void copyFrom(const Object* other, Object::CopyContext* context) override;
    void save(Object::SaveContext* context) const override;
    void load(Object::LoadContextPtr context) override;
    void memoryUsage(Object::MemoryAccumulator& accumulator) const override;
    using Object::hash;
    using Object::memoryUsage;
    using Object::save;

private:
    Interpretation m_interpretation = GeometricData::None;
};

#define ZEDRA_DECLARE_TYPED_DATA_TypedData(NAME, VALUE)
#define ZEDRA_DECLARE_TYPED_DATA_GeometricTypedData(NAME, VALUE)                                             \
    using NAME = GeometricTypedData<VALUE>;                                                                  \
    ZEDRA_DECLARE_PTR(NAME)                                                                                  \
    extern template class ZEDRA_API TypedData<VALUE>;                                                        \
    extern template class ZEDRA_API GeometricTypedData<VALUE>;
#define ZEDRA_DECLARE_TYPED_DATA(NAME, VALUE, CLASS) ZEDRA_DECLARE_TYPED_DATA_##CLASS(NAME, VALUE)
ZEDRA_TYPED_DATA_TYPES(ZEDRA_DECLARE_TYPED_DATA)
#undef ZEDRA_DECLARE_TYPED_DATA
#undef ZEDRA_DECLARE_TYPED_DATA_GeometricTypedData
#undef ZEDRA_DECLARE_TYPED_DATA_TypedData

} // namespace Zedra
