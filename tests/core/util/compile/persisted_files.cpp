// Compiled, not run: the persisted-file table with its checks, and with
// PV_PLANT_PERSISTED_FILE_WITHOUT_ROW one value more than it has rows for.
#include "core/util/persisted_files.h"
