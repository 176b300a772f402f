#include "core/error/app_error.h"

#include <gtest/gtest.h>

namespace pv {
namespace {

// A job record with the error member, as the job history writes it.
auto pretty_record(const std::optional<AppError>& e) -> std::string {
    json::Writer w(json::Style::Indented);
    w.begin_array();
    w.begin_object();
    w.key("id");
    w.value("j1");
    json_field_opt_app_error_pretty(w, "error", e);
    w.end_object();
    w.end_array();
    return w.take();
}

auto compact_record(const std::optional<AppError>& e) -> std::string {
    json::Writer w(json::Style::Compact);
    w.begin_object();
    w.key("id");
    w.value("j1");
    json_field_opt_app_error(w, "error", e);
    w.end_object();
    return w.take();
}

struct Case {
    std::string name;
    AppError error;
    std::string compact;
    std::string sorted;  // the JSON value as compact text
};

auto cases() -> std::vector<Case> {
    return {
        {"cancelled", AppError::Cancelled{}, R"({"kind":"cancelled"})", R"({"kind":"cancelled"})"},
        {"libraryNotConfigured", AppError::LibraryNotConfigured{}, R"({"kind":"libraryNotConfigured"})",
         R"({"kind":"libraryNotConfigured"})"},
        {"busyWithoutJob", AppError::Busy{BusyReason::JobRunning, std::nullopt},
         R"({"kind":"busy","reason":"jobRunning","jobId":null})", R"({"jobId":null,"kind":"busy","reason":"jobRunning"})"},
        {"ioWithoutPath", AppError::Io{IoOp::CreateDir, std::nullopt, "x kaputt"},
         R"({"kind":"io","op":"createDir","path":null,"message":"x kaputt"})",
         R"({"kind":"io","message":"x kaputt","op":"createDir","path":null})"},
        {"checksumMismatch", AppError::ChecksumMismatch{"f", "e", "a"},
         R"({"kind":"checksumMismatch","file":"f","expected":"e","actual":"a"})",
         R"({"actual":"a","expected":"e","file":"f","kind":"checksumMismatch"})"},
        {"unsupportedPlatform", AppError::UnsupportedPlatform{"krita", Os::Macos, HostArch::Aarch64},
         R"({"kind":"unsupportedPlatform","programId":"krita","os":"macos","arch":"aarch64"})",
         R"({"arch":"aarch64","kind":"unsupportedPlatform","os":"macos","programId":"krita"})"},
        {"imageTooLarge", AppError::ImageTooLarge{4294967295u, 1, 0},
         R"({"kind":"imageTooLarge","widthPx":4294967295,"heightPx":1,"maxPixels":0})",
         R"({"heightPx":1,"kind":"imageTooLarge","maxPixels":0,"widthPx":4294967295})"},
        {"diskFullExtremes", AppError::DiskFull{"~/x", 0, 18446744073709551615ull},
         R"({"kind":"diskFull","path":"~/x","neededBytes":0,"availableBytes":18446744073709551615})",
         R"({"availableBytes":18446744073709551615,"kind":"diskFull","neededBytes":0,"path":"~/x"})"},
        {"httpStatus", AppError::HttpStatus{"h", 404}, R"({"kind":"httpStatus","host":"h","status":404})",
         R"({"host":"h","kind":"httpStatus","status":404})"},
        {"network", AppError::Network{"h", "m", false}, R"({"kind":"network","host":"h","message":"m","retryable":false})",
         R"({"host":"h","kind":"network","message":"m","retryable":false})"},
        {"setupConflictEmpty", AppError::SetupConflict{{}}, R"({"kind":"setupConflict","files":[]})",
         R"({"files":[],"kind":"setupConflict"})"},
        {"setupUnsupported", AppError::SetupUnsupported{"p", SetupUnsupportedReason::ProgramVersion},
         R"({"kind":"setupUnsupported","packId":"p","reason":"programVersion"})",
         R"({"kind":"setupUnsupported","packId":"p","reason":"programVersion"})"},
        {"unsupportedFormat", AppError::UnsupportedFormat{"bmp", {"png", "jpeg", "tiff", "webp"}},
         R"({"kind":"unsupportedFormat","format":"bmp","supported":["png","jpeg","tiff","webp"]})",
         R"({"format":"bmp","kind":"unsupportedFormat","supported":["png","jpeg","tiff","webp"]})"},
        {"escapes", AppError::InvalidInput{"f", "\"\\\t\n\x01ü/\x7f"},
         "{\"kind\":\"invalidInput\",\"field\":\"f\",\"reason\":\"\\\"\\\\\\t\\n\\u0001ü/\x7f\"}",
         "{\"field\":\"f\",\"kind\":\"invalidInput\",\"reason\":\"\\\"\\\\\\t\\n\\u0001ü/\x7f\"}"},
        {"internal", AppError::Internal{"m", "0f0e"}, R"({"kind":"internal","message":"m","correlationId":"0f0e"})",
         R"({"correlationId":"0f0e","kind":"internal","message":"m"})"},
        {"signatureInvalid", AppError::SignatureInvalid{SignatureSubject::AppUpdate, "r"},
         R"({"kind":"signatureInvalid","subject":"appUpdate","reason":"r"})",
         R"({"kind":"signatureInvalid","reason":"r","subject":"appUpdate"})"},
        {"notFound", AppError::NotFound{EntityKind::GarmentColor, "navy"},
         R"({"kind":"notFound","entity":"garmentColor","id":"navy"})",
         R"({"entity":"garmentColor","id":"navy","kind":"notFound"})"},
    };
}

TEST(AppErrorJson, CompactTextAndSortedValue) {
    for (const auto& c : cases()) {
        EXPECT_EQ(app_error_compact_text(c.error), c.compact) << c.name;
        EXPECT_EQ(json::to_text(app_error_to_value(c.error)), c.sorted) << c.name;
        std::string display;
        fmt_app_error_json(display, c.error);
        EXPECT_EQ(display, c.compact) << c.name;
    }
}

TEST(AppErrorJson, IndentedInsideAJobRecord) {
    // The record's "error" stands at two units, so the error's members sit at
    // three units and its closing brace at two.
    EXPECT_EQ(pretty_record(AppError::Io{IoOp::Write, std::nullopt, "m"}),
              "[\n"
              "  {\n"
              "    \"id\": \"j1\",\n"
              "    \"error\": {\n"
              "      \"kind\": \"io\",\n"
              "      \"op\": \"write\",\n"
              "      \"path\": null,\n"
              "      \"message\": \"m\"\n"
              "    }\n"
              "  }\n"
              "]");
    EXPECT_EQ(pretty_record(AppError::UnsupportedFormat{"bmp", {"png", "jpeg"}}),
              "[\n"
              "  {\n"
              "    \"id\": \"j1\",\n"
              "    \"error\": {\n"
              "      \"kind\": \"unsupportedFormat\",\n"
              "      \"format\": \"bmp\",\n"
              "      \"supported\": [\n"
              "        \"png\",\n"
              "        \"jpeg\"\n"
              "      ]\n"
              "    }\n"
              "  }\n"
              "]");
    EXPECT_EQ(pretty_record(AppError::Cancelled{}),
              "[\n  {\n    \"id\": \"j1\",\n    \"error\": {\n      \"kind\": \"cancelled\"\n    }\n  }\n]");
    EXPECT_EQ(pretty_record(AppError::SetupConflict{{}}),
              "[\n  {\n    \"id\": \"j1\",\n    \"error\": {\n      \"kind\": \"setupConflict\",\n"
              "      \"files\": []\n    }\n  }\n]");
    EXPECT_EQ(pretty_record(std::nullopt), "[\n  {\n    \"id\": \"j1\",\n    \"error\": null\n  }\n]");
}

TEST(AppErrorJson, IndentedPlatformMembers) {
    EXPECT_EQ(app_error_pretty_text(AppError::UnsupportedPlatform{"b", Os::Windows, HostArch::X86_64}),
              "{\n  \"kind\": \"unsupportedPlatform\",\n  \"programId\": \"b\",\n  \"os\": \"windows\",\n"
              "  \"arch\": \"x86_64\"\n}");
}

TEST(AppErrorJson, CompactOptionalMember) {
    EXPECT_EQ(compact_record(std::nullopt), R"({"id":"j1","error":null})");
    EXPECT_EQ(compact_record(AppError::Cancelled{}), R"({"id":"j1","error":{"kind":"cancelled"}})");
}

TEST(AppErrorJson, NestedErrorInASortedValueKeepsInnerOrderSorted) {
    // A rejection payload built in memory: the whole value is sorted, the error included.
    auto payload = json::Value::object();
    payload.push("lastError", app_error_to_value(AppError::Busy{BusyReason::SetupRunning, "j"}));
    payload.push("count", json::Value(uint64_t{1}));
    EXPECT_EQ(json::to_text(json::sorted(payload)),
              R"({"count":1,"lastError":{"jobId":"j","kind":"busy","reason":"setupRunning"}})");
}

}  // namespace
}  // namespace pv
