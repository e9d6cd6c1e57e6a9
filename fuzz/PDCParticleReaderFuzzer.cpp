// Reads arbitrary bytes as a PDC particle cache, every attribute at every precision, unfiltered
// and at half the particles. Anything but a clean IOException (a crash, a sanitizer report,
// another exception, a vector of the wrong length) is a fault.
#include "FuzzSupport.h"

#include "ZedraScene/PDCParticleReader.h"
#include "ZedraScene/PointsPrimitive.h"

#include "Zedra/DespatchTypedData.h"
#include "Zedra/Exception.h"
#include "Zedra/MessageHandler.h"

#include <cstdlib>
#include <memory>

using namespace ZedraScene;

namespace
{

// Tells per-particle arrays from single values by despatching on the held type with the
// `IsVectorTypedData` filter; the error policy ignores other types instead of throwing.
bool isVector(const Zedra::Data* data)
{
    Zedra::Detail::TypedDataTest test;
    return Zedra::despatchTypedData<Zedra::Detail::TypedDataTest, Zedra::TypeTraits::IsVectorTypedData,
                                    Zedra::DespatchTypedDataIgnoreError>(data, test);
}

// Uses the same filter as `isVector`, so `readEverything` calls it only on data that test has
// accepted.
size_t elementCount(const Zedra::Data* data)
{
    Zedra::TypedDataSize sizeOf;
    return Zedra::despatchTypedData<Zedra::TypedDataSize, Zedra::TypeTraits::IsVectorTypedData,
                                    Zedra::DespatchTypedDataIgnoreError>(data, sizeOf);
}

void readEverything(const std::string& path, int realType, float percentage)
{
    // Construction and parameter setting stay outside the try, so an exception of any type thrown
    // here escapes and ends the run.
    PDCParticleReaderPtr reader = new PDCParticleReader(path);
    reader->realTypeParameter()->setNumericValue(realType);
    reader->percentageParameter()->setNumericValue(percentage);
    try
    {
        const size_t n = reader->numParticles();
        std::vector<std::string> names;
        reader->attributeNames(names);
        // The flag is separate from the length because 0 is a valid length for the first vector.
        size_t filteredLength = 0;
        bool haveFilteredLength = false;
        for (const std::string& name : names)
        {
            Zedra::DataPtr data = reader->readAttribute(name);
            if (!data || !isVector(data.get()))
            {
                continue;
            }
            const size_t size = elementCount(data.get());
            // With 10 particles, a vector at 100 percent must hold 10 elements. At 50 percent this
            // check is skipped, and the next one only asks that every vector match the one before
            // it.
            if (percentage >= 100.0f && size != n)
            {
                std::abort();
            }
            if (haveFilteredLength && size != filteredLength)
            {
                std::abort();
            }
            filteredLength = size;
            haveFilteredLength = true;
        }
        reader->read();
    }
    catch (const Zedra::IOException&)
    {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const FuzzSupport::InputFile input("pdc");
    static const Zedra::MessageHandler::Scope quiet{std::make_shared<FuzzSupport::QuietHandler>()};
    // An input that was not fully written is skipped, since the file would not hold its bytes.
    if (!input.write(data, size))
    {
        return 0;
    }
    // Four passes over one file, each with a new reader, so no reader state carries over between
    // settings.
    for (int realType : {0, 1})
    {
        for (float percentage : {100.0f, 50.0f})
        {
            readEverything(input.path(), realType, percentage);
        }
    }
    return 0;
}
