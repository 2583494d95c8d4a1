// The marked structs of the field-services test unit (declared in the
// header); the generated tables come with the unit's start-up.
#include "textparserfield_unit.h"
