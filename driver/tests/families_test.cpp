// Families A, B, C and E on their simulated boards.
#include "driver_fixture.h"
