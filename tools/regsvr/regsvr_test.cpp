// The registration tool against a registry file of its own.
#include <strata/strata_ids.h>

#include <com/com.h>
#include <registry/registry.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Each test gets a temporary directory named by process id, holding a registry file that the test
// process and the tool run by Run both use. The com:: lookups here then see what the tool wrote.
class Regsvr : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("regsvr_test_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        reg_ = (dir_ / "registry.reg").string();
        reg::UseRegistryFile(reg_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    int Run(const std::string& args) {
        // The tool is started through the shell with its registry and home pointed at the test
        // directory. Standard output and error are appended to out.txt, so that file collects the
        // output of every run in the test.
        std::string cmd = "KAVIK_REGISTRY='" + reg_ + "' KAVIK_HOME='" + dir_.string() + "' '" +
                          REGSVR_EXE + "' " + args + " >>'" + (dir_ / "out.txt").string() +
                          "' 2>&1";
        int rc = std::system(cmd.c_str());
        // std::system returns a wait status; only a normal exit yields the tool's code, and
        // anything else gives -1.
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    // Reads the default value of the class's InprocServer32 key; v stays empty when the key is
    // absent, so the result is "" then.
    std::string InprocPath() {
        std::string v;
        com::RegGetClassesString("CLSID\\" + com::StringFromGUID(strata::CLSID_Strata) +
                                     "\\InprocServer32",
                                 nullptr, &v);
        return v;
    }
    std::filesystem::path dir_;
    std::string reg_;
};

TEST_F(Regsvr, RegisterUnregisterAndFirstRun) {
    ASSERT_EQ(Run("--first-run"), 0);
    // Both paths are canonicalized because the registered path may be spelled differently from
    // STRATA_MODULE; canonical also throws if the file does not exist.
    EXPECT_EQ(std::filesystem::canonical(InprocPath()), std::filesystem::canonical(STRATA_MODULE));
    ASSERT_EQ(Run("--unregister"), 0);
    EXPECT_EQ(InprocPath(), "");
    com::CLSID id{};
    // Unregistering must also remove the ProgID mapping, not just the class key.
    EXPECT_EQ(com::CLSIDFromProgID("STRATA.StrataCtrl.1", &id), com::REGDB_E_CLASSNOTREG);

    // First run leaves a registration to an existing module alone...
    ASSERT_EQ(Run("--register"), 0);
    // A Marker value under the class key acts as a witness: if first-run rewrote or removed the
    // registration, the value would be gone.
    ASSERT_TRUE(com::SUCCEEDED(com::RegSetClassesString(
        "CLSID\\" + com::StringFromGUID(strata::CLSID_Strata), "Marker", "kept")));
    ASSERT_EQ(Run("--first-run"), 0);
    std::string v;
    EXPECT_TRUE(com::RegGetClassesString("CLSID\\" + com::StringFromGUID(strata::CLSID_Strata),
                                         "Marker", &v));
    // ...and repairs one that names a module file that is gone.
    ASSERT_TRUE(com::SUCCEEDED(com::RegSetClassesString(
        "CLSID\\" + com::StringFromGUID(strata::CLSID_Strata) + "\\InprocServer32", nullptr,
        (dir_ / "gone.so").string())));
    ASSERT_EQ(Run("--first-run"), 0);
    EXPECT_EQ(std::filesystem::canonical(InprocPath()), std::filesystem::canonical(STRATA_MODULE));
}

TEST_F(Regsvr, Failures) {
    // A missing module exits 3 and an unknown option exits 1; neither leaves a registration
    // behind.
    EXPECT_EQ(Run("--register " + (dir_ / "missing.so").string()), 3);
    EXPECT_EQ(Run("--bogus"), 1);
    EXPECT_EQ(InprocPath(), "");
}

TEST_F(Regsvr, DamagedRegistryFileIsReportedAndKept) {
    // The header is valid, but the key's bracket is never closed, so the file cannot be parsed.
    const std::string damaged = "Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT\\X\n";
    {
        std::ofstream f(reg_);
        f << damaged;
    }
    // Every mode must refuse to work on the damaged file with exit code 5, and none may overwrite
    // it.
    for (const char* mode : {"--register", "--first-run", "--unregister"})
        EXPECT_EQ(Run(mode), 5) << mode;
    std::ifstream f(reg_);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, damaged);
    std::ifstream out(dir_ / "out.txt");
    std::string said((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    // The tool's message must name the damaged file.
    EXPECT_NE(said.find("registry.reg"), std::string::npos) << said;
}

} // namespace
