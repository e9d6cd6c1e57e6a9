#pragma once

#include "Zedra/Export.h"

#include "Zedra/Data.h"
#include "Zedra/GeometricData.h"

#include <cstddef>

namespace Zedra
{

/// The element count of typed data: a vector's length (bits for `BoolVectorData`), 1 for a single
/// value. Other data throws `InvalidArgumentException` "Data supplied is not of a known TypedData
/// type.".
ZEDRA_API std::size_t size(const Data* data);

/// New vector data of the same type holding each distinct value of `data` once, in the order of
/// first occurrence, with the same geometric interpretation. Values are compared with `==`, so
/// 0 and -0 are one value, except that all NaNs (component by component) count as one value;
/// interned strings compare by handle. Data other than the vector types throws
/// `InvalidArgumentException`.
ZEDRA_API DataPtr uniqueValues(const Data* data);

/// Whether `a` and `b` hold one value by identity, told without looking at the values: they are
/// the same data, or data of one type and interpretation sharing their value's holder (copies
/// share it until one is written to). False when either is null. Equal values held apart give
/// false, so this answers "certainly equal", not "equal"; unlike `isEqualTo`, a shared value
/// holding NaN is the same as itself.
ZEDRA_API bool sharesValue(const Data* a, const Data* b);

/// The interpretation of geometric data; `GeometricData::None` for all other data.
ZEDRA_API GeometricData::Interpretation getGeometricInterpretation(const Data* data);
/// Sets the interpretation of geometric data; does nothing to other data.
ZEDRA_API void setGeometricInterpretation(Data* data, GeometricData::Interpretation interpretation);

} // namespace Zedra
