// Family D beyond the type-14 board: the register image, the per-board live request, field-pair
// transfers and the serial set-up of types 17 and 18.
#include "driver_fixture.h"
