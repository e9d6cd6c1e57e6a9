// Reads arbitrary bytes as a font file. Opening either throws a Zedra::Exception or gives a font
// whose glyphs and text meshes are valid meshes; a crash, a sanitizer report or another exception
// is a fault.
#include "FuzzSupport.h"

#include "ZedraScene/Font.h"
#include "ZedraScene/MeshPrimitive.h"

#include "Zedra/Exception.h"
#include "Zedra/MessageHandler.h"

#include <cstdlib>
#include <memory>
#include <string>

using namespace ZedraScene;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const FuzzSupport::InputFile input("ttf");
    static const Zedra::MessageHandler::Scope quiet{std::make_shared<FuzzSupport::QuietHandler>()};
    if (!input.write(data, size))
    {
        return 0;
    }
    FontPtr font;
    try
    {
        font = new Font(input.path());
    }
    catch (const Zedra::Exception&)
    {
        return 0;
    }
    const std::string text = "Ag@8\n\xc8 o";
    for (const char c : text)
    {
        const MeshPrimitive* glyph = font->mesh(c);
        if (!glyph || !glyph->arePrimitiveVariablesValid())
        {
            std::abort();
        }
    }
    if (!font->mesh(text)->arePrimitiveVariablesValid())
    {
        std::abort();
    }
    font->meshGroup(text);
    font->bound(text);
    font->bound();
    return 0;
}
