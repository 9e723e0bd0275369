/*
 * Tests the COM layer from com/util.h: GUID text conversion, VARIANT conversion, loading an
 * in-process server through the registry, late-bound calls through IDispatch, and connection-point
 * events. The loader tests share a fixture that enters an apartment in SetUp, frees idle libraries
 * before leaving it in TearDown, and registers kAdder's InprocServer32 entry. Sink and Owner live
 * on the stack with visible reference counts, so the connection-point test can check that Advise
 * and Unadvise take and drop references.
 */
#include "com/util.h"

#include <testsupport/com_counted.h>
#include <testsupport/folder.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

using namespace com;

namespace {

const CLSID kAdder = {0x5C77B15E, 0x4E1E, 0x4D1B, {0xBF, 0x97, 0x05, 0xD0, 0xB3, 0xEC, 0x64, 0x7C}};

// Parsing accepts lower-case hex inside braces, while StringFromGUID writes upper case; each
// rejected string lacks a brace or a digit, has a non-hex digit, or uses a wrong separator.
TEST(Guid, TextRoundTripAndRejects) {
    GUID g{};
    ASSERT_TRUE(GUIDFromString("{5c77b15e-4e1e-4d1b-bf97-05d0b3ec647c}", &g));
    EXPECT_EQ(g, kAdder);
    EXPECT_EQ(StringFromGUID(g), "{5C77B15E-4E1E-4D1B-BF97-05D0B3EC647C}");
    EXPECT_EQ(StringFromGUID(IID_IDispatch), "{00020400-0000-0000-C000-000000000046}");
    for (const char* bad :
         {"", "{}", "5C77B15E-4E1E-4D1B-BF97-05D0B3EC647", "{5C77B15E-4E1E-4D1B-BF97-05D0B3EC647X}",
          "{5C77B15E+4E1E-4D1B-BF97-05D0B3EC647C}", "{5C77B15E-4E1E-4D1B-BF97-05D0B3EC647C"})
        EXPECT_FALSE(GUIDFromString(bad, &g)) << bad;
}

TEST(Variant, ChangeTypeTable) {
    struct Case {
        VARIANT in;
        VARTYPE to;
        HRESULT hr;
        int32_t value;
    };
    int32_t ref = 77;
    // Each case converts in to type to and expects hr, checking value only on success. A true
    // VT_BOOL becomes -1, and a nonzero long converted to VT_BOOL also reads back -1; 40000
    // exceeds the VT_I2 range and 99999999999 the VT_I4 range, so both overflow, while the
    // by-reference long is read through ref.
    std::vector<Case> cases = {
        {MakeShort(-5), VT_I4, S_OK, -5},
        {MakeBool(true), VT_I4, S_OK, -1},
        {MakeLong(40000), VT_I2, DISP_E_OVERFLOW, 0},
        {MakeLong(7), VT_BOOL, S_OK, -1},
        {MakeString("-123"), VT_I4, S_OK, -123},
        {MakeString("12x"), VT_I4, DISP_E_TYPEMISMATCH, 0},
        {MakeString(""), VT_I4, DISP_E_TYPEMISMATCH, 0},
        {MakeString("99999999999"), VT_I4, DISP_E_OVERFLOW, 0},
        {MakeLongRef(&ref), VT_I4, S_OK, 77},
    };
    for (auto& c : cases) {
        VARIANT out;
        HRESULT hr = VariantChangeType(&out, &c.in, c.to);
        EXPECT_EQ(hr, c.hr);
        if (SUCCEEDED(hr)) {
            // Each target type leaves its result in a different union member, so the member
            // matching to is read.
            int32_t got = c.to == VT_I2 ? out.iVal : c.to == VT_BOOL ? out.boolVal : out.lVal;
            EXPECT_EQ(got, c.value);
        }
        // Both variants are cleared so converted and input strings are released.
        VariantClear(&out);
        VariantClear(&c.in);
    }
    // The length of the converted string counts only the three characters of -42.
    VARIANT n = MakeLong(-42), s;
    ASSERT_EQ(VariantChangeType(&s, &n, VT_BSTR), S_OK);
    EXPECT_STREQ(s.bstrVal, "-42");
    EXPECT_EQ(SysStringLen(s.bstrVal), 3u);
    VariantClear(&s);
}

class ComLoader : public ::testing::Test {
protected:
    void SetUp() override { CoInitialize(); }
    void TearDown() override {
        // Idle modules are unloaded while the apartment is still entered.
        CoFreeUnusedLibraries();
        CoUninitialize();
    }
    // Writes the path as the default value of the InprocServer32 key along with its
    // ThreadingModel; a later call overwrites both, so one test can try several registrations in
    // turn.
    void Register(const std::string& path, const std::string& model = "Apartment") {
        std::string key = "CLSID\\" + StringFromGUID(kAdder) + "\\InprocServer32";
        ASSERT_EQ(RegSetClassesString(key, nullptr, path), S_OK);
        ASSERT_EQ(RegSetClassesString(key, "ThreadingModel", model), S_OK);
    }
    testsupport::TestFolder folder_{"com_test"};
    // Refers to the folder's path, so folder_ must stay declared before dir_ to be built first.
    const std::filesystem::path& dir_ = folder_.Path();
};

// Expects, in order, no registration, a path to a missing file, and the module registered with the
// Free model, each giving its own HRESULT and leaving d empty.
TEST_F(ComLoader, CreationFailuresGiveTheirResults) {
    ComPtr<IDispatch> d;
    EXPECT_EQ(CoCreateInstance(kAdder, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, d.PutVoid()),
              REGDB_E_CLASSNOTREG);
    Register((dir_ / "missing.so").string());
    EXPECT_EQ(CoCreateInstance(kAdder, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, d.PutVoid()),
              CO_E_DLLNOTFOUND);
    Register(COM_TEST_MODULE, "Free");
    EXPECT_EQ(CoCreateInstance(kAdder, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, d.PutVoid()),
              REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(d);
    // Not entered into an apartment: refused before the registry is read.
    std::thread([&] {
        IDispatch* p = nullptr;
        EXPECT_EQ(CoCreateInstance(kAdder, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(&p)),
                  CO_E_NOTINITIALIZED);
    }).join();
}

TEST_F(ComLoader, LoadsOnceDispatchesAndUnloadsWhenIdle) {
    Register(COM_TEST_MODULE);
    ComPtr<IDispatch> a, b;
    ASSERT_EQ(CoCreateInstance(kAdder, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, a.PutVoid()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(kAdder, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, b.PutVoid()),
              S_OK);
    EXPECT_EQ(CoLoadedModuleCount(), 1);

    const char* names[] = {"Add"};
    DISPID id = 0;
    ASSERT_EQ(a->GetIDsOfNames(IID_NULL, names, 1, 0x409, &id), S_OK);
    // The test module maps Add to 2 and Value to 1.
    EXPECT_EQ(id, 2);
    const char* bad[] = {"Subtract"};
    EXPECT_EQ(a->GetIDsOfNames(IID_NULL, bad, 1, 0x409, &id), DISP_E_UNKNOWNNAME);

    VARIANT r;
    ASSERT_EQ(InvokeMethod(a.Get(), 2, {MakeLong(40), MakeShort(2)}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_I4);
    EXPECT_EQ(r.lVal, 42);
    EXPECT_EQ(InvokeMethod(a.Get(), 2, {MakeLong(40)}, &r), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(InvokeMethod(a.Get(), 9, {}, &r), DISP_E_MEMBERNOTFOUND);
    // A type error names the offending argument's slot (arguments are reversed).
    std::vector<VARIANT> args = {MakeLong(1), MakeString("x")}; // first argument is "x"
    // With reversed slots, args[1] holds the first argument; Adder reads slot 0 (the long 1), then
    // fails on slot 1 ("x"), so argErr becomes 1.
    DISPPARAMS p{args.data(), nullptr, 2, 0};
    uint32_t argErr = 99;
    EXPECT_EQ(a->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &p, &r, nullptr, &argErr),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 1u);
    VariantClear(&args[1]);
    ASSERT_EQ(PutProperty(b.Get(), 1, MakeLong(9)), S_OK);
    ASSERT_EQ(GetProperty(b.Get(), 1, &r), S_OK);
    EXPECT_EQ(r.lVal, 9);
    // A put without the named property-put argument is malformed.
    VARIANT one = MakeLong(1);
    DISPPARAMS unnamed{&one, nullptr, 1, 0};
    EXPECT_EQ(b->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &unnamed, nullptr, nullptr, &argErr),
              DISP_E_PARAMNOTOPTIONAL);

    // CoFreeUnusedLibraries unloads the module only once its DllCanUnloadNow reports no live
    // objects, so it stays while b is held.
    a.Reset();
    CoFreeUnusedLibraries();
    EXPECT_EQ(CoLoadedModuleCount(), 1) << "an object is still alive";
    b.Reset();
    CoFreeUnusedLibraries();
    EXPECT_EQ(CoLoadedModuleCount(), 0);
}

// A sink that records the events it receives.
class Sink : public testsupport::CountedOnStack<IDispatch> {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override {
        return AnswerQuery(static_cast<IDispatch*>(this), iid, {IID_IUnknown, IID_IDispatch}, out);
    }
    HRESULT GetTypeInfoCount(uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const IID&, const char**, uint32_t, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    // Records the DISPID with slot 0 read as a long (v stays 0 if that read fails), then runs
    // onEvent so a test can act from inside Fire.
    HRESULT Invoke(DISPID id, const IID&, LCID, uint16_t, DISPPARAMS* p, VARIANT*, EXCEPINFO*,
                   uint32_t* argErr) override {
        int32_t v = 0;
        ArgLong(p, 0, &v, argErr);
        got.emplace_back(id, v);
        if (onEvent) onEvent();
        return S_OK;
    }
    std::vector<std::pair<DISPID, int32_t>> got;
    std::function<void()> onEvent;
};

class Owner : public testsupport::CountedOnStack<IUnknown> {
public:
    HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
};

// Its QueryInterface refuses every IID, so Advise cannot get an IDispatch from it.
class NotASink : public Owner {};

TEST(ConnectionPoint, AdviseFireUnadvise) {
    Owner owner;
    const IID events = kAdder;
    ConnectionPoint cp(&owner, events);
    Sink s1, s2;
    NotASink no;
    DWORD c1 = 0, c2 = 0, c3 = 0;
    ASSERT_EQ(cp.Advise(&s1, &c1), S_OK);
    ASSERT_EQ(cp.Advise(&s2, &c2), S_OK);
    EXPECT_EQ(cp.Advise(&no, &c3), CONNECT_E_CANNOTCONNECT);
    EXPECT_NE(c1, c2);
    // Advise keeps one reference beyond the sink's own, which Unadvise gives back.
    EXPECT_EQ(s1.refs, 2);
    // A sink that unadvises the other one during an event: the other is not called.
    s1.onEvent = [&] { cp.Unadvise(c2); };
    cp.Fire(3, {MakeLong(-7)});
    EXPECT_EQ(s1.got, (std::vector<std::pair<DISPID, int32_t>>{{3, -7}}));
    EXPECT_TRUE(s2.got.empty());
    EXPECT_EQ(s2.refs, 1);
    EXPECT_EQ(cp.Unadvise(c2), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(cp.Unadvise(c1), S_OK);
    EXPECT_EQ(s1.refs, 1);
}

} // namespace
