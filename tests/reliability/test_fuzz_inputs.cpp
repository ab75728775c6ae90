// The fuzz targets' seed corpora and every crash input kept in fuzz/regressions, run through
// the same target functions in the ordinary (sanitized) test build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "FuzzTargets.h"

namespace fs = std::filesystem;

namespace {

struct Target {
    const char* name;
    int (*run)(const uint8_t*, size_t);
};

const Target kTargets[] = {
    {"response_decoder", fuzz_response_decoder}, {"frame_gatherer", fuzz_frame_gatherer},
    {"request_encoder", fuzz_request_encoder},   {"manifest", fuzz_manifest},
    {"touch_record", fuzz_touch_record},         {"store_products", fuzz_store_products},
    {"social_json", fuzz_social_json},           {"signature", fuzz_signature},
    {"font", fuzz_font},                         {"image", fuzz_image},
};

void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

class FuzzInputs : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzInputs, SeedsAndKeptCrashesRunClean) {
    const char* src = TW_SOURCE_DIR;
    int inputs = 0;
    for (const char* kind : {"corpus", "regressions"}) {
        const fs::path dir = fs::path(src) / "fuzz" / kind / GetParam().name;
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) continue;
        for (const auto& e : fs::directory_iterator(dir)) {
            std::ifstream in(e.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            SCOPED_TRACE(e.path().string());
            // A broken property aborts, which fails this test with the input's name printed.
            std::fprintf(stderr, "input %s\n", e.path().c_str());
            EXPECT_EQ(GetParam().run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
            ++inputs;
        }
    }
    EXPECT_GT(inputs, 0) << "no seed corpus for " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzInputs, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& i) { return std::string(i.param.name); });

} // namespace
