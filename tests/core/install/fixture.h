#pragma once
// A staging folder with an extraction context over it, and helpers that say
// what landed where.

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error/display.h"
#include "core/install/archive.h"
#include "tests/support/temp_dir.h"

namespace pv::test {

// The text an extraction result shows: "ok" or the error's display text.
template <class T>
auto outcome(const std::expected<T, ArchiveError>& r) -> std::string {
    return r ? std::string("ok") : display_text(r.error());
}

// `expected` is the exact text, a prefix when it ends in ": ", or any
// "Archiv ungültig: " text when empty.
inline void expect_outcome(const std::string& got, const std::string& expected, const std::string& label) {
    if (expected.empty()) {
        EXPECT_EQ(got.rfind("Archiv ungültig: ", 0), 0u) << label << ": " << got;
    } else if (expected.ends_with(": ")) {
        EXPECT_EQ(got.rfind(expected, 0), 0u) << label << ": " << got;
    } else {
        EXPECT_EQ(got, expected) << label;
    }
}

// Every path below `root`, relative, sorted; links are listed, not entered.
inline auto tree_of(const std::filesystem::path& root) -> std::vector<std::string> {
    std::vector<std::string> out;
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator(); ++it) {
        out.push_back(it->path().lexically_relative(root).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

inline auto mode_of(const std::filesystem::path& p) -> unsigned {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// A parent folder holding the staging folder "stage", so that an escape
// would show up beside it.
struct Staging {
    TempDir dir{"pv-install"};
    std::filesystem::path stage = dir / "stage";
    ExtractLimits limits{1 << 30, 200000, 200};
    CancellationToken token;
    std::vector<ExtractProgress> reports;
    Staging() { std::filesystem::create_directory(stage); }
    auto context() -> ExtractContext {
        return ExtractContext(stage, limits, token, [this](const ExtractProgress& p) { reports.push_back(p); });
    }
    // Nothing beside "stage" in the parent but the archives the test wrote.
    auto nothing_outside() const -> bool {
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            const auto ext = e.path().extension();
            if (e.path().filename() == "stage") continue;
            if (e.is_regular_file() && (ext == ".zip" || ext == ".7z" || ext == ".tar" || ext == ".xz" || ext == ".gz")) {
                continue;
            }
            return false;
        }
        return true;
    }
};

// An entry's content from a string, in pieces of at most `piece` bytes.
class StringReader final : public EntryReader {
public:
    explicit StringReader(std::string data, std::size_t piece = 65536) : data_(std::move(data)), piece_(piece) {}
    std::function<void()> after_read;  // runs after every non-empty piece
    auto read(std::span<std::byte> buffer) -> std::expected<std::size_t, std::string> override {
        const std::size_t n = std::min({buffer.size(), piece_, data_.size() - pos_});
        std::memcpy(buffer.data(), data_.data() + pos_, n);
        pos_ += n;
        if (n > 0 && after_read) after_read();
        return n;
    }

private:
    std::string data_;
    std::size_t piece_;
    std::size_t pos_ = 0;
};

}  // namespace pv::test
