#pragma once

#include "Zedra/Export.h"

#include "Zedra/CompoundData.h"
#include "Zedra/Object.h"

namespace Zedra
{

/// An object carrying a compound of free-form blind data, which is never null. Empty blind data
/// is neither hashed nor saved, so adding nothing to a derived class's hash and file.
class ZEDRA_API BlindDataHolder : public Object
{
public:
    ZEDRA_DECLARE_OBJECT(BlindDataHolder, Object)

    BlindDataHolder();
    ~BlindDataHolder() override;

    CompoundData* blindData();
    const CompoundData* blindData() const;

private:
    // Null until written or loaded non-empty: nearly every holder keeps none, and most are made
    // only to be loaded or copied into.
    CompoundDataPtr m_data;
};

ZEDRA_DECLARE_PTR(BlindDataHolder)

} // namespace Zedra
