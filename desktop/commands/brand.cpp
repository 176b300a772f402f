/*
 * Answers three read-only queries, each of which names one BrandKit member and awaits the same
 * helper. The helper loads the kit inside a worker body and hands back a copy of that member, so
 * the commands differ only in the member pointer and the result type. A load failure travels back
 * through the same path as an error.
 */
#include "desktop/commands/brand.h"

#include "core/app/brand_kit.h"
#include "core/util/try.h"
#include "desktop/commands/blocking.h"

namespace pv::commands {
namespace {

// The worker copies only the part a command serves and lets go of the kit;
// the copy is written on the command's task, with no lock held.
template <class Part>
auto copy_from_kit(CommandContext ctx, Part BrandKit::*part) -> Task<std::expected<Part, AppError>> {
    // The capture copies the shared_ptr, so the body holds its own share of the context and does
    // not depend on ctx.
    auto work = [app = ctx.context(), part]() -> std::expected<Part, CoreError> {
        auto kit = PV_TRY(load_brand_kit(*app));
        return (*kit).*part;
    };
    // For TaskAborted, dead_worker_error gives the text "Aufgabe abgebrochen: " followed by the
    // cause.
    auto body = run_command_body(ctx.app(), DeadWorker::TaskAborted, std::move(work));
    co_return co_await std::move(body);
}

auto brand_get(CommandContext ctx) -> Task<std::expected<Brand, AppError>> {
    auto copy = copy_from_kit(std::move(ctx), &BrandKit::brand);
    co_return co_await std::move(copy);
}

auto mockup_templates_list(CommandContext ctx) -> Task<std::expected<std::vector<MockupTemplate>, AppError>> {
    auto copy = copy_from_kit(std::move(ctx), &BrandKit::mockup_templates);
    co_return co_await std::move(copy);
}

auto social_templates_list(CommandContext ctx) -> Task<std::expected<std::vector<SocialTemplate>, AppError>> {
    auto copy = copy_from_kit(std::move(ctx), &BrandKit::social_templates);
    co_return co_await std::move(copy);
}

}  // namespace

auto brand_commands() -> std::vector<CommandSpec> {
    return {
        command<&brand_get>("brand_get", "allow-brand"),
        command<&mockup_templates_list>("mockup_templates_list", "allow-brand"),
        command<&social_templates_list>("social_templates_list", "allow-brand"),
    };
}

}  // namespace pv::commands
