#include "app/automation/common/focused_commands.h"
