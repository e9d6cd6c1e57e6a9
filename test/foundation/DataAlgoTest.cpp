#include "Zedra/DataAlgo.h"
#include "Zedra/CompoundData.h"
#include "Zedra/Exception.h"
#include "Zedra/TypedData.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zedra;

namespace
{

std::string sizeError(const Data* data)
{
    try
    {
        size(data);
    }
    catch (const InvalidArgumentException& e)
    {
        return e.what();
    }
    return "no exception";
}

TEST(DataAlgo, SizeCountsElementsBitsAndSingleValues)
{
    EXPECT_EQ(size(FloatVectorDataPtr(new FloatVectorData(std::vector<float>(5))).get()), 5u);
    EXPECT_EQ(size(V3fVectorDataPtr(new V3fVectorData).get()), 0u);
    EXPECT_EQ(size(BoolVectorDataPtr(new BoolVectorData(std::vector<bool>(13))).get()), 13u);
    EXPECT_EQ(size(StringVectorDataPtr(new StringVectorData({"a", "b"})).get()), 2u);
    EXPECT_EQ(size(IntDataPtr(new IntData(9)).get()), 1u);
    EXPECT_EQ(size(SplineffDataPtr(new SplineffData).get()), 1u);
    EXPECT_EQ(size(DateTimeDataPtr(new DateTimeData).get()), 1u);

    EXPECT_EQ(sizeError(CompoundDataPtr(new CompoundData).get()),
              "Data supplied is not of a known TypedData type.");
    EXPECT_EQ(sizeError(nullptr), "Data supplied is not of a known TypedData type.");
}

TEST(DataAlgo, InterpretationOfGeometricAndOtherData)
{
    const V3fVectorDataPtr points = new V3fVectorData;
    const V2iDataPtr single = new V2iData;
    for (Data* data : {static_cast<Data*>(points.get()), static_cast<Data*>(single.get())})
    {
        EXPECT_EQ(getGeometricInterpretation(data), GeometricData::None);
        setGeometricInterpretation(data, GeometricData::UV);
        EXPECT_EQ(getGeometricInterpretation(data), GeometricData::UV);
    }
    EXPECT_EQ(points->getInterpretation(), GeometricData::UV);

    const FloatVectorDataPtr floats = new FloatVectorData({1.0f});
    const CompoundDataPtr compound = new CompoundData;
    for (Data* data : {static_cast<Data*>(floats.get()), static_cast<Data*>(compound.get())})
    {
        setGeometricInterpretation(data, GeometricData::Point);
        EXPECT_EQ(getGeometricInterpretation(data), GeometricData::None);
    }
    EXPECT_TRUE(floats->isEqualTo(FloatVectorDataPtr(new FloatVectorData({1.0f})).get()));

    EXPECT_THROW(getGeometricInterpretation(nullptr), InvalidArgumentException);
    EXPECT_THROW(setGeometricInterpretation(nullptr, GeometricData::Point), InvalidArgumentException);
}

} // namespace
