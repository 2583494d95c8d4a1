// The generator's enum test unit: its enums are declared in the two headers;
// the generated tables are in autogen/.
#include "autoenum_test_unit.h"
#include "autoenum_test_unit2.h"
