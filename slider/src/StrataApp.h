// CStrataApp: the module's application object. Counts live objects and server locks for
// DllCanUnloadNow and knows the module's own file for registration.
#pragma once

#include <atomic>
#include <string>

namespace strata {

class CStrataApp {
public:
    void ObjectCreated() { ++objects_; }
    void ObjectDestroyed() { --objects_; }
    void Lock(bool lock) { locks_ += lock ? 1 : -1; }
    bool CanUnload() const { return objects_ == 0 && locks_ <= 0; }
    // Path of the loaded module file.
    std::string ModulePath() const;

private:
    std::atomic<int> objects_{0};
    std::atomic<int> locks_{0};
};

CStrataApp& TheApp();

} // namespace strata
