// Compiled, not run. As it stands it dispatches every step over the program's
// kinds and over a list with one more kind that has all its steps. With
// PV_PLANT_KIND_WITHOUT=<n> that kind lacks step n (1 validate, 2 plan, 3 listed
// as, 4 status part, 5 runs, 6 source, 7 apply, 8 undo, 9 record ahead), and the dispatch must
// refuse to compile; with PV_PLANT_KIND_WITHOUT_STEPS it has none of them.
#include "core/setup/actions/action.h"
#include "core/setup/plan.h"

#ifndef PV_PLANT_KIND_WITHOUT
// Zero is none of the step numbers 1 to 9, so without a setting InstallBrush has all its steps.
#define PV_PLANT_KIND_WITHOUT 0
#endif
#ifdef PV_PLANT_KIND_WITHOUT_STEPS
// The argument is ignored here, so this branch wins whatever PV_PLANT_KIND_WITHOUT holds.
#define PV_HAS_STEP(n) 0
#else
// With PV_PLANT_KIND_WITHOUT=3, PV_HAS_STEP(3) becomes 3 != 3, and listed_as is dropped before the
// compiler sees it; the other eight overloads stay.
#define PV_HAS_STEP(n) (PV_PLANT_KIND_WITHOUT != n)
#endif

namespace pv {

// The additional kind. Its overloads do next to nothing, because their signatures are what the
// dispatch is checked against. They sit in the same namespace as the type, so argument-dependent
// lookup can find them.
struct InstallBrush {
    static constexpr std::string_view type = "installBrush";
    static constexpr SetupPlanItemKind shown = SetupPlanItemKind::InstallFont;
    static constexpr std::string_view shown_name = "installBrush";
    // The planned form is a type of its own, and Kind leads from it back to the action kind.
    struct Planned {
        using Kind = InstallBrush;
        std::string file;
    };
    std::string file;
};

#if PV_HAS_STEP(1)
auto validate_action(const InstallBrush&, const ActionCheck&) -> std::expected<void, std::string> { return {}; }
#endif
#if PV_HAS_STEP(2)
auto plan_action(const InstallBrush&, const ActionPlanning&) -> std::expected<std::optional<SetupOperation>, SetupError> {
    return std::nullopt;
}
#endif
#if PV_HAS_STEP(3)
auto listed_as(const InstallBrush::Planned&, const SetupOperation&) -> std::optional<SetupPlanItemKind> {
    return InstallBrush::shown;
}
#endif
#if PV_HAS_STEP(4)
auto status_part(const InstallBrush::Planned&, const SetupOperation&, bool) -> std::optional<StatusPart> {
    return std::nullopt;
}
#endif
#if PV_HAS_STEP(5)
auto runs_step(const InstallBrush::Planned&, const SetupOperation&, const ApplyRequest&) -> bool { return true; }
#endif
#if PV_HAS_STEP(6)
auto read_source(const InstallBrush::Planned&, const SetupOperation&) -> std::optional<std::filesystem::path> {
    return std::nullopt;
}
#endif
#if PV_HAS_STEP(7)
auto apply_step(const InstallBrush::Planned&, const SetupOperation&, ApplyRun&) -> std::expected<void, SetupError> {
    return {};
}
#endif
#if PV_HAS_STEP(9)
auto record_ahead(const InstallBrush::Planned&, const SetupOperation&) -> std::optional<ManifestEntry> { return std::nullopt; }
#endif
#if PV_HAS_STEP(8)
// Undo receives no action and no planned step, so an empty type_identity tag picks the overload by
// type alone.
void undo_action(std::type_identity<InstallBrush>, Undoing&) {}
#endif

// Calls each dispatch function with the argument types that List yields, so the same checks fit
// any list of kinds.
template <class List> struct Dispatch {
    using Pack = typename List::Pack;
    using Planned = typename List::template Planned<FileAction>;
    static auto validate(const Pack& a, const ActionCheck& c) { return validate_pack_action(a, c); }
    static auto plan(const Pack& a, const ActionPlanning& p) { return plan_pack_action(a, p); }
    static auto listed(const Planned& s, const SetupOperation& op) { return listed_step(s, op); }
    static auto status(const Planned& s, const SetupOperation& op) { return step_status_part(s, op, true); }
    static auto runs(const Planned& s, const SetupOperation& op, const ApplyRequest& r) { return step_runs(s, op, r); }
    static auto source(const Planned& s, const SetupOperation& op) { return step_source(s, op); }
    static auto apply(const Planned& s, const SetupOperation& op, ApplyRun& run) { return apply_planned_step(s, op, run); }
    static auto ahead(const Planned& s, const SetupOperation& op) { return step_record_ahead(s, op); }
    static void undo(Undoing& u) { undo_kinds<List>(u); }
};

// Explicit instantiation compiles all the member bodies although nothing calls them. With a merely
// implicit use, uncalled bodies would stay uninstantiated and a lacking step would go unnoticed.
template struct Dispatch<ActionKinds>;
// Only this list names InstallBrush, so a step taken from it breaks this instantiation and not the
// one above.
template struct Dispatch<KindList<InstallFont, WriteConfig, BlenderExtensionInstall, InstallBrush>>;

}  // namespace pv
