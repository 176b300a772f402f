#pragma once
// File-system safety in one include: the atomic writer, relative paths and the
// link-free operations below a root, and the folder and name guards.

#include "core/platform/atomic_write.h"
#include "core/platform/guards.h"
#include "core/platform/rel_path.h"
#include "core/platform/temp_file.h"
#include "core/platform/under_root.h"
