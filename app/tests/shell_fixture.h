// Shared set-up for the window tests: the program's application object, a private data folder
// with an installed settings key, and the scripted operator.
#pragma once

#include "Application.h"
#include "fgrabwrapper.h"
#include "globals.h"

#include "hardware/machine.h"

#include <com/com.h>
#include <registry/registry.h>
#include <scripted_ui.h>
#include <strata/strata_ids.h>
#include <testsupport/folder.h>
#include <testsupport/machine.h>
#include <testsupport/qt_app.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace shelltest {

inline TApplication& App() {
    return testsupport::Application<TApplication>();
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

// A description of the simulated PC with `boards` boards, each with `heads` heads; without
// boards the start-up probe finds none.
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

using testsupport::PumpUntil;

// Closes the capture library and switches the machine off, checking that the driver left
// nothing behind and that nothing misused the kernel.
inline void SwitchOff(testsupport::SimulatedPc& pc) {
    vdr_Vidorclose();
    BoardOpen = false;
    pc.Shutdown();
}

class ShellTest : public ::testing::Test {
protected:
    // Widgets held by derived fixtures need the application before they are built.
    ShellTest() { App(); }
    void SetUp() override {
        App();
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
    void TearDown() override { Settings = TKavikregistry(); }

    rt::testing::VirtualRuntime env_;
    testsupport::TestFolder folder_{"kavik_shell"};
    const std::filesystem::path& dir_ = folder_.Path();
};

} // namespace shelltest
