/*
 * Checks the reader that turns stored JSON back into an optional AppError, where null means that
 * there is no error. Two tables fix which texts it accepts and which it refuses, and further tests
 * cover the offset it leaves behind and the round trip through the writers. At the end the reader
 * is used through a record type, where it has to apply the same rules as when called directly.
 */
#include "core/error/stored.h"

#include <gtest/gtest.h>
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

// Starts at offset 0 and drops the end offset, so text after the value goes unnoticed here; a
// separate test looks at the offset.
auto read(std::string_view text) -> std::expected<std::optional<AppError>, json::Error> {
    std::size_t offset = 0;
    return deserialize_app_error(text, offset);
}

TEST(StoredAppError, Accepts) {
    struct Case {
        std::string text;
        std::optional<AppError> expected;
    };
    // An error may be an object with its members in any order, or an array with the kind first and
    // then each member in order. Enum values may be a string or an object with one key holding
    // null or {}. Unknown members are skipped whatever their type, as with "files":7 for
    // packInvalid, and names are case-sensitive, so planid is not planId. A missing jobId or path
    // reads as empty. The limits are included: 65535 for the status and 18446744073709551615,
    // which is 2^64 - 1, for byte counts.
    const Case cases[] = {
        {" \n\tnull", std::nullopt},
        {R"({"id":"j-1","entity":"job","kind":"notFound"})", AppError::NotFound{EntityKind::Job, "j-1"}},
        {R"({"kind":"cancelled","x":"a","y":[1,[2]],"z":{"q":null}})", AppError::Cancelled{}},
        {R"(["cancelled"])", AppError::Cancelled{}},
        {R"({"kind":"libraryNotConfigured","reason":5})", AppError::LibraryNotConfigured{}},
        {R"({"kind":"busy","reason":"jobRunning"})", AppError::Busy{BusyReason::JobRunning, std::nullopt}},
        {R"({"kind":"busy","reason":"jobRunning","jobId":null})", AppError::Busy{BusyReason::JobRunning, std::nullopt}},
        {R"({"kind":"busy","reason":{"jobRunning":null}})", AppError::Busy{BusyReason::JobRunning, std::nullopt}},
        {R"({"kind":"busy","reason":{"updateRunning":{}},"jobId":"j"})", AppError::Busy{BusyReason::UpdateRunning, "j"}},
        {R"({"kind":"io","op":"read","message":"m"})", AppError::Io{IoOp::Read, std::nullopt, "m"}},
        {R"({"kind":"io","op":{"createDir":null},"path":"~/a","message":"m"})", AppError::Io{IoOp::CreateDir, "~/a", "m"}},
        {R"({"kind":"diskFull","path":"p","neededBytes":18446744073709551615,"availableBytes":0})",
         AppError::DiskFull{"p", 18446744073709551615ull, 0}},
        {R"({"kind":"httpStatus","host":"h","status":404})", AppError::HttpStatus{"h", 404}},
        {R"({"kind":"httpStatus","host":"h","status":65535})", AppError::HttpStatus{"h", 65535}},
        {R"({"kind":"sizeMismatch","file":"f","expected":3,"actual":3})", AppError::SizeMismatch{"f", 3, 3}},
        {R"({"kind":"planExpired","planId":"p","path":"ignored","planid":"other"})", AppError::PlanExpired{"p"}},
        {R"({"reason":"r","kind":"packInvalid","files":7})", AppError::PackInvalid{"r"}},
        {R"({"kind":"setupConflict","files":[]})", AppError::SetupConflict{{}}},
        {R"({"kind":"unsupportedPlatform","programId":"k","os":"macos","arch":{"aarch64":{}}})",
         AppError::UnsupportedPlatform{"k", Os::Macos, HostArch::Aarch64}},
        {R"({"kind":"internal","message":"m","correlationId":"kein-uuid"})", AppError::Internal{"m", "kein-uuid"}},
        {R"(["hostNotAllowed","h"])", AppError::HostNotAllowed{"h"}},
        {R"(["busy","jobRunning",null])", AppError::Busy{BusyReason::JobRunning, std::nullopt}},
        {R"(["network","h","m",true])", AppError::Network{"h", "m", true}},
    };
    for (const auto& c : cases) {
        auto r = read(c.text);
        // Ends the test at the first refused text, because the next line dereferences the result.
        ASSERT_THAT(r, IsOk());
        EXPECT_EQ(*r, c.expected) << c.text;
    }
}

