#pragma once
// The frame of a command that asks the user for a path and then works on it.

#include <expected>
#include <filesystem>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/app/blocking.h"
#include "core/error/app_error.h"
#include "core/runtime/task.h"
#include "core/util/try.h"

namespace pv::commands {

// What the work on a chosen path gives when it succeeds.
template <class Work>
using chosen_value_t = typename std::invoke_result_t<Work&, std::filesystem::path>::value_type::value_type;

// The path the user confirmed, handed to `work` (which gives a task); a dialog
// closed without a choice answers nothing and runs nothing. A core error of
// the work is mapped as every command's is.
template <class Work>
auto on_choice(Task<std::expected<std::optional<std::filesystem::path>, AppError>> picking, Work work)
    -> Task<std::expected<std::optional<chosen_value_t<Work>>, AppError>> {
    auto picked_or_error = co_await std::move(picking);
    auto picked = PV_CO_TRY(std::move(picked_or_error));
    if (!picked) co_return std::nullopt;
    auto working = work(std::move(*picked));
    auto worked = co_await std::move(working);
    auto done = PV_CO_TRY(pv::detail::body_error_as<AppError>(std::move(worked)));
    co_return std::optional<chosen_value_t<Work>>(std::move(done));
}

}  // namespace pv::commands
