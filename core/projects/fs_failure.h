#pragma once
// The project operations' form of a failed path check below a root.

#include <utility>
#include <variant>

#include "core/error/core_error.h"
#include "core/platform/under_root.h"

namespace pv {

inline auto project_error_from_fs(FsError e) -> ProjectError {
    return std::visit([](auto&& inner) { return ProjectError(std::move(inner)); }, std::move(e.error));
}

}  // namespace pv
