/*
 * Test helpers that let AVI tests check their output against the ffmpeg and ffprobe programs and
 * against pictures that carry their own frame number. TempDir gives each test a scratch folder
 * that is deleted with its contents. RunProbe, ProbePixelFormat and FfmpegFrames build shell
 * commands, with paths passed through Quote, and read what the programs print. NumberedPicture
 * draws a frame's number as sixteen black or white blocks; NumberedDib stores that picture as
 * bottom-up padded rows, and ReadPictureNumber or ReadDibNumber recover the number from either
 * layout.
 */
#include "avi_probe.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace vfwtest {

TempDir::TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder; on failure path_ stays
    // empty and the destructor then deletes nothing.
    char tmpl[] = "/tmp/kavik_test_XXXXXX";
    const char* made = mkdtemp(tmpl);
    path_ = made ? made : "";
}

TempDir::~TempDir() {
    // The error_code overload of remove_all reports failure instead of throwing, so the destructor
    // cannot throw.
    std::error_code ec;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ec);
}

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

std::vector<std::string> TempDir::Names() const {
    std::vector<std::string> v;
    for (const auto& e : std::filesystem::directory_iterator(path_))
        v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

namespace {

// Wraps s in single quotes for the shell, turning each embedded quote into '\'' (close, escaped
// quote, reopen), so a'b becomes 'a'\''b' and reaches the program as one word.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Bytes per row of a 24-bit DIB, rounded up to a multiple of 4: width 7 gives (168 + 31) / 32 * 4
// = 24 bytes for 21 bytes of pixels, while width 160 gives exactly 480.
int64_t Stride(int width) { return ((int64_t(width) * 24 + 31) / 32) * 4; }

// Sixteen blocks across the top band, one per bit, white for 1.
constexpr int kBits = 16;

// Height of the number band: 16 rows from height 64 up, otherwise a quarter of the height but at
// least one row, so height 24 gives 6 and height 3 gives 1.
int BandHeight(int height) { return height >= 64 ? 16 : height / 4 > 0 ? height / 4 : 1; }

} // namespace

Probe RunProbe(const std::string& path, bool countPackets) {
    Probe p;
    const std::string count = countPackets ? "-count_packets" : "-count_frames";
    const std::string field = countPackets ? "nb_read_packets" : "nb_read_frames";
    // The count flag and the key in -show_entries must agree, which is why both come from
    // countPackets. 2>&1 folds error text into output so a failed run explains itself.
    const std::string cmd = "ffprobe -v error -select_streams v:0 " + count +
                            " -show_entries stream=codec_name,width,height,r_frame_rate," + field +
                            " -of default=noprint_wrappers=1 " + Quote(path) + " 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) {
        p.output = "cannot run ffprobe";
        return p;
    }
    char buf[512];
    while (fgets(buf, sizeof buf, pipe))
        p.output += buf;
    const int status = pclose(pipe);
    std::istringstream lines(p.output);
    std::string line;
    // Parses key=value lines; keys that never appear leave their defaults, so frames stays -1 when
    // no count was printed.
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string k = line.substr(0, eq), v = line.substr(eq + 1);
        if (k == "codec_name")
            p.codec = v;
        else if (k == "width")
            p.width = std::atoi(v.c_str());
        else if (k == "height")
            p.height = std::atoi(v.c_str());
        else if (k == "r_frame_rate")
            p.rate = v;
        else if (k == field)
            p.frames = std::atoll(v.c_str());
    }
    // A zero exit status alone is not enough: the file must also have named a codec for its first
    // video stream.
    p.ok = status == 0 && !p.codec.empty();
    return p;
}

namespace {

// What a command prints on its standard output, bytes as they come.
std::string Output(const std::string& cmd) {
    std::string out;
    if (FILE* pipe = popen(cmd.c_str(), "r")) {
        char buf[4096];
        // fread rather than fgets, so binary frame data passes through whole, zero bytes included.
        for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;)
            out.append(buf, n);
        pclose(pipe);
    }
    return out;
}

} // namespace

std::string ProbePixelFormat(const std::string& path) {
    std::string f = Output("ffprobe -v error -select_streams v:0 -show_entries stream=pix_fmt -of csv=p=0 " +
                           Quote(path));
    // Strips the line endings csv output adds after the name.
    while (!f.empty() && (f.back() == '\n' || f.back() == '\r'))
        f.pop_back();
    return f;
}

std::string FfmpegFrames(const std::string& path, const std::string& pixFmt) {
    return Output("ffmpeg -v error -i " + Quote(path) + " -f rawvideo -pix_fmt " + pixFmt + " -");
}

std::vector<uint8_t> NumberedPicture(int width, int height, int n) {
    std::vector<uint8_t> rows(size_t(width) * height * 3);
    const int band = BandHeight(height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* px = &rows[(size_t(y) * width + x) * 3];
            if (y < band) {
                // Bit b covers columns b*width/16 up to the next block; at width 160 each block is
                // 10 pixels wide, with bit 0 at the left.
                const int bit = x * kBits / width;
                const uint8_t v = (n >> bit) & 1 ? 255 : 0;
                px[0] = px[1] = px[2] = v;
            } else {
                // Outside the band each channel mixes x, y and n, so neighbouring pixels and
                // frames differ.
                px[0] = uint8_t(x + n * 7);
                px[1] = uint8_t(y * 3 + n);
                px[2] = uint8_t(x ^ y ^ n);
            }
        }
    return rows;
}

int ReadPictureNumber(const uint8_t* rows, int width, int height, int64_t stride) {
    const int band = BandHeight(height);
    int n = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        // Samples only the central half of each block: with band 16 that is rows 4 to 11, and for
        // bit 0 at width 160 columns 2 to 7. The max keeps at least one row and one column for
        // very small blocks.
        const int x0 = bit * width / kBits, x1 = (bit + 1) * width / kBits;
        int64_t sum = 0, count = 0;
        // The middle of each block: edges blur under lossy codecs.
        const int ya = band / 4, yb = std::max(ya + 1, band - band / 4);
        const int xa = x0 + (x1 - x0) / 4, xb = std::max(xa + 1, x1 - (x1 - x0) / 4);
        for (int y = ya; y < yb; ++y)
            for (int x = xa; x < xb; ++x) {
                const uint8_t* px = rows + y * stride + int64_t(x) * 3;
                sum += px[0] + px[1] + px[2];
                count += 3;
            }
        // A block reads as 1 when its average channel value is above 128, midway between the drawn
        // 0 and 255.
        if (count && sum / count > 128)
            n |= 1 << bit;
    }
    return n;
}

std::vector<uint8_t> NumberedDib(int width, int height, int n) {
    const std::vector<uint8_t> rows = NumberedPicture(width, height, n);
    const int64_t stride = Stride(width);
    std::vector<uint8_t> bits(size_t(stride * height), 0);
    for (int y = 0; y < height; ++y)
        std::copy_n(&rows[size_t(y) * width * 3], size_t(width) * 3, &bits[size_t(stride * (height - 1 - y))]);
    return bits;
}

int ReadDibNumber(const uint8_t* bits, int width, int height) {
    const int64_t stride = Stride(width);
    // Bottom-up: the top row is the last one, and walking up is a negative stride.
    return ReadPictureNumber(bits + stride * (height - 1), width, height, -stride);
}

} // namespace vfwtest
