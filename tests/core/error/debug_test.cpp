#include "core/error/debug.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace pv {
namespace {

auto enoent_debug() -> std::string {
    return "Os { code: 2, message: \"" + std::string(std::strerror(ENOENT)) + "\" }";
}

TEST(ErrorDebug, TextsAreQuotedAndEscaped) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"t\tr\rn\n", "\"t\\tr\\rn\\n\""},
        {std::string("z\0z", 3), "\"z\\0z\""},
        {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
        {"grün ß €", "\"grün ß €\""},
        {"nbsp\u00a0zwsp\u200bls\u2028", "\"nbsp\\u{a0}zwsp\\u{200b}ls\\u{2028}\""},
        {"\U0001F600", "\"\U0001F600\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(debug_text(CoreError(CoreError::Internal{c.input})), "Internal(" + c.expected + ")") << c.input;
    }
}

TEST(ErrorDebug, InvalidPathBytesShowAsUpperCaseHex) {
    const IoError e{IoOp::Read, std::filesystem::path("/tmp/\xFF\xC3" "x"), SystemError::from_errno(ENOENT)};
    EXPECT_EQ(debug_text(e), "IoError { op: Read, path: Some(\"/tmp/\\xFF\\xC3x\"), source: " + enoent_debug() + " }");
}

TEST(ErrorDebug, IoErrorWithoutPathShowsNone) {
    const IoError e{IoOp::CreateDir, std::nullopt, SystemError::custom(EINVAL, "kaputt")};
    EXPECT_EQ(debug_text(e), "IoError { op: CreateDir, path: None, source: Custom { code: 22, message: \"kaputt\" } }");
}

TEST(ErrorDebug, ShapesOfVariants) {
    struct Case {
        CoreError error;
        std::string expected;
    };
    const Case cases[] = {
        {CoreError::Cancelled{}, "Cancelled"},
        {CoreError::Busy{{BusyReason::JobRunning, "j1"}}, "Busy(BusyInfo { reason: JobRunning, job_id: Some(\"j1\") })"},
        {CoreError::Busy{{BusyReason::SetupRunning, std::nullopt}}, "Busy(BusyInfo { reason: SetupRunning, job_id: None })"},
        {not_found_error(EntityKind::FileHandle, ""), "NotFound { entity: FileHandle, id: \"\" }"},
        {PathError::TrailingDotOrSpace, "Path(TrailingDotOrSpace)"},
        {CatalogError(CatalogError::NoArtifact{"krita", Os::Macos, HostArch::Aarch64}),
         "Catalog(NoArtifact { program: \"krita\", os: Macos, arch: Aarch64 })"},
        {CatalogError(CatalogError::Incompatible{3, "2.0"}), "Catalog(Incompatible { schema: 3, min_app: \"2.0\" })"},
        {DownloadError(DownloadError::Network{"h", "weg", true}),
         "Download(Network { host: \"h\", message: \"weg\", retryable: true })"},
        {DownloadError(DownloadError::TooLarge{18446744073709551615ull}),
         "Download(TooLarge { limit: 18446744073709551615 })"},
        {InstallError(DownloadError(VerifyError(VerifyError::Cancelled{}))), "Install(Download(Checksum(Cancelled)))"},
        {SetupError::Conflict{{"/a", "/b\\c"}}, "Setup(Conflict([\"/a\", \"/b\\\\c\"]))"},
        {SetupError::Conflict{{}}, "Setup(Conflict([]))"},
        {LibraryError::RootInvalid{RootInvalidReason::NotWritable}, "Library(RootInvalid(NotWritable))"},
        {PrintError::UnsupportedFormat{"bmp"}, "Print(UnsupportedFormat { format: \"bmp\" })"},
        {PrintError::TooLarge{1, 2, 3}, "Print(TooLarge { width: 1, height: 2, max_pixels: 3 })"},
        {LaunchError::Spawn{"k", "r"}, "Launch(Spawn { program: \"k\", reason: \"r\" })"},
        {DetectError::NotRecognized{"b", "/o"}, "Detect(NotRecognized { program: \"b\", path: \"/o\" })"},
        {ArchiveError::UnsafeEntry{"e", UnsafeEntryReason::DeviceFile},
         "Archive(UnsafeEntry { entry: \"e\", reason: DeviceFile })"},
        {SetupError::Unsupported{"p", SetupUnsupportedReason::InstallKind},
         "Setup(Unsupported { pack: \"p\", reason: InstallKind })"},
        {ProjectError::TemplateNotFound{"t"}, "Project(TemplateNotFound(\"t\"))"},
        {CoreError::PlanExpired{"p"}, "PlanExpired(\"p\")"},
        {invalid_input_error("f", "r"), "InvalidInput { field: \"f\", reason: \"r\" }"},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_text(c.error), c.expected);
}

TEST(ErrorSource, FindsTheSystemErrorAtAnyDepth) {
    const IoError denied{IoOp::Read, "/x", SystemError::from_errno(EACCES)};
    struct Case {
        std::string name;
        CoreError error;
        std::optional<int> code;
    };
    const Case cases[] = {
        {"io", denied, EACCES},
        {"install>download>checksum>io", InstallError(DownloadError(VerifyError(denied))), EACCES},
        {"catalog>download>io", CatalogError(DownloadError(denied)), EACCES},
        {"library>archive>io", LibraryError(ArchiveError(denied)), EACCES},
        {"install>archive>io", InstallError(ArchiveError(denied)), EACCES},
        {"install>catalog>io", InstallError(CatalogError(denied)), EACCES},
        {"setup>io", SetupError(denied), EACCES},
        {"print>io", PrintError(denied), EACCES},
        {"launch spawn", LaunchError::Spawn{"k", "r"}, std::nullopt},
        {"detect not recognized", DetectError::NotRecognized{"b", "/o"}, std::nullopt},
        {"path", PathError::Absolute, std::nullopt},
        {"setup conflict", SetupError::Conflict{{"/a"}}, std::nullopt},
        {"install process", InstallError::Process{"x"}, std::nullopt},
        {"download http", DownloadError(DownloadError::Http{"h", 500}), std::nullopt},
        {"internal", internal_error("x"), std::nullopt},
    };
    for (const auto& c : cases) {
        const SystemError* source = error_source(c.error);
        if (!c.code) {
            EXPECT_EQ(source, nullptr) << c.name;
        } else {
            ASSERT_NE(source, nullptr) << c.name;
            EXPECT_EQ(source->code(), *c.code) << c.name;
        }
    }
    EXPECT_EQ(error_source(denied)->code(), EACCES);
}

}  // namespace
}  // namespace pv
