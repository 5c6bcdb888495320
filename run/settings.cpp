#include "run/settings.h"

namespace tovak {

Settings g_settings;

}  // namespace tovak
