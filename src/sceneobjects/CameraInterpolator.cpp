// The interpolation of two cameras, which the foundation's object interpolation calls when a
// scene is read between two stored camera samples.

#include "ZedraScene/Camera.h"

#include "Zedra/ObjectInterpolator.h"

namespace ZedraScene
{

namespace
{

// Replaces `target`'s members with those of the interpolation of `y0` and `y1`. Two compounds
// always interpolate to a compound; should that ever fail, `target` keeps the copy of `y0`'s.
void interpolateCompound(Zedra::CompoundData* target, const Zedra::CompoundData* y0,
                         const Zedra::CompoundData* y1, double x)
{
    Zedra::ConstCompoundDataPtr blended =
        Zedra::runTimeCast<const Zedra::CompoundData>(Zedra::linearObjectInterpolation(y0, y1, x));
    if (blended)
    {
        target->writable() = blended->readable();
    }
}

Zedra::ObjectPtr interpolateCamera(const Zedra::Object* y0, const Zedra::Object* y1, double x)
{
    const Camera* camera0 = Zedra::runTimeCast<const Camera>(y0);
    const Camera* camera1 = Zedra::runTimeCast<const Camera>(y1);
    if (!camera0 || !camera1)
    {
        return nullptr;
    }
    CameraPtr result = camera0->copy();
    interpolateCompound(result->blindData(), camera0->blindData(), camera1->blindData(), x);
    interpolateCompound(result->parametersData(), camera0->parametersData(), camera1->parametersData(), x);
    return result;
}

struct Registration
{
    Registration() { Zedra::registerInterpolator(Camera::staticTypeId(), interpolateCamera); }
};

const Registration g_registration;

} // namespace

} // namespace ZedraScene
