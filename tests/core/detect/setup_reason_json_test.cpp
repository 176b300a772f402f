/*
 * Checks that the reason for an unsupported setup is appended as one "reason" member to a JSON
 * object that the caller has opened and closes itself.
 */
#include "core/detect/setup_reason_json.h"

#include <gtest/gtest.h>

namespace pv {
namespace {

TEST(SetupReasonJson, AppendsTheCompactMember) {
    struct Case {
        SetupUnsupportedReason reason;
        std::string text;
    };
    const Case cases[] = {
        {SetupUnsupportedReason::NoPack, "noPack"},
        {SetupUnsupportedReason::ProgramVersion, "programVersion"},
        {SetupUnsupportedReason::InstallKind, "installKind"},
        {SetupUnsupportedReason::Platform, "platform"},
    };
    for (const auto& c : cases) {
        json::Writer alone(json::Style::Compact);
        alone.begin_object();
        json_field_setup_unsupported_reason(alone, c.reason);
        EXPECT_TRUE(alone.has_members());
        alone.end_object();
        EXPECT_EQ(alone.take(), "{\"reason\":\"" + c.text + "\"}");

        // With a member already written, the separating comma has to appear: NoPack gives
        // {"packId":"p","reason":"noPack"}.
        json::Writer after(json::Style::Compact);
        after.begin_object();
        after.key("packId");
        after.value("p");
        json_field_setup_unsupported_reason(after, c.reason);
        after.end_object();
        EXPECT_EQ(after.take(), "{\"packId\":\"p\",\"reason\":\"" + c.text + "\"}");
    }
}

}  // namespace
}  // namespace pv
