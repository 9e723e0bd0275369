// The STRATA control as its host sees it: registered into a registry file, created by class
// id through the component layer, driven through dispatch calls and window input.
#include "scripted_ui.h"

#include <strata/TStrata.h>
#include <strata/strata_ids.h>

#include <com/util.h>
#include <registry/registry.h>
#include <testsupport/qt_app.h>

#include <gtest/gtest.h>

#include <QDialog>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace com;
using namespace strata;

namespace {

std::string TempDir() {
    static std::string dir = [] {
        auto d =
            std::filesystem::temp_directory_path() / ("strata_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d.string();
    }();
    return dir;
}

// The per-process temporary folder goes when the process ends (a child shares its parent's).
class TempDirCleanup : public ::testing::Environment {
public:
    void TearDown() override {
        if (!std::getenv("STRATA_FRESH_CHILD")) std::filesystem::remove_all(TempDir());
    }
};
[[maybe_unused]] ::testing::Environment* const kCleanup =
    ::testing::AddGlobalTestEnvironment(new TempDirCleanup);

using EntryFn = HRESULT (*)();
EntryFn ModuleEntry(const char* name) {
    void* h = dlopen(STRATA_MODULE, RTLD_NOW | RTLD_LOCAL);
    return h ? reinterpret_cast<EntryFn>(dlsym(h, name)) : nullptr;
}

// Every test runs against its own registry file with the module registered in it.
class Strata : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testsupport::Application();
        if (!std::getenv("STRATA_FRESH_CHILD")) {
            setenv("KAVIK_HOME", TempDir().c_str(), 1);
            setenv("KAVIK_REGISTRY", (TempDir() + "/registry.reg").c_str(), 1);
        }
    }
    void SetUp() override {
        if (std::getenv("STRATA_FRESH_CHILD")) return; // registered by the parent
        EntryFn reg = ModuleEntry("DllRegisterServer");
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), S_OK);
    }
    // A control in a host widget of a known size: the channel runs from x 8 to 408, the
    // thumb is 8 wide, so with a range of 392 frames each frame is one pixel.
    void Create(int width = 416, int height = 40) {
        host = std::make_unique<TStrata>();
        ASSERT_TRUE(host->IsCreated()) << ErrorText(host->CreateResult());
        host->resize(width, height);
        host->show();
        QObject::connect(host.get(), &TStrata::ChangeFrame, [this](int f) {
            events.push_back({1, f});
        });
        QObject::connect(host.get(), &TStrata::ChangeSubBegFrame, [this](int f) {
            events.push_back({2, f});
        });
        QObject::connect(host.get(), &TStrata::ChangeSubEndFrame, [this](int f) {
            events.push_back({3, f});
        });
    }
    QWidget* Track() const {
        return host->ControlWindow()->findChild<QWidget*>("msctls_trackbar32");
    }
    void Mouse(QEvent::Type type, int x, int y, Qt::MouseButtons buttons,
               Qt::MouseButton button = Qt::LeftButton) {
        QWidget* w = Track();
        QPointF p(x, y);
        QMouseEvent e(type, p, w->mapToGlobal(p), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &e);
    }
    void Key(int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(Track(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(Track(), &release);
    }
    QImage Grab() { return host->ControlWindow()->grab().toImage(); }

    rt::testing::VirtualRuntime env;
    std::unique_ptr<TStrata> host;
    std::vector<std::pair<int, int>> events; // (event id, frame)
};

using Events = std::vector<std::pair<int, int>>;

// ---- Registration and creation ----

TEST_F(Strata, RegisterUnregisterRoundTrip) {
    const std::string clsid = "CLSID\\" + StringFromGUID(CLSID_Strata);
    std::string v;
    ASSERT_TRUE(RegGetClassesString(clsid + "\\InprocServer32", nullptr, &v));
    EXPECT_EQ(std::filesystem::canonical(v), std::filesystem::canonical(STRATA_MODULE));
    ASSERT_TRUE(RegGetClassesString(clsid + "\\InprocServer32", "ThreadingModel", &v));
    EXPECT_EQ(v, "Apartment");
    ASSERT_TRUE(RegGetClassesString(clsid, nullptr, &v));
    EXPECT_EQ(v, "Strata Control");
    ASSERT_TRUE(RegGetClassesString(clsid + "\\MiscStatus\\1", nullptr, &v));
    EXPECT_EQ(v, "131473");
    EXPECT_FALSE(RegGetClassesString(clsid + "\\Insertable", nullptr, &v));
    ASSERT_TRUE(RegGetClassesString("CLSID\\" + StringFromGUID(CLSID_StrataPropPage), nullptr, &v));
    EXPECT_EQ(v, "Strata Property Page");
    CLSID id{};
    ASSERT_EQ(CLSIDFromProgID("STRATA.StrataCtrl.1", &id), S_OK);
    EXPECT_EQ(id, CLSID_Strata);
    ASSERT_EQ(CLSIDFromProgID("STRATA.StrataPropPage.1", &id), S_OK);
    EXPECT_EQ(id, CLSID_StrataPropPage);

    // The property page answers by its own class id.
    ASSERT_TRUE(SUCCEEDED(CoInitialize()));
    ComPtr<IQtPropertyPage> page;
    ASSERT_EQ(CoCreateInstance(CLSID_StrataPropPage, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IQtPropertyPage, page.PutVoid()),
              S_OK);
    BSTR caption = nullptr;
    ASSERT_EQ(page->GetCaption(&caption), S_OK);
    EXPECT_STREQ(caption, "General");
    SysFreeString(caption);
    QWidget parent;
    QWidget* w = nullptr;
    ASSERT_EQ(page->CreatePage(&parent, &w), S_OK);
    ASSERT_NE(w->findChild<QLabel*>(), nullptr);
    EXPECT_EQ(w->findChild<QLabel*>()->text(), "TODO: Strata Control ");
    page.Reset();
    CoUninitialize();

    ASSERT_EQ(ModuleEntry("DllUnregisterServer")(), S_OK);
    EXPECT_FALSE(RegGetClassesString(clsid, nullptr, &v));
    EXPECT_FALSE(RegGetClassesString("STRATA.StrataCtrl.1", nullptr, &v));
    EXPECT_FALSE(RegGetClassesString("TypeLib\\" + StringFromGUID(LIBID_STRATALib), nullptr, &v));
    TStrata missing;
    EXPECT_FALSE(missing.IsCreated());
    EXPECT_EQ(missing.CreateResult(), REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(missing.SetFrameRange(0, 10));
}

// Runs only inside the child process started by the test below.
TEST_F(Strata, FreshProcessChild) {
    if (!std::getenv("STRATA_FRESH_CHILD")) GTEST_SKIP() << "runs in a child process";
    ASSERT_EQ(CoLoadedModuleCount(), 0);
    Create();
    EXPECT_EQ(CoLoadedModuleCount(), 1);
    EXPECT_TRUE(host->SetFrameRange(-5, 5));
    host->SetCurrentFrame(3);
    EXPECT_EQ(host->CurrentFrame(), 3);
    EXPECT_EQ(events, (Events{{1, 3}}));
    // Once the last control is gone the module agrees to be unloaded.
    host.reset();
    CoFreeUnusedLibraries();
    EXPECT_EQ(CoLoadedModuleCount(), 0);
}

TEST_F(Strata, CreatedByClassIdInAFreshProcess) {
    // The child reads only the registry file; it never links or names the module.
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    std::string cmd = "STRATA_FRESH_CHILD=1 KAVIK_REGISTRY='" + TempDir() +
                      "/registry.reg' KAVIK_HOME='" + TempDir() + "' '" + self +
                      "' --gtest_filter=Strata.FreshProcessChild >'" + TempDir() +
                      "/child.log' 2>&1";
    int rc = std::system(cmd.c_str());
    EXPECT_EQ(rc, 0) << "child failed; see " << TempDir() << "/child.log";
}

// ---- The model through dispatch ----

TEST_F(Strata, DefaultsAfterCreation) {
    Create();
    EXPECT_EQ(host->BegFrame(), 0);
    EXPECT_EQ(host->EndFrame(), 0);
    EXPECT_EQ(host->SubBegFrame(), 0);
    EXPECT_EQ(host->SubEndFrame(), 0);
    EXPECT_EQ(host->CurrentFrame(), 0);
    EXPECT_TRUE(host->SliderEnable());
    EXPECT_TRUE(host->ThumbVisible());
    EXPECT_FALSE(host->ThumToolTip());
    EXPECT_EQ(host->SamplingTime(), 0);
    EXPECT_EQ(host->LBtnUpInterval(), 0);
    EXPECT_EQ(host->FrameRate(), 500);
    EXPECT_EQ(host->DisplayType(), 1);
    EXPECT_EQ(host->RangeOffset(), 0);
    EXPECT_EQ(host->FrameType(), 0);
    EXPECT_EQ(host->PageSize(), 0);
    host->SetFrameRange(0, 1000); // the track's own page size follows its range; this does not
    EXPECT_EQ(host->PageSize(), 0);
}

TEST_F(Strata, RangeSubRangeAndCurrentFrameRules) {
    Create();
    ASSERT_TRUE(host->SetFrameRange(-100, 200));
    int b = 0, e = 0;
    ASSERT_TRUE(host->GetRange(&b, &e));
    EXPECT_EQ(b, -100);
    EXPECT_EQ(e, 200);
    host->SetCurrentFrame(-150);
    EXPECT_EQ(host->CurrentFrame(), -100);
    host->SetCurrentFrame(900);
    EXPECT_EQ(host->CurrentFrame(), 200);

    ASSERT_TRUE(host->SetSubRange(-50, 50));
    EXPECT_TRUE(host->SetSubRange(-120, 50)) << "the method answers true even when refused";
    EXPECT_EQ(host->SubBegFrame(), -50);
    EXPECT_EQ(host->SubEndFrame(), 50);
    host->SetSubEndFrame(201); // outside: refused silently
    EXPECT_EQ(host->SubEndFrame(), 50);
    host->SetSubBegFrame(-10);
    EXPECT_EQ(host->SubBegFrame(), -10);

    // A shrinking range pulls the sub-range and the current frame in.
    host->SetBegFrame(0);
    EXPECT_EQ(host->SubBegFrame(), 0);
    EXPECT_EQ(host->CurrentFrame(), 200);
    host->SetEndFrame(30);
    EXPECT_EQ(host->SubEndFrame(), 30);
    EXPECT_EQ(host->CurrentFrame(), 30);

    host->SetEndFrame(-20); // below the begin: one frame wide
    EXPECT_EQ(host->EndFrame(), 0);
    EXPECT_EQ(host->CurrentFrame(), 0);

    ASSERT_TRUE(host->SetFrameRange(50, 10)); // end raised to begin
    EXPECT_EQ(host->EndFrame(), 50);
    EXPECT_EQ(host->CurrentFrame(), 50);

    // The begin moved past the end and back: the end is still there.
    host->SetFrameRange(0, 100);
    host->SetBegFrame(200);
    EXPECT_EQ(host->EndFrame(), 200);
    EXPECT_EQ(host->CurrentFrame(), 200);
    host->SetBegFrame(0);
    EXPECT_EQ(host->EndFrame(), 100);
}

TEST_F(Strata, CurrentFrameAlwaysFiresSetCurrentNever) {
    Create();
    host->SetFrameRange(0, 100);
    host->SetCurrentFrame(0); // no change, still reported
    host->SetCurrentFrame(150);
    EXPECT_EQ(events, (Events{{1, 0}, {1, 100}}));
    events.clear();
    EXPECT_TRUE(host->SetCurrent(40));
    int f = 0;
    ASSERT_TRUE(host->GetCurrent(&f));
    EXPECT_EQ(f, 40);
    EXPECT_TRUE(events.empty());
}

TEST_F(Strata, TriggerInsideAndOutsideTheRange) {
    Create();
    host->SetFrameRange(-10, 10);
    EXPECT_TRUE(host->SetTrigger(0));
    EXPECT_TRUE(host->SetTrigger(10));
    EXPECT_FALSE(host->SetTrigger(11));
    EXPECT_FALSE(host->SetTrigger(-11));
}

TEST_F(Strata, PropertyStorageRules) {
    Create();
    host->SetSamplingTime(100);
    host->SetSamplingTime(-1); // ignored
    EXPECT_EQ(host->SamplingTime(), 100);
    host->SetLBtnUpInterval(20);
    host->SetLBtnUpInterval(-5);
    EXPECT_EQ(host->LBtnUpInterval(), 20);
    host->SetPageSize(7);
    EXPECT_EQ(host->PageSize(), 7);
    host->SetThumbVisible(false);
    EXPECT_FALSE(host->ThumbVisible());
    host->SetSliderEnable(false);
    EXPECT_FALSE(host->SliderEnable());
    EXPECT_FALSE(Track()->isEnabled());
    host->SetFrameRange(-10, 10);
    EXPECT_TRUE(host->SetTrigger(5));
    host->SetRangeOffset(3);
    EXPECT_EQ(host->RangeOffset(), 3);
}

TEST_F(Strata, DispatchErrors) {
    Create();
    IDispatch* d = host->Dispatch();
    VARIANT r;
    EXPECT_EQ(InvokeMethod(d, 99, {}, &r), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(InvokeMethod(d, DISPID_SetFrameRange, {MakeLong(1)}, &r), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(PutProperty(d, DISPID_SetTrigger, MakeLong(1)), DISP_E_MEMBERNOTFOUND);
    // A string that is not a number does not pass as a long; one that is does.
    EXPECT_EQ(InvokeMethod(d, DISPID_SetCurrent, {MakeString("abc")}, &r), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(InvokeMethod(d, DISPID_SetCurrent, {MakeString("0")}, &r), S_OK);
    // By-reference parameters must be passed by reference.
    EXPECT_EQ(InvokeMethod(d, DISPID_GetRange, {MakeLong(1), MakeLong(2)}, &r),
              DISP_E_TYPEMISMATCH);
    const char* names[] = {"setframerange"};
    DISPID id = 0;
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 0x409, &id), S_OK);
    EXPECT_EQ(id, DISPID_SetFrameRange);
    const char* bad[] = {"Frames"};
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, bad, 1, 0x409, &id), DISP_E_UNKNOWNNAME);
    // Calls from outside the control's apartment are refused.
    HRESULT other = S_OK;
    std::thread([&] { other = GetProperty(d, DISPID_CurrentFrame, &r); }).join();
    EXPECT_EQ(other, RPC_E_WRONG_THREAD);
}

TEST_F(Strata, AboutBoxShowsItsTexts) {
    Create();
    QString title, text;
    env.ui().ExpectModal([&](QDialog& box) {
        title = box.windowTitle();
        if (auto* l = box.findChild<QLabel*>()) text = l->text();
        return rt::mrOk;
    });
    host->AboutBox();
    EXPECT_EQ(host->LastResult(), S_OK);
    EXPECT_EQ(title, "About Strata Control");
    EXPECT_EQ(text, "Strata Control, Version 1.0");
}

TEST_F(Strata, BlockInfoThroughDispatch) {
    Create();
    EXPECT_TRUE(host->SetEventFrameList("1 2"));
    EXPECT_TRUE(host->SetBlockInfo(1, "1/0 261212093000 5 0 -3.3"));
    // A bad time stamp is refused without harm, and the call still answers true.
    EXPECT_TRUE(host->SetBlockInfo(1, "1/0 261312093000 5 0 -3.3"));
    EXPECT_FALSE(host->SetEventFrameList(""));
    EXPECT_FALSE(host->SetEventFrameList("   "));
}

// ---- Drawing ----

// Columns (x) where a row of the image has the given colour.
std::vector<int> ColumnsOf(const QImage& img, int y, QRgb colour) {
    std::vector<int> xs;
    for (int x = 0; x < img.width(); ++x)
        if ((img.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) xs.push_back(x);
    return xs;
}

const QRgb kRed = qRgb(255, 0, 0), kYellow = qRgb(255, 255, 0), kNavy = qRgb(0, 0, 94),
           kAzure = qRgb(0, 128, 255);

TEST_F(Strata, MarksSitAtTheirPositions) {
    Create();
    host->SetFrameRange(-100, 292); // 392 positions: x = 12 + frame + 100
    host->SetSubRange(-50, 50);
    host->SetTrigger(0);
    host->SetEventFrameList("10 20 x");
    const QImage img = Grab();
    const int y = 30; // inside the marks' band (15..37)
    // Event marks (centred, 2 wide) at frames 10, 20 and 0; the event mark at 0 covers the
    // trigger mark drawn before it.
    EXPECT_EQ(ColumnsOf(img, y, kYellow), (std::vector<int>{111, 112, 121, 122, 131, 132}));
    EXPECT_TRUE(ColumnsOf(img, y, kRed).empty());
    // Begin marker ends at frame -50's x (62), its upright azure edge on the right;
    // the end marker starts at frame 50's x (162) with its edge on the left.
    const std::vector<int> azure = ColumnsOf(img, y, kAzure);
    EXPECT_NE(std::find(azure.begin(), azure.end(), 61), azure.end());
    EXPECT_NE(std::find(azure.begin(), azure.end(), 162), azure.end());
    for (int x : ColumnsOf(img, y, kNavy))
        EXPECT_TRUE((x >= 54 && x < 61) || (x > 162 && x < 170)) << x;

    host->SetEventFrameList("");
    const QImage noEvents = Grab();
    EXPECT_EQ(ColumnsOf(noEvents, y, kRed), (std::vector<int>{111, 112}));
    EXPECT_FALSE(host->SetTrigger(300));
    EXPECT_TRUE(ColumnsOf(Grab(), y, kRed).empty()) << "a trigger outside the range is removed";
}

TEST_F(Strata, OneFrameRangeDrawsEveryMarkAtTheChannelsLeftEnd) {
    Create();
    host->SetFrameRange(500, 500);
    host->SetSubRange(500, 500);
    const int y = 30, x = 12; // channel left 8 + thumb width / 2
    QImage img = Grab();
    EXPECT_EQ(ColumnsOf(img, y, kAzure), (std::vector<int>{x - 1, x}))
        << "begin marker's edge just left of x, end marker's edge at x";
    for (int nx : ColumnsOf(img, y, kNavy))
        EXPECT_TRUE(nx >= x - 8 && nx < x + 8) << nx;
    EXPECT_TRUE(host->SetTrigger(500));
    EXPECT_EQ(ColumnsOf(Grab(), y, kRed), (std::vector<int>{x - 1, x}));
    host->SetEventFrameList("500");
    EXPECT_EQ(ColumnsOf(Grab(), y, kYellow), (std::vector<int>{x - 1, x}));
}

TEST_F(Strata, BlocksLaidEndToEnd) {
    Create();
    host->SetFrameRange(0, 392);
    host->SetTrigger(300);
    host->SetEventFrameList("50");
    // Block 0 holds frames -10..89 (positions 0..99), block 1 frames -5..94 (100..199).
    ASSERT_TRUE(host->SetBlockInfo(1, "2/0 261212093000 0 0 -10.89/1 261212093001 0 0 -5.94"));
    QImage img = Grab();
    // One trigger mark per block at its frame 0; the single trigger mark and the events go.
    EXPECT_EQ(ColumnsOf(img, 30, kRed), (std::vector<int>{21, 22, 116, 117}));
    EXPECT_TRUE(ColumnsOf(img, 30, kYellow).empty());
    // Block marks (blue, grey) at each block's last position, in the top quarter only.
    EXPECT_EQ(ColumnsOf(img, 16, qRgb(0, 0, 255)), (std::vector<int>{110, 210}));
    EXPECT_EQ(ColumnsOf(img, 16, qRgb(128, 128, 128)), (std::vector<int>{111, 211}));
    EXPECT_TRUE(ColumnsOf(img, 30, qRgb(0, 0, 255)).empty());

    // The tool tip names the block (number + 1) and the frame inside it.
    host->SetThumToolTip(true);
    host->SetDisplayType(0);
    host->SetCurrent(120);
    Mouse(QEvent::MouseMove, 8 + 120 + 3, 8, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(Track()->findChild<QLabel*>("tooltips_class32")->text(), "2: 15");

    // Block numbers may repeat: each block still gets its own trigger mark; a block without
    // frame 0 (frames 5..20, positions 200..215) gets none, only its block mark.
    ASSERT_TRUE(host->SetBlockInfo(1, "3/0 261212093000 0 0 -10.89/0 261212093001 0 0 -5.94/"
                                      "7 261212093002 0 0 5.20"));
    img = Grab();
    EXPECT_EQ(ColumnsOf(img, 30, kRed), (std::vector<int>{21, 22, 116, 117}));
    EXPECT_EQ(ColumnsOf(img, 16, qRgb(0, 0, 255)), (std::vector<int>{110, 210, 226}));
}

// ---- Interaction ----

TEST_F(Strata, ChannelClickLeftOfTheThumbFiresOneChangeFrame) {
    Create();
    host->SetFrameRange(0, 392);
    host->SetCurrent(300);
    Mouse(QEvent::MouseButtonPress, 12 + 100, 8, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, 12 + 100, 8, Qt::NoButton);
    EXPECT_EQ(events, (Events{{1, 100}}));
    EXPECT_EQ(host->CurrentFrame(), 100);
}

TEST_F(Strata, HostMayDestroyTheControlFromItsEvent) {
    Create();
    host->SetFrameRange(0, 392);
    QPointer<QWidget> window = host->ControlWindow();
    QWidget* track = Track();
    QObject::connect(host.get(), &TStrata::ChangeFrame, [this](int) { host.reset(); });
    QPointF p(112, 8);
    QMouseEvent press(QEvent::MouseButtonPress, p, track->mapToGlobal(p), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(track, &press);
    EXPECT_EQ(host, nullptr);
    EXPECT_FALSE(window.isNull()) << "deleted only after its event";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
}

TEST_F(Strata, BeginMarkerDragStopsAtTheEndMarker) {
    Create();
    host->SetFrameRange(0, 392);
    host->SetSubRange(100, 200);
    // Grab the begin marker (it lies left of x(100) = 112), drag far past the end marker.
    Mouse(QEvent::MouseButtonPress, 108, 30, Qt::LeftButton);
    Mouse(QEvent::MouseMove, 250, 30, Qt::LeftButton, Qt::NoButton);
    Mouse(QEvent::MouseMove, 380, 30, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(host->SubBegFrame(), 200);
    Mouse(QEvent::MouseButtonRelease, 380, 30, Qt::NoButton);
    EXPECT_TRUE(events.empty()) << "the change is posted, not sent";
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(events, (Events{{2, 200}}));
    EXPECT_EQ(host->SubBegFrame(), 200);
    EXPECT_EQ(host->SubEndFrame(), 200);
}

TEST_F(Strata, CollapsedSubRangeAtTheLeftEndOpensToTheRight) {
    Create();
    host->SetFrameRange(0, 392);
    host->SetSubRange(0, 0);
    // The begin marker's rectangle (4..11) is hit, but the end marker is dragged.
    Mouse(QEvent::MouseButtonPress, 9, 30, Qt::LeftButton);
    Mouse(QEvent::MouseMove, 12 + 40, 30, Qt::LeftButton, Qt::NoButton);
    Mouse(QEvent::MouseButtonRelease, 12 + 40, 30, Qt::NoButton);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(events, (Events{{3, 40}}));
    EXPECT_EQ(host->SubBegFrame(), 0);
}

TEST_F(Strata, HomeAndEndGoToTheRangeEnds) {
    Create();
    host->SetFrameRange(-30, 70);
    host->SetCurrent(10);
    Key(Qt::Key_Home);
    EXPECT_EQ(host->CurrentFrame(), -30);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), std::make_pair(1, -30));
    events.clear();
    Key(Qt::Key_End);
    EXPECT_EQ(host->CurrentFrame(), 70);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), std::make_pair(1, 70));
    // A range far beyond a million frames still ends where it ends.
    host->SetFrameRange(-5000000, 5000000);
    Key(Qt::Key_Home);
    EXPECT_EQ(host->CurrentFrame(), -5000000);
}

TEST_F(Strata, ArrowAndPageKeysStepAndReport) {
    Create();
    host->SetFrameRange(0, 100);
    host->SetPageSize(25);
    host->SetCurrent(50);
    const std::pair<int, int> steps[] = {{Qt::Key_Right, 51},    {Qt::Key_Left, 50},
                                         {Qt::Key_PageDown, 75}, {Qt::Key_PageDown, 100},
                                         {Qt::Key_PageUp, 75},   {Qt::Key_Up, 74}};
    for (const auto& [key, frame] : steps) {
        events.clear();
        Key(key);
        EXPECT_EQ(host->CurrentFrame(), frame);
        ASSERT_FALSE(events.empty()) << "key " << key;
        EXPECT_EQ(events.back(), std::make_pair(1, frame)) << "key " << key;
    }
}

TEST_F(Strata, ClickBesideTheThumbPagesTowardsIt) {
    Create();
    host->SetFrameRange(0, 392);
    host->SetPageSize(50);
    // Below the thumb's band and off the markers: the trackbar's own paging.
    Mouse(QEvent::MouseButtonPress, 300, 30, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, 300, 30, Qt::NoButton);
    EXPECT_EQ(host->CurrentFrame(), 50);
    EXPECT_EQ(events, (Events{{1, 50}, {1, 50}}));
    events.clear();
    Mouse(QEvent::MouseButtonPress, 20, 30, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, 20, 30, Qt::NoButton);
    EXPECT_EQ(host->CurrentFrame(), 0);
    EXPECT_EQ(events, (Events{{1, 0}, {1, 0}}));
}

TEST_F(Strata, HeldButtonPagesOnUntilTheThumbReachesThePointer) {
    Create();
    host->SetFrameRange(0, 392);
    host->SetPageSize(50);
    Mouse(QEvent::MouseButtonPress, 300, 30, Qt::LeftButton);
    // The repeat runs on a window timer: tick it by hand.
    QTimer* repeat = nullptr;
    for (QTimer* t : Track()->findChildren<QTimer*>())
        if (t->isActive() && !t->isSingleShot()) repeat = t;
    ASSERT_NE(repeat, nullptr);
    auto tick = [&] { ASSERT_TRUE(QMetaObject::invokeMethod(repeat, "timeout")); };
    for (int i = 0; i < 6; ++i)
        tick();
    // The thumb (8 wide) at frame 300 covers x 308..315: it has passed the pointer and stops.
    EXPECT_EQ(host->CurrentFrame(), 300);
    // Moved back left of the thumb, the held button does not page the other way.
    Mouse(QEvent::MouseMove, 20, 30, Qt::LeftButton, Qt::NoButton);
    tick();
    EXPECT_EQ(host->CurrentFrame(), 300);
    Mouse(QEvent::MouseButtonRelease, 20, 30, Qt::NoButton);
    EXPECT_FALSE(repeat->isActive());
    EXPECT_EQ(events,
              (Events{{1, 50}, {1, 100}, {1, 150}, {1, 200}, {1, 250}, {1, 300}, {1, 300}}));
}

TEST_F(Strata, SamplingTimeThinsAFastDrag) {
    Create();
    host->SetFrameRange(0, 392);
    host->SetSamplingTime(100);
    env.clock().Advance(1000 * 1000); // well past the creation time
    std::vector<uint32_t> times;
    QObject::connect(host.get(), &TStrata::ChangeFrame,
                     [&](int) { times.push_back(rt::TickCount()); });
    // Thumb at frame 0: its rectangle is x 8..15. Drag it 5 pixels every 20 ms.
    Mouse(QEvent::MouseButtonPress, 10, 8, Qt::LeftButton);
    for (int i = 1; i <= 30; ++i) {
        env.clock().Advance(20 * 1000);
        Mouse(QEvent::MouseMove, 10 + 5 * i, 8, Qt::LeftButton, Qt::NoButton);
    }
    const size_t duringDrag = times.size();
    EXPECT_GE(duringDrag, 5u);
    EXPECT_LE(duringDrag, 7u); // 600 ms of dragging
    for (size_t i = 1; i < duringDrag; ++i)
        EXPECT_GE(times[i] - times[i - 1], 100u);
    env.clock().Advance(20 * 1000);
    Mouse(QEvent::MouseButtonRelease, 160, 8, Qt::NoButton);
    ASSERT_GT(times.size(), duringDrag);
    EXPECT_EQ(events.back(), std::make_pair(1, 150)) << "the release reports the final frame";
    EXPECT_EQ(host->CurrentFrame(), 150);
}

TEST_F(Strata, UnthinnedDragReportsEveryMoveAndReleaseOnce) {
    Create();
    host->SetFrameRange(0, 392);
    host->SetLBtnUpInterval(50);
    std::vector<uint32_t> times;
    QObject::connect(host.get(), &TStrata::ChangeFrame,
                     [&](int) { times.push_back(rt::TickCount()); });
    const uint32_t start = rt::TickCount();
    Mouse(QEvent::MouseButtonPress, 10, 8, Qt::LeftButton);
    for (int i = 1; i <= 3; ++i)
        Mouse(QEvent::MouseMove, 10 + 10 * i, 8, Qt::LeftButton, Qt::NoButton);
    Mouse(QEvent::MouseButtonRelease, 40, 8, Qt::NoButton);
    EXPECT_EQ(events, (Events{{1, 10}, {1, 20}, {1, 30}, {1, 30}}));
    // The release waits LBtnUpInterval before the final report.
    EXPECT_EQ(times, (std::vector<uint32_t>{start, start, start, start + 50}));
}

TEST_F(Strata, PageSizeThinsDragEvents) {
    Create();
    host->SetFrameRange(0, 392);
    host->SetPageSize(10);
    Mouse(QEvent::MouseButtonPress, 10, 8, Qt::LeftButton);
    for (int i = 1; i <= 12; ++i)
        Mouse(QEvent::MouseMove, 10 + 3 * i, 8, Qt::LeftButton, Qt::NoButton);
    // Reported when 10 frames away from the last report: 12, 24, 36.
    EXPECT_EQ(events, (Events{{1, 12}, {1, 24}, {1, 36}}));
}

TEST_F(Strata, ThumbToolTipShowsTheTime) {
    Create();
    host->SetFrameRange(0, 392);
    host->SetFrameRate(1000);
    host->SetDisplayType(1);
    host->SetThumToolTip(true);
    host->SetCurrent(25);
    Mouse(QEvent::MouseMove, 8 + 25 + 3, 8, Qt::NoButton, Qt::NoButton);
    QLabel* tip = Track()->findChild<QLabel*>("tooltips_class32");
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->text(), "+000:0250");
    EXPECT_TRUE(tip->isVisible());
    // It pops down 300 ms after it was last shown.
    env.clock().Advance(299 * 1000);
    Mouse(QEvent::MouseMove, 200, 30, Qt::NoButton, Qt::NoButton);
    EXPECT_TRUE(tip->isVisible());
    env.clock().Advance(1 * 1000);
    Mouse(QEvent::MouseMove, 200, 30, Qt::NoButton, Qt::NoButton);
    EXPECT_FALSE(tip->isVisible());

    struct Case {
        int displayType, frameType, rate, offset, frame;
        const char* text;
    };
    const Case cases[] = {
        {1, 0, 1000, 0, 12345, "+012:3450"}, {0, 0, 1000, 0, 25, "25"},
        {0, 0, 1000, 5, 25, "30"},           {2, 0, 0, 0, 25, "+000:0000"},
        {0, 1, 2000, 0, 100, "20"},          {1, 0, 3000, 0, 3, "+000:0009"},
    };
    host->SetFrameRange(0, 20000);
    for (const auto& c : cases) {
        host->SetDisplayType(c.displayType);
        host->SetFrameType(c.frameType);
        host->SetFrameRate(c.rate);
        host->SetRangeOffset(c.offset);
        host->SetCurrent(c.frame);
        QWidget* w = Track();
        // Hover the thumb wherever it is now.
        const int x = 8 + int(double(400 - 8) / 20000 * c.frame) + 3;
        Mouse(QEvent::MouseMove, x, 8, Qt::NoButton, Qt::NoButton);
        EXPECT_EQ(w->findChild<QLabel*>("tooltips_class32")->text().toStdString(), c.text);
    }
    // Negative frames before the trigger.
    host->SetFrameRange(-100, 100);
    host->SetRangeOffset(0);
    host->SetFrameRate(1000);
    host->SetDisplayType(1);
    host->SetFrameType(0);
    host->SetCurrent(-100);
    Mouse(QEvent::MouseMove, 11, 8, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(tip->text(), "-000:1000");
}

} // namespace
