#pragma once

#include "ZedraScene/TypedObjectParameter.h"

/// Instantiates the object parameter of one scene class and registers its run-time type from the
/// static initialiser of the including source file, in the order of use.
#define ZEDRASCENE_DEFINE_OBJECT_PARAMETER(CLASS)                                                            \
    template class Zedra::TypedObjectParameter<ZedraScene::CLASS>;                                           \
    namespace                                                                                                \
    {                                                                                                        \
    const Zedra::RunTimeTyped::TypeDescription<ZedraScene::CLASS##Parameter>                                 \
        g_##CLASS##ParameterDescription;                                                                     \
    }
