// Shared set-up for the window tests: the program's application object, a private data folder
// with an installed settings key, and the scripted operator.
#pragma once

#include "Application.h"
#include "fgrabwrapper.h"
#include "globals.h"

#include "hardware/machine.h"
#include "nt/boot.h"

#include <com/com.h>
#include <registry/registry.h>
#include <scripted_ui.h>
#include <strata/strata_ids.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace shelltest {

inline TApplication& App() {
    static int argc = 1;
    static char name[] = "shell_test";
    static char* argv[] = {name, nullptr};
    static TApplication* app = new TApplication(argc, argv);
    return *app;
}

// The Alt+letter keys a window hands out (menu-bar titles, buttons, labels with a buddy). Lists
// every letter given twice, and every letter of `reserved` given to anything but
// `reservedOwner`; empty when each key reaches one thing.
inline std::string MnemonicClashes(QWidget& window, const QString& reserved = {},
                                   const QObject* reservedOwner = nullptr) {
    std::map<QChar, QString> seen;
    std::string clashes;
    auto take = [&](const QString& text, const QObject* owner) {
        const int i = text.indexOf('&');
        if (i < 0 || i + 1 >= text.size() || text[i + 1] == '&') return;
        const QChar c = text[i + 1].toLower();
        if (seen.count(c)) clashes += (seen[c] + " / " + text + "\n").toStdString();
        if (reserved.contains(c) && owner != reservedOwner)
            clashes += (text + " takes a window key\n").toStdString();
        seen[c] = text;
    };
    if (auto* main = qobject_cast<QMainWindow*>(&window))
        for (QAction* a : main->menuBar()->actions())
            take(a->text(), a);
    for (QAbstractButton* b : window.findChildren<QAbstractButton*>())
        take(b->text(), b);
    for (QLabel* l : window.findChildren<QLabel*>())
        if (l->buddy()) take(l->text(), l);
    if (seen.size() < 3) clashes += "fewer than three mnemonics found\n";
    return clashes;
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The simulated PC in virtual time with the frame-grabber driver loaded; without boards the
// start-up probe finds none. Make it after the VirtualRuntime.
inline hardware::MachineDescription Machine(int boards, int heads = 1) {
    hardware::MachineDescription d = hardware::MachineDescription::Default();
    d.boards.resize(boards);
    for (auto& b : d.boards)
        b.heads.resize(heads);
    return d;
}

// The frame slider module as the installer registers it, in the current registry file.
inline void RegisterSlider() {
#ifdef STRATA_MODULE
    const std::string key = "CLSID\\" + com::StringFromGUID(strata::CLSID_Strata) + "\\InprocServer32";
    ASSERT_EQ(com::RegSetClassesString(key, nullptr, STRATA_MODULE), com::S_OK);
    ASSERT_EQ(com::RegSetClassesString(key, "ThreadingModel", "Apartment"), com::S_OK);
#endif
}

// Advances virtual time in 1 ms steps, letting threads and the main thread's queued events run,
// until the condition holds (false after maxMs of virtual time).
inline bool PumpUntil(const std::function<bool()>& done, int maxMs = 20000) {
    for (int i = 0; i < maxMs; ++i) {
        QCoreApplication::processEvents();
        if (done()) return true;
        rt::Sleep(1);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    QCoreApplication::processEvents();
    return done();
}

// Closes the capture library and switches the machine off, checking that the driver left
// nothing behind and that nothing misused the kernel.
inline void SwitchOff(std::unique_ptr<nt::Kernel>& kernel) {
    vdr_Vidorclose();
    BoardOpen = false;
    if (!kernel) return;
    if (kernel->IsLoaded("VIDORDRV")) {
        EXPECT_TRUE(kernel->UnloadDriver("VIDORDRV").empty());
    }
    EXPECT_TRUE(kernel->Errors().empty());
    kernel.reset();
}

class ShellTest : public ::testing::Test {
protected:
    // Widgets held by derived fixtures need the application before they are built.
    ShellTest() { App(); }
    void SetUp() override {
        App();
        dir_ = std::filesystem::temp_directory_path() /
               ("kavik_shell_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        reg::UseRegistryFile((dir_ / "registry.reg").string());
        reg::HKEY k = nullptr;
        ASSERT_EQ(reg::RegCreateKeyExA(reg::HKEY_LOCAL_MACHINE, KavikRegistryKey, 0, nullptr, 0,
                                       reg::KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  reg::ERROR_SUCCESS);
        reg::RegCloseKey(k);
        RegisterSlider();
        Settings = TKavikregistry();
        Settings.DFPS = 1000;
        Settings.DSHUT = 1000;
        Settings.FSIZE = 12;
        Settings.dbpath = dir_.string();
        AppDir = dir_.string() + "/";
        ::setenv("KAVIK_HOME", AppDir.c_str(), 1);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        Settings = TKavikregistry();
    }

    rt::testing::VirtualRuntime env_;
    std::filesystem::path dir_;
};

} // namespace shelltest