TEST(StoredAppError, Refuses) {
    // A repeated kind or known member is refused, although unknown members are skipped. Arrays
    // need their exact length: ["busy","jobRunning"] fails for want of the jobId that an object
    // may omit. Numbers must be plain unsigned integers, so 1.0, 1e3 and -0 fail even though their
    // values are whole. 65536, 4294967296 and 18446744073709551616 each lie one past the 16, 32
    // and 64 bit range.
    const std::string_view cases[] = {
        // kind
        R"({"kind":"NotFound","entity":"job","id":"x"})",
        R"({"kind":"notFound ","entity":"job","id":"x"})",
        R"({"kind":5})",
        R"({"entity":"job","id":"x"})",
        R"({"kind":"cancelled","kind":"cancelled"})",
        R"([])",
        R"([5])",
        R"("cancelled")",
        R"(5)",
        R"(true)",
        // array form lengths
        R"(["cancelled",1])",
        R"(["hostNotAllowed"])",
        R"(["hostNotAllowed","a","b"])",
        R"(["busy","jobRunning"])",
        // members
        R"({"kind":"busy","reason":"jobRunning","jobId":7})",
        R"({"kind":"io","op":"read"})",
        R"({"kind":"busy","reason":{"jobRunning":1}})",
        R"({"kind":"busy","reason":{}})",
        R"({"kind":"busy","reason":{"jobRunning":null,"setupRunning":null}})",
        R"({"kind":"busy","reason":null})",
        R"({"kind":"busy","reason":"JobRunning"})",
        R"({"kind":"busy","reason":["jobRunning"]})",
        R"({"kind":"planExpired","planId":"p","planId":"p"})",
        R"({"kind":"network","host":"h","message":"m","retryable":"true"})",
        R"({"kind":"setupConflict","files":null})",
        R"({"kind":"setupConflict","files":["a",1]})",
        R"({"kind":"unsupportedPlatform","programId":"k","os":"linux","arch":"universal"})",
        R"({"kind":"internal","message":"m","correlationId":null})",
        R"({"kind":"invalidInput","field":"f"})",
        // number classes and widths
        R"({"kind":"diskFull","path":"p","neededBytes":18446744073709551616,"availableBytes":0})",
        R"({"kind":"diskFull","path":"p","neededBytes":1.0,"availableBytes":0})",
        R"({"kind":"diskFull","path":"p","neededBytes":1e3,"availableBytes":0})",
        R"({"kind":"diskFull","path":"p","neededBytes":-0,"availableBytes":0})",
        R"({"kind":"diskFull","path":"p","neededBytes":-1,"availableBytes":0})",
        R"({"kind":"httpStatus","host":"h","status":65536})",
        R"({"kind":"imageTooLarge","widthPx":4294967296,"heightPx":1,"maxPixels":1})",
        // not JSON
        R"({"kind":"cancelled")",
    };
    for (const auto& text : cases) {
        auto r = read(text);
        EXPECT_THAT(r, IsError()) << text;
        // Asking an accepted result for its error would be undefined behaviour, and EXPECT_THAT
        // does not stop the loop. Each refusal must also say where in the text it happened.
        if (!r) {
            EXPECT_TRUE(r.error().has_position()) << text << ": " << r.error().to_string();
        }
    }
}

TEST(StoredAppError, LeavesTheOffsetRightAfterTheValue) {
    const std::string text = R"([  {"kind":"cancelled"} , null])";
    // Offset 1 lies just behind the opening bracket. The reader skips the two blanks before the
    // value but not the one after it, so the remainder begins with a blank.
    std::size_t offset = 1;
    auto r = deserialize_app_error(text, offset);
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(text.substr(offset), " , null]");
}

TEST(StoredAppError, ReadsBackWhatTheWritersWrite) {
    // Picked for what could get lost in writing: an empty path, quotes inside a message, a list,
    // several enums, and 4294967295 as the largest 32 bit value.
    const AppError samples[] = {
        AppError::Io{IoOp::Mount, std::nullopt, "m \"q\""},
        AppError::UnsupportedFormat{"bmp", {"png", "jpeg"}},
        AppError::UnsupportedPlatform{"b", Os::Windows, HostArch::X86_64},
        AppError::SetupUnsupported{"p", SetupUnsupportedReason::InstallKind},
        AppError::CatalogIncompatible{4294967295u, "9"},
        AppError::ArchiveUnsafeEntry{"e", UnsafeEntryReason::DuplicateEntry},
        AppError::LibraryRootInvalid{RootInvalidReason::NotWritable},
        AppError::UpdateFailed{"r"},
    };
    for (const auto& e : samples) {
        // The pretty, compact and value-based writers may lay out the text differently, but each
        // must read back as an equal error.
        for (const auto& text : {app_error_pretty_text(e), app_error_compact_text(e),
                                 json::to_text(app_error_to_value(e))}) {
            auto r = read(text);
            ASSERT_THAT(r, IsOk());
            EXPECT_EQ(*r, std::optional<AppError>(e)) << text;
        }
    }
}

// As a member of a toolkit record, the same reader decides.
struct Holder {
    std::optional<AppError> error;
};

}  // namespace
}  // namespace pv

// A specialization must stand in a namespace enclosing pv::json and before its first use, so both
// namespaces are closed here and reopened below. Holder is in the unnamed namespace, yet
// pv::Holder still finds it.
template <>
inline constexpr auto pv::json::members<pv::Holder> = pv::json::fields(pv::json::field("error", &pv::Holder::error));

namespace pv {
namespace {

TEST(StoredAppError, WorksAsARecordMember) {
    // The members stand out of order and the entity uses the object form, so the reader's leniency
    // is shown to hold inside a record too.
    auto ok = json::from_text<Holder>(R"({"error":{"id":"x","kind":"notFound","entity":{"program":null}}})");
    ASSERT_THAT(ok, IsOk());
    EXPECT_EQ(ok->error, std::optional<AppError>(AppError::NotFound{EntityKind::Program, "x"}));
    auto none = json::from_text<Holder>(R"({"error":null})");
    ASSERT_THAT(none, IsOk());
    EXPECT_FALSE(none->error.has_value());
    // An unknown kind fails the whole record instead of leaving the member empty, which would look
    // like no error.
    EXPECT_THAT(json::from_text<Holder>(R"({"error":{"kind":"nope"}})"), IsError());
    EXPECT_EQ(json::to_text(Holder{AppError::Cancelled{}}), R"({"error":{"kind":"cancelled"}})");
}

}  // namespace
}  // namespace pv
