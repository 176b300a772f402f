#pragma once
// The German message of a download error; CoreError, InstallError and
// CatalogError show it unchanged for their Download variants.

#include "core/error/core_error.h"

#include <string>

namespace pv {

void fmt_download_error(std::string& out, const DownloadError& e);

}  // namespace pv
