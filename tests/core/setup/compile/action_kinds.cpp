// Compiled, not run: with PV_PLANT_KIND_WITHOUT_STEPS a pack-action kind that has
// no steps of its own joins the variant, and the dispatch must refuse to compile.
#include "core/setup/actions/action.h"
#include "core/setup/plan.h"

namespace pv {

#ifdef PV_PLANT_KIND_WITHOUT_STEPS
struct InstallBrush {
    std::string file;
};
using Actions = std::variant<InstallFont, WriteConfig, BlenderExtensionInstall, InstallBrush>;
#else
using Actions = PackAction;
#endif

auto validate_all(const Actions& action, const ActionCheck& check) { return validate_pack_action(action, check); }
auto plan_all(const Actions& action, const ActionPlanning& planning) { return plan_pack_action(action, planning); }

}  // namespace pv
