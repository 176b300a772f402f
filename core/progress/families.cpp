#include "core/progress/families.h"
