// Settings of the library: the settings file with "@General" and one section per user, the
// users' media sources and upload destination kept in it, and the first-use guide flags.
#pragma once

#include "catalogue/core/guide_flags.h"
#include "catalogue/core/media_sources.h"
#include "catalogue/core/settings.h"
