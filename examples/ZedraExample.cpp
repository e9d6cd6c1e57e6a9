// A small tour of the library as it stands: typed data in a compound, copied without copying its
// arrays, hashed, saved into an in-memory store, loaded back and interpolated.
#include "Zedra/CompoundData.h"
#include "Zedra/MemoryIndexedIO.h"
#include "Zedra/ObjectInterpolator.h"
#include "Zedra/TypedData.h"
#include "ZedraScene/Version.h"

#include <iostream>

using namespace Zedra;

int main()
{
    std::cout << "ZedraScene " << ZedraScene::versionString() << "\n";

    CompoundDataPtr shot = new CompoundData;
    V3fVectorDataPtr points = new V3fVectorData({Imath::V3f(0), Imath::V3f(1, 0, 0), Imath::V3f(0, 1, 0)});
    points->setInterpretation(GeometricData::Point);
    shot->writable()["P"] = points;
    shot->writable()["P.ref"] = points; // the same array twice: stored once, loaded shared
    shot->writable()["frame"] = new IntData(1001);
    shot->writable()["exposure"] = new FloatData(0.5f);

    CompoundDataPtr copy = shot->copy();
    std::cout << "copy equals original: " << std::boolalpha << (*copy == *shot) << ", hash "
              << shot->hash().toString() << "\n";
    std::cout << "memory: " << shot->memoryUsage() << " bytes (the shared array counted once)\n";

    MemoryIndexedIOPtr store = new MemoryIndexedIO;
    shot->save(store, "shot");
    ConstIndexedIOPtr reader = store->reopen(IndexedIO::Read);
    CompoundDataPtr loaded = runTimeCast<CompoundData>(Object::load(reader, "shot"));
    std::cout << "loaded equals original: " << (*loaded == *shot)
              << ", P still shared: " << (loaded->readable().at("P") == loaded->readable().at("P.ref"))
              << "\n";

    copy->member<FloatData>("exposure", true)->writable() = 1.5f;
    ObjectPtr halfway = linearObjectInterpolation(shot.get(), copy.get(), 0.5);
    std::cout << "exposure half way: "
              << runTimeCast<CompoundData>(halfway)->member<FloatData>("exposure", true)->readable() << "\n";
    return 0;
}
