// The library's calls without an open board: every call refuses with a result, none crashes.
#include "kavpci/kavpci.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>

namespace {

// Runs each call with the library closed. Every call must return VDR_ERR_NOT_OPEN and set the
// fixed last-error text. The device context is 1 x 1 with a stride of 3 over the 26 bytes, and
// serial writes of 5 bytes and reads of up to 26 bytes reuse the same buffer.
TEST(KavpciClosed, EveryCallBeforeOpenIsRefused) {
    unsigned char bytes[26] = {};
    VdrDeviceContext dc{1, 1, 3, bytes};
    struct Case {
        const char* call;
        std::function<int()> run;
    } cases[] = {
        {"imageXdim", [] { return vdr_imageXdim(); }},
        {"imageYdim", [] { return vdr_imageYdim(); }},
        {"imageZdim", [] { return vdr_imageZdim(); }},
        {"setVideoSize", [] { return vdr_setVideoSize(640, 640, 0, 480, 480, 0, 1); }},
        {"setImageDarkBalance", [] { return vdr_setImageDarkBalance(1, 0, 0, 0, 0, 0, 0, 1.0); }},
        {"setImageBrightBalance",
         [] { return vdr_setImageBrightBalance(1, 222, 127, 80, 222, 222, 222, 1.0); }},
        {"goSnap", [] { return vdr_goSnap(1, 1); }},
        {"renderStretchDIBits",
         [&] { return vdr_renderStretchDIBits(1, 1, -1, -1, -1, -1, 0, &dc, 0, 0, 1, 1, 0); }},
        {"goLiveSeqTrig",
         [] {
             // Uses the same argument list as the device tests' triggered cyclic capture, here
             // over buffers 1 to 10 with a post-trigger count of 5, so a closed library is checked
             // on an otherwise valid request.
             return vdr_goLiveSeqTrig(1, 1, 10, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1,
                                      5, 0, 0, 0, 0, 0, 0);
         }},
        {"getGPIn", [] { return vdr_getGPIn(1, 0); }},
        {"capturedBuffer", [] { return vdr_capturedBuffer(1); }},
        {"goUnLive", [] { return vdr_goUnLive(1); }},
        {"serialConfigure", [] { return vdr_serialConfigure(1, 0, 9600.0, 8, 0, 1, 0, 0, 0); }},
        {"serialWrite", [&] { return vdr_serialWrite(1, 0, bytes, 5); }},
        {"serialRead", [&] { return vdr_serialRead(1, 0, bytes, 26); }},
        {"saveRawBuffers", [] { return vdr_saveRawBuffers(1, "/tmp/x.BIN", 1, 1, 0, 1, 0, 0); }},
        {"loadRawBuffers", [] { return vdr_loadRawBuffers(1, "/tmp/x.BIN", 1, 1, 0, 1, 0, 0); }},
    };
    // The case name follows each failure message, so a single run shows every call that answers
    // wrongly rather than stopping at the first.
    for (const auto& c : cases) {
        EXPECT_EQ(c.run(), VDR_ERR_NOT_OPEN) << c.call;
        EXPECT_STREQ(vdr_lastErrorText(), "the library is not open") << c.call;
    }
    // A waiting caller must not spin for ever on an error: "not live".
    EXPECT_EQ(vdr_goneLive(1, 0), 0);
    // The start-up probe closes after failed opens: nothing to close is no error.
    EXPECT_EQ(vdr_Vidorclose(), VDR_OK);
}

// Checks that options and format files are checked with no device: each refusal gives its own
// result and exact text. After each failure vdr_imageXdim still says not open, so no failed open
// leaves the library half open.
TEST(KavpciClosed, OpenRefusesBadOptionsAndFormatFilesBeforeTouchingTheDevice) {
    const std::string dir = ::testing::TempDir();
    const std::string good = dir + "kavpci_good.fmt", bad = dir + "kavpci_bad.fmt";
    auto put = [](const std::string& path, const char* text) {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text, f);
        std::fclose(f);
    };
    put(good, "kavik-format 1\nwidth 1280\nheight 1024\nbits 8\ncfa RGGB\n");
    put(bad, "kavik-format 1\nwidth 1280\nheight 1024\nbits 10\ncfa RGGB\n");
    struct Case {
        const char* options;
        std::string format;
        int result;
        std::string text;
    } cases[] = {
        {" -IM 4096", good, VDR_ERR_OPTIONS, "no -DM board mask"},
        {" -IM 4096  -DM 16", good, VDR_ERR_OPTIONS, "-DM needs a board mask 1 to 15"},
        {" -IM 4096  -DM 0", good, VDR_ERR_OPTIONS, "-DM needs a board mask 1 to 15"},
        {" -IM 4096  -DM", good, VDR_ERR_OPTIONS, "-DM needs a board mask 1 to 15"},
        {" -IM x -DM 1", good, VDR_ERR_OPTIONS, "-IM needs a size in KiB"},
        {" -IM 4096  -DM 15", dir + "missing.fmt", VDR_ERR_FORMAT_FILE,
         "format file \"" + dir + "missing.fmt\" cannot be opened"},
        {" -IM 4096  -DM 15", bad, VDR_ERR_FORMAT_FILE,
         "format file \"" + bad + "\": line 4: only 8 bits per pixel supported"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vdr_Vidoropen(c.options, "", c.format.c_str()), c.result) << c.options;
        EXPECT_EQ(vdr_lastErrorText(), c.text) << c.options;
        EXPECT_EQ(vdr_imageXdim(), VDR_ERR_NOT_OPEN) << "still closed after " << c.options;
    }
    // A null format path is refused as a format-file error and a null option string as an options
    // error.
    EXPECT_EQ(vdr_Vidoropen(" -DM 1", "", nullptr), VDR_ERR_FORMAT_FILE);
    EXPECT_EQ(vdr_Vidoropen(nullptr, "", good.c_str()), VDR_ERR_OPTIONS);
    std::remove(good.c_str());
    std::remove(bad.c_str());
}

// Every integer from VDR_ERR_FILE_RANGE up to VDR_OK must have a known text of its own. The set's
// insert returns false for a text already seen. -999 lies outside that range and gets the fallback
// text.
TEST(KavpciClosed, EveryResultHasItsOwnText) {
    std::set<std::string> texts;
    for (int code = VDR_ERR_FILE_RANGE; code <= VDR_OK; ++code) {
        const std::string t = vdr_errorText(code);
        EXPECT_NE(t, "unknown error") << code;
        EXPECT_TRUE(texts.insert(t).second) << "text of " << code << " repeats";
    }
    EXPECT_STREQ(vdr_errorText(-999), "unknown error");
}

} // namespace
