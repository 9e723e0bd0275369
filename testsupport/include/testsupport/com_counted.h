// A component a test keeps on its stack: references are counted from the test's own one and
// never free it, so the test can read what a caller still holds.
#pragma once

#include <com/com.h>

namespace testsupport {

template <class Interface> class CountedOnStack : public Interface {
public:
    com::ULONG AddRef() override { return ++refs; }
    com::ULONG Release() override { return --refs; }
    int refs = 1;
};

} // namespace testsupport
