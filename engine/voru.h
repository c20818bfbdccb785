// Former name of the command entry's header, kept so that code written against it still builds.
#include "engine/command_entry.h"
