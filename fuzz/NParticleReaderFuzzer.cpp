// Reads arbitrary bytes as an nCache file: every channel of every frame, at both precisions,
// unfiltered and at half the particles. Anything but a clean IOException or a null channel (a
// crash, a sanitizer report, another exception) is a fault; run with -malloc_limit_mb to catch
// allocations sized by unchecked counts.
#include "FuzzSupport.h"

#include "ZedraScene/NParticleReader.h"

#include "Zedra/Exception.h"
#include "Zedra/MessageHandler.h"

#include <memory>

using namespace ZedraScene;

namespace
{

void readEveryFrame(const std::string& path, int realType, float percentage)
{
    NParticleReaderPtr reader = new NParticleReader(path);
    reader->realTypeParameter()->setNumericValue(realType);
    reader->percentageParameter()->setNumericValue(percentage);
    try
    {
        const size_t frames = reader->frameTimes()->readable().size();
        for (size_t index = 0; index <= frames; ++index)
        {
            reader->frameIndexParameter()->setNumericValue(int(index));
            reader->numParticles();
            std::vector<std::string> names;
            reader->attributeNames(names);
            for (const std::string& name : names)
            {
                reader->readAttribute(name);
            }
            reader->positionPrimVarName();
            reader->read();
        }
    }
    catch (const Zedra::IOException&)
    {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const FuzzSupport::InputFile input("mc");
    static const Zedra::MessageHandler::Scope quiet{std::make_shared<FuzzSupport::QuietHandler>()};
    if (!input.write(data, size))
    {
        return 0;
    }
    NParticleReader::canRead(input.path());
    for (int realType : {0, 1})
    {
        for (float percentage : {100.0f, 50.0f})
        {
            readEveryFrame(input.path(), realType, percentage);
        }
    }
    return 0;
}
