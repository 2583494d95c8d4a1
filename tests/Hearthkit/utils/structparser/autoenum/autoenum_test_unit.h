// Enums of the generator's test unit: plain, renamed and extra keys, a pad,
// a prefix, a tail across files, an enum class and a flag enum.
#pragma once

#include "autorun.h"

typedef enum TestReportType {
	TestReport_UNKNOWN,
	TestReport_ERROR = 1,
	TestReport_MANUALDUMP = 5 AEN_NAME(MANUALDUMP, GAMEBUG),
	TestReport_FATAL AEN_NAME(FATALERROR),
	TestReport_COUNT
} TestReportType;
AUTO_ENUM AEN_PREFIX(TestReport_);

enum TestLoadFlags {
	TLF_FIRST = 1 << 1,
	TLF_SECOND = (1 << 2) | 0,
	TLF_LASTPLUSONE = (1 << 2) + 1,
};
AUTO_ENUM AEN_PREFIX(TLF_) AEN_PAD;

// Continues the enum of the other header (its values start where that ends).
typedef enum testAnswer {
	ANSWER_CLOSED = 57,
	ANSWER_CRASHED,
} testAnswer;
AUTO_ENUM AEN_TAIL(TestToController);

enum class TestScoped : int { Alpha = -2, Beta = 0, Gamma = 0x7fffffff };
AUTO_ENUM;
