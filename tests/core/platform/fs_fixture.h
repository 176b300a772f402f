#pragma once
// What the file-system suites share: real folders and whole-file helpers, and
// running a check as an unprivileged user (the suites run as root, which no
// permission bit stops).

#include "tests/support/as_user.h"
#include "tests/support/temp_dir.h"
