// Opens arbitrary bytes as a chunk file, walks every chunk and reads each one in every form.
// Anything but a clean IOException (a crash, a sanitizer report, another exception) is a fault.
#include "FuzzSupport.h"

#include "Zedra/Exception.h"
#include "Zedra/IFFFile.h"
#include "Zedra/MessageHandler.h"

#include <memory>

using namespace Zedra;

namespace
{

void readEveryForm(const IFFFile::Chunk& chunk)
{
    std::string text;
    chunk.read(text);
    int value = 0;
    chunk.read(value);
    std::vector<double> doubles(3);
    chunk.read(doubles);
    std::vector<Imath::V3d> doubleVectors(2);
    chunk.read(doubleVectors);
    std::vector<Imath::V3f> floatVectors(2);
    chunk.read(floatVectors);
    // Counts as a file would give them, taken from the chunk's own first word.
    chunk.read(doubles, value);
    chunk.read(doubleVectors, value);
    chunk.read(floatVectors, value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const FuzzSupport::InputFile input("iff");
    static const MessageHandler::Scope quiet{std::make_shared<FuzzSupport::QuietHandler>()};
    if (!input.write(data, size))
    {
        return 0;
    }
    try
    {
        IFFFilePtr file = new IFFFile(input.path());
        std::vector<const IFFFile::Chunk*> pending{file->root()};
        while (!pending.empty())
        {
            const IFFFile::Chunk* chunk = pending.back();
            pending.pop_back();
            readEveryForm(*chunk);
            for (const IFFFile::Chunk* child = chunk->childrenBegin(); child != chunk->childrenEnd(); ++child)
            {
                pending.push_back(child);
            }
        }
    }
    catch (const IOException&)
    {
    }
    return 0;
}
