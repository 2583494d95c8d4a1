// The tail of testAnswer, declared in a header of its own.
#pragma once

#include "autorun.h"

typedef enum TestToController {
	TOCTRL_CONNECT = 10,
	TOCTRL_DISCONNECT,
	TOCTRL_MAX = 57,
} TestToController;
AUTO_ENUM;
