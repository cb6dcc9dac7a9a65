#include "app/common/automation/focused_commands.h"
