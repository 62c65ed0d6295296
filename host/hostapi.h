// Everything the system calls of the appliance's platform, in one include.
#pragma once

#include "root_path.h"
#if __has_include("host_util.h")
#include "host_util.h"
#endif
#if __has_include("json_layer.h")
#include "json_layer.h"
#endif
#if __has_include("conf_file.h")
#include "conf_file.h"
#endif
#if __has_include("file_lock.h")
#include "file_lock.h"
#endif
#if __has_include("processes.h")
#include "processes.h"
#endif
#if __has_include("accounts.h")
#include "accounts.h"
#endif
#if __has_include("user_switch.h")
#include "user_switch.h"
#endif
#if __has_include("network.h")
#include "network.h"
#endif
#if __has_include("host_session.h")
#include "host_session.h"
#endif
#if __has_include("cgi.h")
#include "cgi.h"
#endif
