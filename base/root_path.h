// Where every absolute path of the system really lives.
// With LUMARO_ROOT set, the appliance's tree (install root, /etc, volumes, shares, host tools)
// lies under that folder. Catalogue rows, JSON and comparisons keep the logical path; only
// system calls and the arguments of child programs see the rooted one.
#pragma once

#include <string>

// The install root of the application, in its logical form.
#define LM_INSTALL_ROOT "/usr/local/Pkghub/lumaro"

// The kernel's ID of the running boot (a new one at every boot). Under /proc, so never rooted.
#define LM_BOOT_ID_PATH "/proc/sys/kernel/random/boot_id"

// The folder named by LUMARO_ROOT, without a trailing slash; "" when unset.
std::string Lm_Root();

// The real path of a logical absolute path. Relative paths and the system's own
// /dev, /bin, /usr/bin and /proc trees come back unchanged, as does everything
// when no root is set.
std::string Lm_Path(const std::string& logical);

// The logical form of a real path: the root stripped. A path outside the root
// comes back unchanged.
std::string Lm_Unroot(const std::string& real);

// Lm_Path of LM_INSTALL_ROOT "/" rel.
std::string Lm_Install_Path(const std::string& rel);

// realpath(3) of a logical path, handed back in logical form; -errno on failure.
int Lm_Realpath(const std::string& logical, std::string& resolved);
