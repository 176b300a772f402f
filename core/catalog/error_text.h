#pragma once
// The German message of a catalog error; CoreError and InstallError show it
// unchanged for their Catalog variants.

#include "core/error/core_error.h"

#include <string>

namespace pv {

void fmt_catalog_error(std::string& out, const CatalogError& e);

}  // namespace pv
