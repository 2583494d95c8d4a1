// Length units: the factor table both ways and refused requests.
#include "hk_test.h"

#include "hk_asserthook.h"
#include "measurement.h"

// Converts lengths between feet, the base unit, and other units through a factor indexed by type
// and size. Converting from base multiplies by the factor and converting to base divides by it, so
// one table serves both directions. A type or size outside the table is reported and the value
// comes back unconverted.
TEST(Measurement, FactorTableBothWays)
{
	struct Case {
		MeasurementType type;
		MeasurementSize size;
		float oneFoot;
	} cases[] = {
		{MeasurementType_Base, MeasurementSize_Base, 1.0f},
		{MeasurementType_Base, MeasurementSize_Small, 12.0f},
		{MeasurementType_Base, MeasurementSize_Large, 0.000189393933f},
		{MeasurementType_Metric, MeasurementSize_Base, 0.3048f},
		{MeasurementType_Metric, MeasurementSize_Small, 30.48f},
		{MeasurementType_Metric, MeasurementSize_Large, 0.0003048f},
		{MeasurementType_Yards, MeasurementSize_Base, 0.333333343f},
		{MeasurementType_Yards, MeasurementSize_Small, 0.333333343f}, // no small yard: the yard
		{MeasurementType_Yards, MeasurementSize_Large, 0.333333343f},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.type << "/" << c.size);
		EXPECT_EQ(measurementFromBase(1.0f, c.type, c.size), c.oneFoot);
		EXPECT_EQ(measurementFromBase(10.0f, c.type, c.size), 10.0f * c.oneFoot);
		// Exact equality relies on a plain float division by the factor; multiplying by a rounded
		// reciprocal could differ in the last bit.
		EXPECT_EQ(measurementToBase(c.oneFoot * 3.0f, c.type, c.size), c.oneFoot * 3.0f / c.oneFoot);
	}
	EXPECT_FLOAT_EQ(measurementToBase(30.48f, MeasurementType_Metric, MeasurementSize_Small), 1.0f);
	EXPECT_FLOAT_EQ(measurementToBase(1.0f, MeasurementType_Base, MeasurementSize_Large), 5280.0f);
}

TEST(Measurement, RequestsOutsideTheTablesAreRefused)
{
	HkAssertRecorder rec;
	EXPECT_EQ(measurementFromBase(7.0f, (MeasurementType)3, MeasurementSize_Base), 7.0f);
	// Each refused call leaves one record, so the two calls give a count of two.
	EXPECT_EQ(measurementToBase(7.0f, MeasurementType_Base, (MeasurementSize)-1), 7.0f);
	ASSERT_EQ(rec.count(), 2);
	EXPECT_NE(strstr(rec.last().text, "Invalid measurement request!"), nullptr) << rec.last().text;
}
