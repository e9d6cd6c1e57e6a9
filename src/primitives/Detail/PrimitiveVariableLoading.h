#pragma once

#include "ZedraScene/Primitive.h"

#include <functional>

namespace ZedraScene::Detail
{

/// As `Primitive::loadPrimitiveVariables`, but into `variables`, replacing those of the names read
/// and keeping the rest; `read` is told of each variable read. For a sample rebuilt on a copy of
/// another, which would otherwise read into a map of its own only to move every entry across.
void loadPrimitiveVariablesInto(const Zedra::IndexedIO* directory, const Zedra::InternedString& name,
                                const std::vector<Zedra::InternedString>& names,
                                PrimitiveVariableMap& variables,
                                const std::function<void(const PrimitiveVariable&)>& read,
                                const Zedra::Canceller* canceller);

} // namespace ZedraScene::Detail
