// Share links: the link records of shared albums, their URLs, the visitor's checks of type,
// password and expiry, and the visitors' sessions. One include for the web service.
#pragma once

#include "catalogue/core/share_link_checks.h"
#include "catalogue/core/share_link_urls.h"
#include "catalogue/core/share_links.h"
#include "catalogue/core/share_sessions.h"
