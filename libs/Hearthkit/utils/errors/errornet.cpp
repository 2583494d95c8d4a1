// The error record of the Razir Oderure reports (its table is generated).
#include "errornet.h"
