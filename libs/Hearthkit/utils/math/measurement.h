// Lengths in feet-based, metric and yard units. Values are kept in feet
// ("base") and shown in the unit a user chose.
#pragma once

#include "autorun.h"

typedef enum MeasurementType {
	MeasurementType_Base = 0, // feet
	MeasurementType_Metric = 1,
	MeasurementType_Yards = 2,
} MeasurementType;
AUTO_ENUM AEN_PREFIX(MeasurementType_);

typedef enum MeasurementSize {
	MeasurementSize_Base = 0,  // feet, metres, yards
	MeasurementSize_Small = 1, // inches, centimetres
	MeasurementSize_Large = 2, // miles, kilometres
} MeasurementSize;
AUTO_ENUM AEN_PREFIX(MeasurementSize_);

// value (feet) times the factor of type and size; value / factor back. Yards
// have no small or large unit: those sizes use the yard itself. A type or
// size outside 0 to 2 is a development assertion ("Invalid measurement
// request!") and gives value unchanged.
float measurementFromBase(float value, MeasurementType type, MeasurementSize size);
float measurementToBase(float value, MeasurementType type, MeasurementSize size);
