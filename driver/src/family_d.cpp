// Family D (types 11 to 18) programming.
#include "internal.h"

namespace vidordrv {

const FamilyOps* FamilyDOps() {
    return nullptr;
}

} // namespace vidordrv
