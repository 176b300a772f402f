// Arbitrary bytes unpacked as a zip, as an uncompressed tar and as a 7z into
// a fresh staging folder. Whatever the result, nothing may appear beside the
// staging folder and no link below it may lead out.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/install/extract.h"

namespace {

namespace fs = std::filesystem;

auto make_root() -> fs::path {
    std::string pattern = (fs::temp_directory_path() / "pv-fuzz-extract-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

void check_invariants(const fs::path& root, const fs::path& stage) {
    for (const auto& entry : fs::directory_iterator(root)) {
        const auto name = entry.path().filename();
        if (name != "stage" && name != "input") std::abort();
    }
    if (!pv::sweep_links(stage)) std::abort();
}

template <class Run>
void unpack(const fs::path& root, Run&& run) {
    const fs::path stage = root / "stage";
    fs::create_directory(stage);
    const pv::ExtractLimits limits{64 * 1024 * 1024, 2000, 200};
    pv::ExtractContext ctx(stage, limits, pv::CancellationToken(), {});
    (void)run(ctx, root / "input");
    check_invariants(root, stage);
    fs::remove_all(stage);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path root = make_root();
    {
        std::ofstream out(root / "input", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    unpack(root, [](pv::ExtractContext& ctx, const fs::path& input) {
        if (auto r = pv::extract_zip(ctx, input); !r) return r;
        return pv::sweep_links(ctx.staging_folder);
    });
    unpack(root, [](pv::ExtractContext& ctx, const fs::path& input) {
        ctx.allow_symlinks = true;
        return pv::extract_tar_stream(ctx, input, pv::TarCompression::None);
    });
    unpack(root, [](pv::ExtractContext& ctx, const fs::path& input) { return pv::extract_7z(ctx, input, false); });
    return 0;
}
