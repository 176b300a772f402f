#include "core/progress/progress.h"
