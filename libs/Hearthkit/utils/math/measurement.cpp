// Length units.
#include "measurement.h"

#include "superassert.h"

// Unit value = feet x factor; -1: the size has no unit of its own, the Base
// size's factor is used.
// clang-format off
static const float sFactors[3][3] = {
	//  Base            Small    Large
	{1.0f,          12.0f,   0.000189393933f}, // feet, inches, miles (1/5280)
	{0.3048f,       30.48f,  0.0003048f},      // metres, centimetres, kilometres
	{0.333333343f,  -1.0f,   -1.0f},           // yards
};
// clang-format on

// The factor, or 0 for a request outside the tables.
static float measurementFactor(MeasurementType type, MeasurementSize size)
{
	if ((unsigned)type > 2 || (unsigned)size > 2) {
		devassertmsg(0, "Invalid measurement request!");
		return 0;
	}
	float f = sFactors[type][size];
	return f < 0 ? sFactors[type][MeasurementSize_Base] : f;
}

float measurementFromBase(float value, MeasurementType type, MeasurementSize size)
{
	float f = measurementFactor(type, size);
	return f ? value * f : value;
}

float measurementToBase(float value, MeasurementType type, MeasurementSize size)
{
	float f = measurementFactor(type, size);
	return f ? value / f : value;
}
